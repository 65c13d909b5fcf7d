#pragma once

#include "foundation/concurrency/Executor.h"
#include "handoff/core/RestartAudioSafety.h"
#include "handoff/core/TerminalAudioProtection.h"
#include "handoff/quit/ControllerQuitAudio.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/HelperLauncher.h"

#include <memory>

namespace tessaly {

class AudioDeviceController;
class AudioHardware;
class Clock;

// The app's side of the protection across a relaunch: this process's protection cleanup (on a
// queue of its own, writing restored native volumes through the app's sound system) and the
// restart safety's 0.25 s poll over the audio controller. Main thread; created once the sound
// system exists, destroyed before it (a cleanup still running finishes first).
// The audio controller's restart road answers the safety: it hands the audio to a quit-transition
// service before a relaunch, takes it back after one and resumes from a restart guardian; its quit
// road hands the audio to a service when the app quits.
class AppRestartSafety {
public:
    struct Services {
        const Clock& clock;
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& fileQueue;
        const RestartPlaybackSession::State& sessions;
        AudioHardware& hardware;
        AudioDeviceController& controller;
    };

    explicit AppRestartSafety(Services services);
    ~AppRestartSafety();
    AppRestartSafety(const AppRestartSafety&) = delete;
    AppRestartSafety& operator=(const AppRestartSafety&) = delete;

    RestartAudioSafety& safety() { return safety_; }
    TerminalAudioProtection& protection() { return protection_; }
    ControllerQuitAudio& quitAudio() { return *quitAudio_; }

private:
    SerialExecutor cleanupQueue_{"local.tessaly.protection-cleanup"};
    // The snapshot reads and the service start of a restart, which may block.
    SerialExecutor restartQueue_{"local.tessaly.restart-playback"};
    TerminalAudioProtection protection_;
    std::unique_ptr<ControllerRestartAudio> audio_;
    RestartAudioSafety safety_;
    std::unique_ptr<ControllerQuitAudio> quitAudio_;
};

}  // namespace tessaly
