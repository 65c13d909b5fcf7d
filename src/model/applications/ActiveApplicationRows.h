#pragma once

#include "model/applications/AudioApplication.h"
#include "model/discovery/AudioApplicationDiscovery.h"
#include "model/discovery/AudioApplicationProcessGroup.h"

#include <QLocale>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
class AudioApplicationHostIconCache;
}

namespace tessaly::AudioApplicationDiscovery {

// The host application's bundle URL of a group's processes, or nothing.
using GroupHostApplicationURL = std::function<std::optional<std::string>(const std::vector<std::int32_t>& pids)>;

// What the row builder reads besides its arguments. All of it belongs to the main thread.
struct RowServices {
    const ProcessInformation& processes;
    const Workspace& workspace;
    // Host applications and icons of helper processes; may be null (no host is ever known).
    AudioApplicationHostIconCache* hostIconCache = nullptr;
    // The locale whose collation orders the rows by name.
    QLocale locale = QLocale();
};

// The rows of a discovery pass: one per group, named, with an icon and the volume and mute saved
// for the application (or, for a group that absorbed helpers, the quietest saved helper volume and
// muted when any helper was), sorted by name the way a file browser sorts (case-insensitive,
// numbers by value; equal names keep the group order). Existing rows keep their name and, while
// their processes and presentation stay the same, their icon object. `hostApplicationURL`
// defaults to the host icon cache's answer. Main thread.
std::vector<AudioApplication> activeApplications(const std::vector<AudioApplicationProcessGroup>& processGroups,
                                                 const std::map<std::string, float>& savedVolumes,
                                                 const std::map<std::string, bool>& savedMuted,
                                                 const std::vector<AudioApplication>& existingApplications,
                                                 const RowServices& services,
                                                 const GroupHostApplicationURL& hostApplicationURL = {});

// Orders rows by name with the locale's collation: case-insensitive, numbers by value; stable.
void sortByName(std::vector<AudioApplication>& applications, const QLocale& locale);

// The application URL that stands for a row: the simulator application for simulator audio, the
// owner of a helper identifier, else the preferred URL, else the application installed under the
// identifier.
std::optional<std::string> applicationURLForAudioProcess(const Workspace& workspace, const std::string& bundleID,
                                                         const std::string& displayName,
                                                         const std::optional<std::string>& preferredURL);

// The application a helper identifier stands for: Safari for web audio shown as Safari, and
// "x.y" for "x.y.helper".
std::optional<std::string> ownerBundleIdentifierForAudioProcess(const std::string& bundleID,
                                                                const std::string& displayName);

// Fixed names and icons of the system's audio services (and the simulator's name).
std::optional<std::string> systemServiceName(const std::string& bundleID);
ApplicationIconPtr systemServiceIcon(const std::string& bundleID);

// A readable name made from a bundle identifier ("com.example.MusicPlayer.helper" gives
// "Music Player"); never empty.
std::string readableBundleName(const std::string& bundleID);

// The outermost ".app" folder on a path (symbolic links not resolved), or nothing.
std::optional<std::string> containingApplicationBundleURL(const std::optional<std::string>& url);

}  // namespace tessaly::AudioApplicationDiscovery
