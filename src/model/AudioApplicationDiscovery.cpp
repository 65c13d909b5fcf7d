/*
 * Turns a list of audio processes into one group per application and answers the path and
 * identifier questions around that. resolvingWebAudioHosts can give web audio processes an owner;
 * processGroups keys on that owner, so it has to run on the resolved list for those processes to
 * join their host's group. The functions keep no state: what they know of the workspace and of
 * processes comes in as arguments.
 */
#include "model/AudioApplicationDiscovery.h"

#include "foundation/Identity.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tessaly::AudioApplicationDiscovery {
namespace fs = std::filesystem;
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// std::unique drops only neighbouring repeats, so the sort has to come first.
template <typename T>
std::vector<T> sortedUnique(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// The owner, when set, outranks the process's own identifier, which is how helpers land in their
// application's group. The result refers into `process` and must not outlive it.
const std::string& groupKey(const ProcessInfo& process) {
    return process.ownerBundleID ? *process.ownerBundleID : process.bundleID;
}

}  // namespace

// Looks at the last path component only and ignores case: "/x/Player.APP" passes,
// "/x/Player.app/Contents" does not.
bool hasApplicationExtension(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".app";
}

bool isOwnBundleIdentifier(const std::string& bundleID) {
    return bundleID == identity::appBundleID || bundleID == identity::productionBundleID ||
           bundleID == identity::developmentBundleID || startsWith(bundleID, identity::aggregatePrefix);
}

std::vector<AudioApplicationProcessGroup> processGroups(const std::vector<ProcessInfo>& processes,
                                                        const std::set<std::string>& knownBundleIDs) {
    // Filled from every process before any group is dropped, so an identifier shared with a
    // skipped idle group still counts as ambiguous.
    std::map<std::string, std::set<std::string>> keysByReportedID;
    std::map<std::string, std::vector<const ProcessInfo*>> membersByKey;  // ordered: groups come out by key
    for (const auto& process : processes) {
        keysByReportedID[process.bundleID].insert(groupKey(process));
        membersByKey[groupKey(process)].push_back(&process);
    }

    std::vector<AudioApplicationProcessGroup> groups;
    for (const auto& [key, members] : membersByKey) {
        bool known = knownBundleIDs.count(key) > 0;
        // One member that is playing, or whose own reported identifier is known, keeps the whole
        // group, idle members included.
        for (const ProcessInfo* member : members) known = known || member->isRunningOutput || knownBundleIDs.count(member->bundleID);
        if (!known) continue;  // idle processes of applications the user never set up

        AudioApplicationProcessGroup group;
        group.bundleID = key;
        for (const ProcessInfo* member : members) {
            group.processObjectIDs.push_back(member->objectID);
            group.pids.push_back(member->pid);
            group.reportedBundleIDs.push_back(member->bundleID);
            // The smallest URL wins, so the choice does not depend on the order of the processes.
            if (member->applicationURL && (!group.applicationURL || *member->applicationURL < *group.applicationURL))
                group.applicationURL = member->applicationURL;
            group.isRunningOutput = group.isRunningOutput || member->isRunningOutput;
        }
        // Each list is sorted by itself, so equal positions in the object, pid and identifier
        // lists do not belong to the same process. The fixed order lets later code compare pid
        // lists directly.
        group.processObjectIDs = sortedUnique(std::move(group.processObjectIDs));
        group.pids = sortedUnique(std::move(group.pids));
        group.reportedBundleIDs = sortedUnique(std::move(group.reportedBundleIDs));
        for (const auto& reported : group.reportedBundleIDs) {
            // If one process reports "x" with owner "a" and another reports "x" without an owner,
            // "x" has the keys "a" and "x" and is marked in both groups.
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
        // A process that already has an application URL is left alone, so a list that was resolved
        // before passes through unchanged.
        if (process.bundleID != webAudioBundleID || process.applicationURL) continue;
        auto hostURL = hostApplicationURL(process.pid);
        if (!hostURL) continue;
        auto hostID = applicationBundleIdentifier(workspace, *hostURL);
        // Without this check, web audio hosted by this application would be grouped under its own
        // identifier.
        if (!hostID || isOwnBundleIdentifier(*hostID)) continue;
        process.ownerBundleID = *hostID;
        process.applicationURL = *hostURL;
    }
    return processes;
}

// Walks from the executable up to the root. An application nested in a helper folder of an outer
// one gives way to the outer: "/A.app/Contents/Frameworks/H.app/Contents/MacOS/h" yields "/A.app".
// Nested anywhere else, as in "/A.app/Contents/Resources/B.app", the inner one is returned.
std::optional<std::string> applicationBundleURLForGrouping(const std::string& executablePath) {
    static constexpr std::string_view helperFolders[] = {"Contents/Frameworks/", "Contents/MacOS/", "Contents/Helpers/",
                                                         "Contents/XPCServices/", "Contents/Library/LoginItems/"};
    std::error_code error;
    fs::path current = fs::weakly_canonical(fs::path(executablePath), error);
    // Links are resolved where possible; when that fails, the path is used as given.
    if (error) current = fs::path(executablePath);
    current = current.lexically_normal();
    if (current.empty() || current == "/" || !current.is_absolute()) return std::nullopt;

    std::optional<fs::path> result;
    while (true) {
        if (current.has_filename() && hasApplicationExtension(current.string())) {
            if (!result) {
                result = current;
            } else {
                // The extra 1 skips the slash, so `inner` starts at "Contents/" as the folder list
                // expects.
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
    if (startsWith(bundleID, "com.apple.CoreSimulator.")) return true;
    if (!executablePath || executablePath->find("/CoreSimulator/") == std::string::npos) return false;
    return bundleID == "com.apple.TelephonyUtilities" || startsWith(bundleID, "com.apple.TelephonyUtilities.") ||
           bundleID == "com.apple.FaceTime" || startsWith(bundleID, "com.apple.FaceTime.");
}

// An empty path counts as none. The pass through QString replaces malformed UTF-8, so callers get
// valid text.
std::optional<std::string> executablePath(const ProcessInformation& processes, std::int32_t pid) {
    auto path = processes.executablePath(pid);
    if (!path || path->empty()) return std::nullopt;
    return QString::fromUtf8(path->data(), static_cast<qsizetype>(path->size())).toStdString();
}

}  // namespace tessaly::AudioApplicationDiscovery
