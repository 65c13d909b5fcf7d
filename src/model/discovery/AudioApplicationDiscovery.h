#pragma once

#include "foundation/Identity.h"
#include "model/discovery/AudioApplicationProcessGroup.h"
#include "platform/audio/AudioHardware.h"
#include "platform/processes/ProcessInformation.h"
#include "platform/desktop/workspace/Workspace.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::AudioApplicationDiscovery {

// The group key of sound played inside the iOS device simulator.
inline constexpr const char* simulatorAudioBundleID = identity::simulatorAudioBundleID;
// The shared web engine process that plays the sound of web pages.
inline constexpr const char* webAudioBundleID = "com.apple.WebKit.GPU";

// The host application's bundle URL of a process, or nothing.
using HostApplicationURL = std::function<std::optional<std::string>(std::int32_t pid)>;

// One usable process object of a discovery pass.
struct ProcessInfo {
    std::uint32_t objectID = 0;
    std::int32_t pid = 0;         // 1 or more, never this program's own
    std::string bundleID;         // as the process object reports it; never empty
    bool isRunningOutput = false;
    std::optional<std::string> ownerBundleID;   // the application the process is counted under
    std::optional<std::string> applicationURL;  // its bundle (or, for web audio, the host's)
    std::uint32_t chosenOutputDevice = 0;        // the output the desktop chose for it; 0: the default

    bool operator==(const ProcessInfo&) const = default;
};

// One discovery pass: reads the audio hardware's process objects, leaves out this program's own
// processes and those whose sound must bypass the software volume, finds each helper's owner
// (through its executable's application bundle, or for web audio its host), and groups them.
// `knownBundleIDs` names the applications the controller already knows; `hostApplicationURL`
// answers the host of a web-audio process. Ordered by bundle identifier. Any thread: it touches
// no shared state; a process that ends during the pass fails its reads and is skipped.
std::vector<AudioApplicationProcessGroup> processGroups(AudioHardware& hardware, const ProcessInformation& processes,
                                                        const Workspace& workspace,
                                                        const std::set<std::string>& knownBundleIDs,
                                                        const HostApplicationURL& hostApplicationURL);

// Every process object whose sound must bypass the software volume, ascending (the engine leaves
// them out of its taps).
std::vector<AudioObjectID> softwareVolumeBypassProcessObjectIDs(AudioHardware& hardware,
                                                                const ProcessLiveness& processes);

// Whether any of the objects reports running output.
bool hasRunningOutput(AudioHardware& hardware, const std::vector<AudioObjectID>& processObjectIDs);

// Whether any other process (not this program, not bypassed) plays to `device`. A process whose
// running state cannot be read counts as possibly playing.
bool hasRunningOutput(AudioHardware& hardware, const ProcessLiveness& processes, AudioObjectID device);

// The process objects the hardware lists; empty when the list cannot be read.
std::vector<AudioObjectID> processObjectIDs(AudioHardware& hardware);

// This program's own identifiers (and its private aggregate devices'), never listed.
bool isOwnBundleIdentifier(const std::string& bundleID);

// Groups the processes of a pass by owner and keeps the groups of applications that play now or
// that the controller knows (`knownBundleIDs`), ordered by bundle identifier.
std::vector<AudioApplicationProcessGroup> processGroups(const std::vector<ProcessInfo>& processes,
                                                        const std::set<std::string>& knownBundleIDs);

// The same list with every web-audio process that has no bundle of its own moved under the host
// application that `hostApplicationURL` names (unless that is this program).
std::vector<ProcessInfo> resolvingWebAudioHosts(std::vector<ProcessInfo> processes,
                                                const HostApplicationURL& hostApplicationURL,
                                                const Workspace& workspace);

// The application bundle an executable belongs to, for grouping: the outermost ".app" folder on
// its path, climbing out of an inner bundle only through the outer bundle's helper folders
// (Contents/Frameworks, MacOS, Helpers, XPCServices, Library/LoginItems).
std::optional<std::string> applicationBundleURLForGrouping(const std::string& executablePath);

// The identifier of the application bundle at `url`; nothing when it is not an application
// (package type other than "APPL") or declares no identifier.
std::optional<std::string> applicationBundleIdentifier(const Workspace& workspace, const std::string& url);

// Whether a process's sound must stay out of the software volume (and out of the list): the
// simulator's own services, and telephony and FaceTime running inside a simulator runtime.
bool shouldBypassSoftwareVolume(const std::string& bundleID, const std::optional<std::string>& executablePath);

// Whether a path's extension is "app" in any letter case.
bool hasApplicationExtension(const std::string& path);

// The executable's path of a process, as text (invalid UTF-8 replaced).
std::optional<std::string> executablePath(const ProcessLiveness& processes, std::int32_t pid);

}  // namespace tessaly::AudioApplicationDiscovery
