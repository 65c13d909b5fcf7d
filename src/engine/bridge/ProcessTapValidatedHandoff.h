#pragma once

#include "model/backend/ApplicationTapConfiguration.h"
#include "platform/AudioHardwareTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace tessaly {

class ProcessTapAudioBridge;

// Checks the process objects a new bridge is about to capture and builds it from what is left.
namespace ProcessTapValidatedHandoff {

// The status of reading one process object (0: it exists; status::badObject: it is gone).
using Validate = std::function<AudioStatus(AudioObjectID)>;
// Builds and switches to the new bridge from the validated applications and bypassed processes.
using Replace = std::function<std::shared_ptr<ProcessTapAudioBridge>(const std::vector<ApplicationTapConfiguration>&,
                                                                     const std::vector<AudioObjectID>&)>;

// Drops every process object that no longer exists (and every application left with none), then
// calls `replace`. Any other validation status fails with AudioStatusError before anything is
// built. When a tap cannot be created because a process vanished in between, validation and the
// switch run once more from scratch; a second such failure, and every other failure, is thrown.
std::shared_ptr<ProcessTapAudioBridge> perform(const std::vector<ApplicationTapConfiguration>& applications,
                                               const std::vector<AudioObjectID>& bypassedIDs, const Validate& validate,
                                               const Replace& replace);

}  // namespace ProcessTapValidatedHandoff
}  // namespace tessaly
