#pragma once

#include "model/applications/AudioApplication.h"
#include "model/discovery/AudioApplicationProcessGroup.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// The rules that wrap a discovery pass when the controller applies it: running browsers always
// have a row, helper identifiers map to their owners, and rows of applications that paused or
// went away stay listed. Pure functions; the controller calls them on the main thread in this
// order: includingRunningBrowsers, ownershipAliases (then the grouped settings migration), the row
// builder, retainedPausedApplications, retainedInactiveApplications.
namespace tessaly::AudioApplicationDiscovery {

// The pass's groups, followed by a group for each supported browser that runs (`running`, groups
// the controller made from the workspace's running applications) but has no group in this pass.
std::vector<AudioApplicationProcessGroup> includingRunningBrowsers(std::vector<AudioApplicationProcessGroup> groups,
                                                                   const std::vector<AudioApplicationProcessGroup>& running);

// Helper identifier -> owner identifier, for every reported identifier that landed under exactly
// one other group and was not split between groups. Web audio is never an alias.
std::map<std::string, std::string> ownershipAliases(const std::vector<AudioApplicationProcessGroup>& groups);

// Rows shown before this pass that are not discovered now, share no process with a discovered
// row, and still have a live process: paused applications, kept unchanged.
std::vector<AudioApplication> retainedPausedApplications(const std::vector<AudioApplication>& existing,
                                                         const std::vector<AudioApplication>& discovered,
                                                         const std::function<bool(std::int32_t)>& isProcessAlive);

// Rows shown before this pass that are not discovered now, stripped of their processes (their name,
// icon, volume, mute and presentation stay). A web-audio row whose processes moved under a
// discovered row is dropped.
std::vector<AudioApplication> retainedInactiveApplications(const std::vector<AudioApplication>& existing,
                                                           const std::vector<AudioApplication>& discovered);

}  // namespace tessaly::AudioApplicationDiscovery
