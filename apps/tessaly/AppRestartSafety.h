#pragma once

#include "foundation/concurrency/Executor.h"
#include "handoff/core/RestartAudioSafety.h"
#include "handoff/core/TerminalAudioProtection.h"

#include <memory>

namespace tessaly {

class AudioHardware;
class Clock;

// The app's side of the protection across a relaunch: this process's protection cleanup (on a
// queue of its own, writing restored native volumes through the app's sound system) and the
// restart safety's 0.25 s poll over the audio controller. Main thread; created once the sound
// system exists, destroyed before it (a cleanup still running finishes first).
//
// The controller does not take audio back from a quit-transition service or a guardian yet: a
// stand-in answers for it that hands nothing over and is never ready, so a protected-restart
// request is answered "unprotected" and a guardian left from an earlier run is given up after its
// 2 s wait, which gives the outputs' native volumes back.
class AppRestartSafety {
public:
    struct Services {
        const Clock& clock;
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& fileQueue;
        const RestartPlaybackSession::State& sessions;
        AudioHardware& hardware;
    };

    explicit AppRestartSafety(Services services);
    ~AppRestartSafety();
    AppRestartSafety(const AppRestartSafety&) = delete;
    AppRestartSafety& operator=(const AppRestartSafety&) = delete;

    RestartAudioSafety& safety() { return safety_; }
    TerminalAudioProtection& protection() { return protection_; }

private:
    SerialExecutor cleanupQueue_{"local.tessaly.protection-cleanup"};
    TerminalAudioProtection protection_;
    std::unique_ptr<RestartAudioControl> audio_;
    RestartAudioSafety safety_;
};

}  // namespace tessaly
