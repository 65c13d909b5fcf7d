/*
 * Finds which applications the system's audio processes belong to and whether they are playing.
 * The discovery pass reads each process object from the hardware, filters it, derives an owner
 * from its executable path, lets web audio processes move to their host, and hands the plain list
 * to the second processGroups overload, which groups without touching the hardware. The bypass and
 * running-output queries walk the same object list with the same bypass rule. Nothing is kept
 * between calls, and a failed property read becomes an empty optional that each caller interprets
 * for itself.
 */
#include "model/discovery/AudioApplicationDiscovery.h"

#include "foundation/Identity.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tessaly::AudioApplicationDiscovery {
namespace fs = std::filesystem;
namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of failing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

template <typename T>
std::vector<T> sortedUnique(std::vector<T> values) {
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

template <typename T>
std::optional<T> read(AudioHardware& hardware, AudioObjectID object, AudioSelector selector) {
    auto result = hardware.property<T>(object, {selector, scope::global, element::main});
    if (!result.ok()) return std::nullopt;
    return std::move(result.value);
}

std::optional<std::string> readBundleID(AudioHardware& hardware, AudioObjectID object) {
    return read<std::string>(hardware, object, selector::processBundleID);
}
std::optional<std::int32_t> readPID(AudioHardware& hardware, AudioObjectID object) {
    return read<std::int32_t>(hardware, object, selector::processPID);
}
std::optional<std::uint32_t> readRunningOutput(AudioHardware& hardware, AudioObjectID object) {
    return read<std::uint32_t>(hardware, object, selector::processIsRunningOutput);
}

// A list read the way the platform fills a buffer of the reported size: as many entries as that
// size holds, those the read did not fill left 0 (they fail every later read). Nothing on an
// error or an empty list.
std::optional<AudioObjectList> readObjectList(AudioHardware& hardware, AudioObjectID object,
                                              const PropertyAddress& address) {
    auto size = hardware.propertyDataSize(object, address);
    if (!size.ok() || size.value == 0) return std::nullopt;
    auto list = hardware.property<AudioObjectList>(object, address);
    if (!list.ok()) return std::nullopt;
    // The reported size decides the length, whatever the read returned. With four-byte
    // identifiers, 12 bytes give three entries: a list of two gains a 0, and a list of four loses
    // its last.
    list.value.resize(size.value / sizeof(AudioObjectID), 0);
    return std::move(list.value);
}

// The key falls back to the reported identifier when no owner is set. The discovery pass sets an
// owner for each process, so the fallback serves lists built elsewhere.
const std::string& groupKey(const ProcessInfo& process) {
    return process.ownerBundleID ? *process.ownerBundleID : process.bundleID;
}

}  // namespace

bool hasApplicationExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be where char is signed. A folder named just ".app" has no
    // extension under std::filesystem rules and does not count.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".app";
}

std::vector<AudioObjectID> processObjectIDs(AudioHardware& hardware) {
    return readObjectList(hardware, systemObject, {selector::processObjectList, scope::global, element::main})
        .value_or(AudioObjectList{});
}

std::vector<AudioApplicationProcessGroup> processGroups(AudioHardware& hardware, const ProcessInformation& processes,
                                                        const Workspace& workspace,
                                                        const std::set<std::string>& knownBundleIDs,
                                                        const HostApplicationURL& hostApplicationURL) {
    const std::int32_t ownPID = processes.ownPid();
    // A browser with dozens of helpers costs one bundle read per pass.
    std::map<std::string, std::optional<std::string>> identifierByFolder;

    std::vector<ProcessInfo> found;
    for (AudioObjectID object : processObjectIDs(hardware)) {
        auto pid = readPID(hardware, object);
        if (!pid || *pid < 1 || *pid == ownPID) continue;
        auto bundleID = readBundleID(hardware, object);
        if (!bundleID || bundleID->empty() || isOwnBundleIdentifier(*bundleID)) continue;
        auto path = executablePath(processes, *pid);
        if (shouldBypassSoftwareVolume(*bundleID, path)) continue;

        // The owner starts as the reported identifier and stays so when the path is unreadable,
        // lies in no application bundle, or leads to a bundle without a usable identifier.
        std::string owner = *bundleID;
        std::optional<std::string> applicationURL;
        if (path) {
            applicationURL = applicationBundleURLForGrouping(*path);
            // Tested before the bundle lookup, so everything running from a simulator path shares
            // one group instead of one for each simulated application.
            if (path->find("/CoreSimulator/") != std::string::npos) {
                owner = simulatorAudioBundleID;
            } else if (applicationURL) {
                auto cached = identifierByFolder.find(*applicationURL);
                // Failed lookups are cached as well, so a bundle without a usable identifier is
                // also read once in a pass.
                if (cached == identifierByFolder.end())
                    cached = identifierByFolder.emplace(*applicationURL, applicationBundleIdentifier(workspace, *applicationURL)).first;
                if (cached->second && !cached->second->empty()) owner = *cached->second;
            }
        }
        if (isOwnBundleIdentifier(owner)) continue;  // an embedded helper of this program
        // Also covers a bundle that declares the simulator identifier itself. The simulator group
        // takes no bundle URL from these processes.
        if (owner == simulatorAudioBundleID) applicationURL.reset();
        // An unreadable state compares unequal to 1 and counts as not running here. The device
        // query further down takes the opposite view.
        bool running = readRunningOutput(hardware, object) == 1u;
        const std::uint32_t chosenOutput = read<std::uint32_t>(hardware, object, selector::processChosenOutputDevice).value_or(0);
        // The reported identifier is moved from here, so the owner had to be copied from it
        // earlier.
        found.push_back(ProcessInfo{object, *pid, std::move(*bundleID), running, std::move(owner), std::move(applicationURL),
                                    chosenOutput});
    }
    // Hosts are resolved before grouping because they change the owner, which is the group key.
    return processGroups(resolvingWebAudioHosts(std::move(found), hostApplicationURL, workspace), knownBundleIDs);
}

std::vector<AudioObjectID> softwareVolumeBypassProcessObjectIDs(AudioHardware& hardware,
                                                                const ProcessLiveness& processes) {
    std::vector<AudioObjectID> bypassed;
    // Both the identifier and the process number must be readable. An unreadable path does not
    // exclude the object, since the identifier alone can decide the bypass.
    for (AudioObjectID object : processObjectIDs(hardware)) {
        auto bundleID = readBundleID(hardware, object);
        if (!bundleID) continue;
        auto pid = readPID(hardware, object);
        if (!pid) continue;
        if (shouldBypassSoftwareVolume(*bundleID, executablePath(processes, *pid))) bypassed.push_back(object);
    }
    std::sort(bypassed.begin(), bypassed.end());
    return bypassed;
}

bool hasRunningOutput(AudioHardware& hardware, const std::vector<AudioObjectID>& processObjectIDs) {
    return std::any_of(processObjectIDs.begin(), processObjectIDs.end(),
                       [&](AudioObjectID object) { return readRunningOutput(hardware, object) == 1u; });
}

// Returns at the first match. The running state is tested first, so idle processes cost one read
// each.
bool hasRunningOutput(AudioHardware& hardware, const ProcessLiveness& processes, AudioObjectID device) {
    if (device == unknownObject) return false;
    const std::int32_t ownPID = processes.ownPid();
    for (AudioObjectID object : processObjectIDs(hardware)) {
        if (readRunningOutput(hardware, object) == 0u) continue;  // unreadable counts as possibly running
        auto pid = readPID(hardware, object);
        if (!pid || *pid == ownPID) continue;
        // A missing identifier becomes empty text and the process is still checked, whereas the
        // discovery pass drops such a process.
        auto bundleID = readBundleID(hardware, object).value_or("");
        if (shouldBypassSoftwareVolume(bundleID, executablePath(processes, *pid))) continue;
        // An unreadable or empty device list counts as not playing to this device.
        auto devices = readObjectList(hardware, object, {selector::processDevices, scope::output, element::main});
        if (devices && std::find(devices->begin(), devices->end(), device) != devices->end()) return true;
    }
    return false;
}

bool isOwnBundleIdentifier(const std::string& bundleID) {
    // The last test is a prefix match, so any identifier that begins with the aggregate prefix
    // counts as this program's own.
    return bundleID == identity::appBundleID || bundleID == identity::productionBundleID ||
           bundleID == identity::developmentBundleID || startsWith(bundleID, identity::aggregatePrefix);
}

std::vector<AudioApplicationProcessGroup> processGroups(const std::vector<ProcessInfo>& processes,
                                                        const std::set<std::string>& knownBundleIDs) {
    // Filled from all processes before any group is dropped, so an idle group that is left out
    // below can still make an identifier ambiguous.
    std::map<std::string, std::set<std::string>> keysByReportedID;
    // The pointers refer to elements of the caller's list, which must stay unchanged while the
    // groups are built.
    std::map<std::string, std::vector<const ProcessInfo*>> membersByKey;  // ordered: groups come out by key
    for (const auto& process : processes) {
        keysByReportedID[process.bundleID].insert(groupKey(process));
        membersByKey[groupKey(process)].push_back(&process);
    }

    std::vector<AudioApplicationProcessGroup> groups;
    for (const auto& [key, members] : membersByKey) {
        bool known = knownBundleIDs.count(key) > 0;
        // One member is enough to keep the whole group: it plays now, or its reported identifier
        // is known even though the group's key is not.
        for (const ProcessInfo* member : members) known = known || member->isRunningOutput || knownBundleIDs.count(member->bundleID);
        if (!known) continue;  // idle processes of applications the user never set up

        AudioApplicationProcessGroup group;
        group.bundleID = key;
        for (const ProcessInfo* member : members) {
            group.processObjectIDs.push_back(member->objectID);
            group.pids.push_back(member->pid);
            group.reportedBundleIDs.push_back(member->bundleID);
            // Takes the smallest URL as text, so the choice does not depend on the order of the
            // processes.
            if (member->applicationURL && (!group.applicationURL || *member->applicationURL < *group.applicationURL))
                group.applicationURL = member->applicationURL;
            group.isRunningOutput = group.isRunningOutput || member->isRunningOutput;
            // The first member with a nonzero choice decides, in the order of the input list.
            if (group.chosenOutputDevice == 0) group.chosenOutputDevice = member->chosenOutputDevice;
        }
        group.processObjectIDs = sortedUnique(std::move(group.processObjectIDs));
        group.pids = sortedUnique(std::move(group.pids));
        group.reportedBundleIDs = sortedUnique(std::move(group.reportedBundleIDs));
        for (const auto& reported : group.reportedBundleIDs) {
            // If two groups each hold a process reporting com.apple.WebKit.GPU, that identifier
            // has two keys and is marked in both groups, because it does not tell them apart.
            if (keysByReportedID[reported].size() > 1) group.ambiguousReportedBundleIDs.insert(reported);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<ProcessInfo> resolvingWebAudioHosts(std::vector<ProcessInfo> processes,
                                                const HostApplicationURL& hostApplicationURL,
                                                const Workspace& workspace) {
    for (auto& process : processes) {
        // A web audio process that already has a bundle URL keeps its owner, and the host is not
        // asked for.
        if (process.bundleID != webAudioBundleID || process.applicationURL) continue;
        auto hostURL = hostApplicationURL(process.pid);
        if (!hostURL) continue;
        auto hostID = applicationBundleIdentifier(workspace, *hostURL);
        if (!hostID || isOwnBundleIdentifier(*hostID)) continue;
        // Owner and URL change together, so the group's key and its bundle describe the same
        // application. When the host or its identifier cannot be found, neither changes.
        process.ownerBundleID = *hostID;
        process.applicationURL = *hostURL;
    }
    return processes;
}

std::optional<std::string> applicationBundleURLForGrouping(const std::string& executablePath) {
    static constexpr std::string_view helperFolders[] = {"Contents/Frameworks/", "Contents/MacOS/", "Contents/Helpers/",
                                                         "Contents/XPCServices/", "Contents/Library/LoginItems/"};
    std::error_code error;
    // Symbolic links are resolved first, so that different paths to one executable lead to the
    // same bundle. If that fails, the path is used as given.
    fs::path current = fs::weakly_canonical(fs::path(executablePath), error);
    if (error) current = fs::path(executablePath);
    current = current.lexically_normal();
    if (current.empty() || current == "/" || !current.is_absolute()) return std::nullopt;

    std::optional<fs::path> result;
    // Climbs one folder at a time towards the root. For
    // /Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B the result is first B.app; at
    // A.app the inner part is "Contents/Frameworks/B.app", a helper folder, so A.app replaces it.
    // Under Contents/Resources instead, B.app would be the answer.
    while (true) {
        if (current.has_filename() && hasApplicationExtension(current.string())) {
            if (!result) {
                result = current;
            } else {
                // The current folder is an ancestor of the result, so its text is a prefix of it;
                // the added 1 skips the slash between them.
                std::string inner = result->string().substr(current.string().size() + 1);
                bool inHelperFolder = std::any_of(std::begin(helperFolders), std::end(helperFolders),
                                                  [&](std::string_view folder) { return startsWith(inner, folder); });
                if (!inHelperFolder) return result->string();  // an application in its own right
                result = current;
            }
        }
        current = current.parent_path();
        if (current == "/" || current.empty()) return result ? std::optional(result->string()) : std::nullopt;
    }
}

std::optional<std::string> applicationBundleIdentifier(const Workspace& workspace, const std::string& url) {
    auto bundle = workspace.bundle(url);
    if (!bundle || bundle->packageType != "APPL") return std::nullopt;
    return bundle->bundleIdentifier;
}

bool shouldBypassSoftwareVolume(const std::string& bundleID, const std::optional<std::string>& executablePath) {
    // This prefix decides without a path. The other identifiers bypass only when the executable is
    // known to run from a simulator folder, so the same services on the desktop itself stay under
    // the software volume.
    if (startsWith(bundleID, "com.apple.CoreSimulator.")) return true;
    if (!executablePath || executablePath->find("/CoreSimulator/") == std::string::npos) return false;
    // Each name is matched exactly or followed by a dot, so com.apple.FaceTimeExample does not
    // match com.apple.FaceTime.
    return bundleID == "com.apple.TelephonyUtilities" || startsWith(bundleID, "com.apple.TelephonyUtilities.") ||
           bundleID == "com.apple.FaceTime" || startsWith(bundleID, "com.apple.FaceTime.");
}

std::optional<std::string> executablePath(const ProcessLiveness& processes, std::int32_t pid) {
    auto path = processes.executablePath(pid);
    // An empty path becomes no path, so callers need to test only the optional.
    if (!path || path->empty()) return std::nullopt;
    return QString::fromUtf8(path->data(), static_cast<qsizetype>(path->size())).toStdString();
}

}  // namespace tessaly::AudioApplicationDiscovery
