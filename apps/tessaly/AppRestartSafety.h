#pragma once

#include "foundation/concurrency/Executor.h"
#include "handoff/core/restart/RestartAudioSafety.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/quit/ControllerQuitAudio.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/HelperLauncher.h"

#include <functional>
#include <memory>

namespace tessaly {

class AudioDeviceController;

// The app's side of the protection across a relaunch: the restart safety's 0.25 s poll over the
// audio controller, on the app's one protection. Main thread; created once the sound system and
// the protection exist, destroyed before them (a cleanup still running finishes first).
// The audio controller's restart road answers the safety: it hands the audio to a quit-transition
// service before a relaunch, takes it back after one and resumes from a restart guardian; its quit
// road hands the audio to a service when the app quits.
class AppRestartSafety {
public:
    struct Services {
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& fileQueue;
        const RestartPlaybackSession::State& sessions;
        TerminalAudioProtection& protection;
        // Waits for a protection pass still running.
        std::function<void()> finishProtectionCleanup;
        AudioDeviceController& controller;
    };

    explicit AppRestartSafety(Services services);
    ~AppRestartSafety();
    AppRestartSafety(const AppRestartSafety&) = delete;
    AppRestartSafety& operator=(const AppRestartSafety&) = delete;

    RestartAudioSafety& safety() { return safety_; }
    ControllerQuitAudio& quitAudio() { return *quitAudio_; }
    // The app is ending: audio on its way back from a restart guardian lands at its full level.
    void finishForExit() { audio_->finishResumeForExit(); }

private:
    std::function<void()> finishProtectionCleanup_;
    // The snapshot reads and the service start of a restart, which may block.
    SerialExecutor restartQueue_{"local.tessaly.restart-playback"};
    std::unique_ptr<ControllerRestartAudio> audio_;
    RestartAudioSafety safety_;
    std::unique_ptr<ControllerQuitAudio> quitAudio_;
};

}  // namespace tessaly
