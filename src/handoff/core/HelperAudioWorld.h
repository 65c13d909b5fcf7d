#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <memory>
#include <string_view>

namespace tessaly {

// A helper process's way into the session's shared audio world ($TESSALY_SHARED_WORLD, else the
// runtime folder's "world", seeded like the app's when missing): the sound system the restart
// guardian silences and the requester's cleanup writes native volumes through.
// Main thread of the helper; the hardware's notifications run on a queue of its own.
class HelperAudioWorld {
public:
    // Throws SharedWorldRefused or WorldFileError naming why the world cannot be used.
    HelperAudioWorld(const Clock& clock, std::string_view role);
    HelperAudioWorld(const HelperAudioWorld&) = delete;
    HelperAudioWorld& operator=(const HelperAudioWorld&) = delete;

    SimulatedAudioHardware& hardware() { return *hardware_; }

private:
    // Destroyed the other way round: the hardware before its world and its notification queue.
    SerialExecutor notifications_;
    std::unique_ptr<SharedAudioWorld> world_;
    std::unique_ptr<SimulatedAudioHardware> hardware_;
};

}  // namespace tessaly
