/*
 * Holds the decisions behind the Applications tab as functions that keep no state: which
 * applications are listed, when searching applies, how a row's buttons look and how wide the
 * pickers are. The page passes in what it has read from its source and shows the result.
 */
#include "settings/applications/ApplicationsSettingsRules.h"

#include "design/appearance/ProductTextStyle.h"
#include "foundation/l10n/L10n.h"
#include "foundation/text/Text.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tessaly::ApplicationsSettingsRules {

// The count must exceed the threshold; a source of exactly searchThreshold applications gets no
// field.
bool showsSearchField(std::size_t sourceCount, bool alwaysSearchable) {
    return alwaysSearchable || sourceCount > searchThreshold;
}

// Keeps the source's order. While no search field is due, a leftover search text is ignored, since
// the user could neither see nor clear it.
std::vector<KnownAudioApplication> managedApplications(const std::vector<KnownAudioApplication>& source,
                                                       const std::string& search, bool alwaysSearchable) {
    if (!showsSearchField(source.size(), alwaysSearchable) || search.empty()) return source;
    std::vector<KnownAudioApplication> matches;
    for (const auto& application : source) {
        if (text::containsIgnoringCase(application.name, search) || text::containsIgnoringCase(application.bundleID, search)) {
            matches.push_back(application);
        }
    }
    return matches;
}

// The exact opposite of showsSearchField(): the text goes when the field does.
bool clearsSearch(std::size_t newCount, bool alwaysSearchable) { return !alwaysSearchable && newCount <= searchThreshold; }

QString emptyListText(const std::string& search) {
    return L10n::qtext(search.empty() ? "播放过音频的应用会显示在这里" : "没有匹配的应用");
}

std::optional<AudioApplication> runningEntry(const std::vector<AudioApplication>& running, const std::string& bundleID) {
    for (const auto& application : running) {
        if (application.bundleID() == bundleID) return application;
    }
    return std::nullopt;
}

// The pin's enabled and orange flags and the hide button's enabled flag are not set here and keep
// the defaults of RowButtons.
RowButtons rowButtons(const KnownAudioApplication& application, const std::optional<AudioApplication>& running,
                      bool pinned, bool hidden, bool muteAllowed) {
    const QString name = QString::fromStdString(application.name);
    auto named = [&name](const QString& text) { return name + QStringLiteral(" · ") + text; };
    RowButtons buttons;

    // Without a running entry the application counts as not muted; the check also guards the
    // dereference.
    const bool muted = running && running->isMuted();
    const QString muteText = L10n::qtext(muted ? "取消静音" : "静音");
    buttons.mute.symbol = muted ? "speaker.slash.fill" : "speaker.wave.2";
    buttons.mute.orange = muted;
    buttons.mute.enabled = running.has_value() && muteAllowed;
    buttons.mute.toolTip = running ? muteText : L10n::qtext("未运行");
    buttons.mute.accessibleName = named(muteText);

    buttons.pin.symbol = pinned ? "pin.fill" : "pin";
    buttons.pin.toolTip = L10n::qtext("置顶");
    buttons.pin.accessibleName = named(buttons.pin.toolTip);

    const QString hideText = L10n::qtext(hidden ? "取消隐藏" : "从主页隐藏");
    buttons.hide.symbol = hidden ? "eye.slash.fill" : "eye";
    buttons.hide.orange = hidden;
    buttons.hide.toolTip = hideText;
    buttons.hide.accessibleName = named(hideText);
    return buttons;
}

QString timeoutLabel(InactiveApplicationTimeout timeout) { return QString::fromStdString(title(timeout)); }

std::vector<QString> timeoutLabels() {
    std::vector<QString> labels;
    for (auto timeout : kInactiveApplicationTimeouts) labels.push_back(timeoutLabel(timeout));
    return labels;
}

QString exitConditionLabel(bool onlyAfterExit) { return L10n::qtext(onlyAfterExit ? "已退出" : "不限"); }

// Adds 36 to the widest title, with a floor of 110: a widest title of 60 gives 96 and so 110, one
// of 90 gives 126.
double pickerWidth(const std::function<double(const QString&)>& measure) {
    std::vector<QString> titles = timeoutLabels();
    // These titles count towards the width although neither picker on the page offers them.
    for (const char* sort : {"名称", "音量", "自定义"}) titles.push_back(L10n::qtext(sort));
    titles.push_back(exitConditionLabel(true));
    titles.push_back(exitConditionLabel(false));
    double widest = 0;
    for (const auto& text : titles) widest = std::max(widest, measure(text));
    return std::max(widest + 36, 110.0);
}

double measureInStandardFont(const QString& text) {
    return QFontMetricsF(ProductFont::body()).horizontalAdvance(text);
}

// NaN and infinities become 1, the slider's upper end; finite values pass through unclamped.
float shownFirstVolume(float volume) { return std::isfinite(volume) ? volume : 1.0f; }

}  // namespace tessaly::ApplicationsSettingsRules
