/*
 * Turns one tab entry into the values its row shows, and a list of entries into the elbow lines
 * drawn beside the rows. The row function gathers the percentage, the cleaned title and the
 * localized labels; the path function asks it again for each entry which rows are audible, so text
 * and lines follow one rule. Nothing is kept between calls.
 */
#include "browser/views/BrowserTabVolumeValues.h"

#include "foundation/l10n/L10n.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace tessaly::BrowserTabVolumeValues {

int percent(const BrowserAudioTab& tab) {
    if (tab.muted) return 0;
    // std::lround rounds halves away from zero: 0.125 shows 13.
    return static_cast<int>(std::lround(tab.volume * 100));
}

std::string shownTitle(const std::string& title) {
    QString shown = QString::fromStdString(title);
    // Works on UTF-16 units, one space for each replaced unit, so "a\r\nb" gets two spaces. Halves
    // of a surrogate pair have a category of their own and pass unchanged.
    for (QChar& c : shown) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return shown.toStdString();
}

Row row(const BrowserTabEntry& entry) {
    const BrowserAudioTab& tab = entry.tab;
    Row shown;
    // Tests the exact volume, not the rounded percentage: an unmuted tab at 0.004 reads "0%" (0.4
    // rounds to 0) and still counts as audible.
    shown.effectivelyMuted = tab.muted || tab.volume == 0;
    shown.audible = !tab.muted && tab.volume > 0;
    shown.sliderValue = tab.muted ? 0 : tab.volume;
    shown.percent = percent(tab);
    shown.percentText = std::to_string(shown.percent) + "%";
    shown.secondaryTitle = shown.effectivelyMuted;
    if (shown.effectivelyMuted) shown.symbol = "speaker.slash.fill";
    shown.title = shownTitle(tab.title);
    const std::string name = std::string(entry.browser.shortName()) + " · " + shown.title;
    shown.titleButtonLabel = name + " · " + L10n::text(shown.effectivelyMuted ? "取消静音" : "静音");
    shown.sliderLabel = name + " · " + L10n::text("应用音量");
    shown.helpText = name;
    return shown;
}

std::vector<BrowserTabEntry> entries(const std::vector<BrowserTabEntry>& all, BrowserKind browser) {
    std::vector<BrowserTabEntry> listed;
    std::copy_if(all.begin(), all.end(), std::back_inserter(listed),
                 [browser](const BrowserTabEntry& entry) { return entry.browser == browser; });
    return listed;
}

QPainterPath elbows(const std::vector<BrowserTabEntry>& entries, double rowHeight, double rowSpacing) {
    QPainterPath path;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!row(entries[i]).audible) continue;
        // Silent rows are skipped but keep their index: with height 28 and spacing 4, row 2 gives
        // 14 + 32 · 2 = 78.
        const double y = rowHeight * 0.5 + (rowHeight + rowSpacing) * static_cast<double>(i);
        path.moveTo(-13, y - 17);
        path.lineTo(-13, y - 7);
        path.quadTo(-13, y, -6, y);
        path.lineTo(-4, y);
    }
    return path;
}

// A scale below 1, or none that makes sense, draws one point.
double elbowWidth(double displayScale) { return displayScale > 1 ? 1 / displayScale : 1; }

double elbowOpacity(bool increasedContrast) { return increasedContrast ? 0.6 : 0.4; }

}  // namespace tessaly::BrowserTabVolumeValues
