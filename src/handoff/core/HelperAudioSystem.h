#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/AudioSystem.h"

#include <memory>
#include <string_view>

namespace tessaly {

// A helper process's way into the app's sound system (openAudioSystem, of the kind
// $TESSALY_AUDIO names, reached through the environment the app gave the helper): what the
// restart guardian silences, the requester's cleanup writes native volumes through and the quit
// service carries audio on. Main thread of the helper; the hardware's notifications run on a queue
// of its own.
class HelperAudioSystem {
public:
    // Throws AudioSystemUnavailable (or the simulation's SharedWorldRefused, WorldFileError) naming
    // why the sound system cannot be used.
    HelperAudioSystem(const Clock& clock, std::string_view role);
    HelperAudioSystem(const HelperAudioSystem&) = delete;
    HelperAudioSystem& operator=(const HelperAudioSystem&) = delete;

    AudioHardware& hardware() { return system_->hardware(); }
    const ProcessInformation& processes() const { return system_->processes(); }

private:
    // Destroyed the other way round: the system before its notification queue.
    SerialExecutor notifications_;
    std::unique_ptr<AudioSystem> system_;
};

}  // namespace tessaly
