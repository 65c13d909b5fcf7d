/*
 * Compares the result of one discovery pass with what was running or shown before, and derives the
 * extra groups, aliases and rows that the pass itself does not give. Both retaining functions
 * index the discovered rows in a DiscoveredSets and then walk the earlier rows in order, so their
 * results keep that order. They return only the carried-over rows, without the discovered ones.
 */
#include "model/applications/ApplicationRowsAcrossPasses.h"

#include "model/applications/BrowserKind.h"
#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>
#include <set>

namespace tessaly::AudioApplicationDiscovery {
namespace {

// What the rows of a pass hold: their identifiers, process objects and process identifiers.
struct DiscoveredSets {
    explicit DiscoveredSets(const std::vector<AudioApplication>& discovered) {
        for (const auto& application : discovered) {
            bundleIDs.insert(application.bundleID());
            processObjectIDs.insert(application.processObjectIDs().begin(), application.processObjectIDs().end());
            pids.insert(application.pids().begin(), application.pids().end());
        }
    }
    // One common process object or one common pid is enough. A row with both lists empty shares
    // nothing, because any_of over an empty range is false.
    bool sharesProcessWith(const AudioApplication& application) const {
        return std::any_of(application.processObjectIDs().begin(), application.processObjectIDs().end(),
                           [&](std::uint32_t id) { return processObjectIDs.count(id) > 0; }) ||
               std::any_of(application.pids().begin(), application.pids().end(),
                           [&](std::int32_t pid) { return pids.count(pid) > 0; });
    }

    std::set<std::string> bundleIDs;
    std::set<std::uint32_t> processObjectIDs;
    std::set<std::int32_t> pids;
};

}  // namespace

std::vector<AudioApplicationProcessGroup> includingRunningBrowsers(std::vector<AudioApplicationProcessGroup> groups,
                                                                   const std::vector<AudioApplicationProcessGroup>& running) {
    std::set<std::string> present;
    for (const auto& group : groups) present.insert(group.bundleID);
    for (const auto& group : running) {
        // insert() both tests and records the identifier, so a browser listed twice in `running`
        // is added once. It runs only after the browser test, which keeps other applications out
        // of `present`.
        if (BrowserKind::application(group.bundleID) && present.insert(group.bundleID).second) groups.push_back(group);
    }
    return groups;
}

std::map<std::string, std::string> ownershipAliases(const std::vector<AudioApplicationProcessGroup>& groups) {
    std::set<std::string> ambiguous;
    std::map<std::string, std::set<std::string>> ownersByID;
    for (const auto& group : groups) {
        ambiguous.insert(group.ambiguousReportedBundleIDs.begin(), group.ambiguousReportedBundleIDs.end());
        for (const auto& reported : group.reportedBundleIDs) ownersByID[reported].insert(group.bundleID);
        // A group also owns its own identifier. If group A reports B while a group B exists, B has
        // two owners and gets no alias, so a group of this pass is not redirected to another.
        ownersByID[group.bundleID].insert(group.bundleID);
    }
    std::map<std::string, std::string> aliases;
    for (const auto& [id, owners] : ownersByID) {
        // When group "app" reports "app.helper", the helper has "app" as its sole owner and is
        // aliased to it, while "app" owns itself and is skipped.
        if (id == webAudioBundleID || owners.size() != 1 || *owners.begin() == id || ambiguous.count(id)) continue;
        aliases.emplace(id, *owners.begin());
    }
    return aliases;
}

std::vector<AudioApplication> retainedPausedApplications(const std::vector<AudioApplication>& existing,
                                                         const std::vector<AudioApplication>& discovered,
                                                         const std::function<bool(std::int32_t)>& isProcessAlive) {
    DiscoveredSets sets(discovered);
    std::vector<AudioApplication> retained;
    for (const auto& application : existing) {
        // A row whose processes now belong to a discovered row would list the same processes
        // twice, so it is dropped even though its own identifier is missing from the pass.
        if (sets.bundleIDs.count(application.bundleID()) || sets.sharesProcessWith(application)) continue;
        if (std::any_of(application.pids().begin(), application.pids().end(), isProcessAlive))
            retained.push_back(application);
    }
    return retained;
}

// A paused row also passes the tests here, so `discovered` has to contain the rows kept by
// retainedPausedApplications; otherwise they come back a second time without their processes.
std::vector<AudioApplication> retainedInactiveApplications(const std::vector<AudioApplication>& existing,
                                                           const std::vector<AudioApplication>& discovered) {
    DiscoveredSets sets(discovered);
    std::vector<AudioApplication> retained;
    for (const auto& application : existing) {
        if (sets.bundleIDs.count(application.bundleID())) continue;
        // Its processes moved under a host application.
        if (application.bundleID() == webAudioBundleID && sets.sharesProcessWith(application)) continue;
        // Clearing the processes keeps the row from claiming pids that have ended or that a
        // discovered row now holds.
        retained.push_back(application.withoutProcesses());
    }
    return retained;
}

}  // namespace tessaly::AudioApplicationDiscovery
