#pragma once

#include "model/applications/AudioApplication.h"
#include "platform/desktop/workspace/Workspace.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::AudioApplicationExitPolicy {

// One running application as the workspace lists it.
struct RunningProcess {
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    ApplicationActivationPolicy activationPolicy = ApplicationActivationPolicy::regular;
};

// The bundle identifiers of the applications that still run: every workspace application that is
// not prohibited, and every row with a live process that the workspace does not list as
// prohibited (a helper or daemon it does not know counts). Pids below 1 are never probed;
// `isProcessAlive` is called synchronously, once per examined pid.
std::set<std::string> runningIDsRequiringExit(const std::vector<AudioApplication>& applications,
                                              const std::vector<RunningProcess>& processes,
                                              const std::function<bool(std::int32_t)>& isProcessAlive);

}  // namespace tessaly::AudioApplicationExitPolicy
