#pragma once

#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/Lifetime.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class ControllerRestartPort;
class ControllerRestartAudio;
class HelperLauncher;
class QuitAudioHandoff;

// The audio controller's quit: instead of letting the captured applications jump back to their
// unprocessed level when the app ends, it hands the processed audio to a quit-transition service
// (tessaly-handoff), which fades it to the unprocessed state on its own. When the hand-over fails
// after the service started, the audio is left in one safe owner before the error goes up: the
// service is told to give up, the app's still running bridge takes the audio back, or the service
// hands it to a restart guardian and the app then takes it back from there.
//
// It builds on the restart road (ControllerRestartAudio): the same snapshot reader, quit snapshot
// and readiness rules.
//
// Thread contract: main thread only (the scheduler's thread), like the controller. The service
// start runs on `worker` and comes back to `mainThread`.
class ControllerQuitAudio {
public:
    using Done = TerminalAudioDeadline::Done;

    struct Services {
        ControllerRestartPort& controller;
        ControllerRestartAudio& restart;
        Scheduler& scheduler;
        Executor& mainThread;
        Executor& worker;
        const ProcessIdentityProbe& probe;
        HelperLauncher& launcher;
        // Gives the audio back from a restart guardian to the controller (the app's restart
        // safety); absent in tests that do not reach it.
        std::function<void(std::function<void()> done)> cancelRestart;
    };

    // The switch happens this long after the later of the two output leads.
    static constexpr Duration commitMargin = std::chrono::milliseconds(250);
    // A take-back waits until this long after the return time before it reports.
    static constexpr Duration returnSettle = std::chrono::milliseconds(100);
    static constexpr Duration returnPoll = std::chrono::milliseconds(10);
    static constexpr Duration readinessPoll = std::chrono::milliseconds(50);
    static constexpr int readinessAttempts = 100;

    explicit ControllerQuitAudio(Services services);
    ~ControllerQuitAudio();
    ControllerQuitAudio(const ControllerQuitAudio&) = delete;
    ControllerQuitAudio& operator=(const ControllerQuitAudio&) = delete;

    // The quit's asynchronous preparation (the quit confirmation's prepareAsyncTermination).
    // Ends without an error once the audio was handed over, and also when nothing needed
    // handing over; the controller's audio is stopped in both cases. Ends with an error when the
    // recovery snapshot cannot be taken, the service did not start, or the hand-over failed (after
    // the recovery above). Runs under the terminal deadline bound to the calling thread, if any,
    // and stops between its steps once that race is cancelled.
    void prepareNormalQuit(Done done);

    // Whether the controller's state needs a service to carry it: something it does would be
    // lost (a mute, a level, a tone, output processing, a software-controlled output).
    bool requiresHandoff() const;

private:
    struct Run;
    void startService(const std::shared_ptr<Run>& run);
    void validate(const std::shared_ptr<Run>& run);
    void arm(const std::shared_ptr<Run>& run);
    void commitAndWait(const std::shared_ptr<Run>& run, std::uint64_t lead);
    // Waits until the service plays; a failure runs the recovery with `stage`.
    void waitForService(const std::shared_ptr<Run>& run, const char* stage, std::function<void()> then);
    void release(const std::shared_ptr<Run>& run);
    void handOverWithoutBridge(const std::shared_ptr<Run>& run);
    // The failure routine: records where the preparation failed, leaves the audio in one owner
    // and ends `run` with its error (or an error of its own waits).
    void recover(const std::shared_ptr<Run>& run, const char* stage, std::exception_ptr error);
    void takeBack(const std::shared_ptr<Run>& run, std::exception_ptr error);
    // Runs `then` once the host time has reached `until`, polling every 10 ms.
    void waitUntilHost(const std::shared_ptr<Run>& run, std::uint64_t until, std::function<void()> then);
    void protect(const std::shared_ptr<Run>& run, std::exception_ptr error);
    void awaitReadiness(const std::shared_ptr<Run>& run, std::exception_ptr error, std::string guardian, int attempts);
    // Throws when the preparation must stop here: its race was cancelled or ran out of time.
    static void checkRace(const Run& run);
    // The reader's current snapshot equals the one taken before the service started.
    bool unchanged(const Run& run);
    std::uint64_t hostNow() const;

    Services services_;
    Lifetime lifetime_;
};

}  // namespace tessaly
