#pragma once

#include "model/applications/AudioApplication.h"
#include "model/applications/InactiveApplicationTimeout.h"
#include "model/applications/KnownAudioApplication.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::ApplicationsSettingsRules {

// The application list searches only above this many applications, unless its source is always
// searchable (the demonstration's).
inline constexpr std::size_t searchThreshold = 10;
inline constexpr const char* toneListAnchor = "application-tone-list";

bool showsSearchField(std::size_t sourceCount, bool alwaysSearchable);
// The list shown: the source unchanged while it is not searched (10 or fewer of a source not
// always searchable, or an empty search); otherwise, in source order, each application whose
// name or else whose identifier contains the search, ignoring case (the text is not trimmed).
std::vector<KnownAudioApplication> managedApplications(const std::vector<KnownAudioApplication>& source,
                                                       const std::string& search, bool alwaysSearchable);
// The source's count changed to `newCount`: true when the search must be emptied (below 11, of a
// source not always searchable), so that no hidden filter remains once the field goes.
bool clearsSearch(std::size_t newCount, bool alwaysSearchable);
// The line shown instead of rows (looked up).
QString emptyListText(const std::string& search);

// The first running application with the row's identifier, if any.
std::optional<AudioApplication> runningEntry(const std::vector<AudioApplication>& running, const std::string& bundleID);

// What a row's three buttons show. Texts are looked up.
struct RowButtons {
    struct Button {
        std::string symbol;
        bool orange = false;
        bool enabled = true;
        QString toolTip;
        QString accessibleName;
        friend bool operator==(const Button&, const Button&) = default;
    };
    Button mute, pin, hide;
    friend bool operator==(const RowButtons&, const RowButtons&) = default;
};
// `muteAllowed`: the source accepts control now.
RowButtons rowButtons(const KnownAudioApplication& application, const std::optional<AudioApplication>& running,
                      bool pinned, bool hidden, bool muteAllowed);

// The labels of the silent-time picker, in case order (looked up; "%d 分钟" filled in).
std::vector<QString> timeoutLabels();
QString timeoutLabel(InactiveApplicationTimeout timeout);
// "已退出" (true) and "不限" (false), looked up.
QString exitConditionLabel(bool onlyAfterExit);

// The one label width of the tab's menu pickers: the widest of the timeout labels, the three
// sort-mode titles, "已退出" and "不限", as `measure` gives them in the standard font, plus 36,
// at least 110.
double pickerWidth(const std::function<double(const QString&)>& measure);
// `measure` in the system font at the standard size.
double measureInStandardFont(const QString& text);

// The first volume as its slider shows it: a value that is not finite shows the right end.
float shownFirstVolume(float volume);

}  // namespace tessaly::ApplicationsSettingsRules
