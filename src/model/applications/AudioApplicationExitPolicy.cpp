/*
 * Joins two views of what runs, the workspace's process list and the pids of the rows, into one
 * set of bundle identifiers. The process list is read first because judging a row's pids needs the
 * policies collected from it.
 */
#include "model/applications/AudioApplicationExitPolicy.h"

#include <map>

namespace tessaly::AudioApplicationExitPolicy {

std::set<std::string> runningIDsRequiringExit(const std::vector<AudioApplication>& applications,
                                              const std::vector<RunningProcess>& processes,
                                              const std::function<bool(std::int32_t)>& isProcessAlive) {
    std::map<std::int32_t, ApplicationActivationPolicy> policyByPID;
    std::set<std::string> running;
    for (const auto& process : processes) {
        policyByPID.emplace(process.pid, process.activationPolicy);  // the first occurrence counts
        // A process without an identifier adds no name here, but its policy is still recorded and
        // can rule out a row's pid below.
        if (process.activationPolicy != ApplicationActivationPolicy::prohibited && process.bundleID)
            running.insert(*process.bundleID);
    }
    for (const auto& application : applications) {
        for (std::int32_t pid : application.pids()) {
            if (pid < 1 || !isProcessAlive(pid)) continue;
            auto policy = policyByPID.find(pid);
            // A prohibited pid does not end the search: a row with pid 10 prohibited and pid 11
            // alive but unlisted still counts through 11.
            if (policy == policyByPID.end() || policy->second != ApplicationActivationPolicy::prohibited) {
                running.insert(application.bundleID());
                break;
            }
        }
    }
    return running;
}

}  // namespace tessaly::AudioApplicationExitPolicy
