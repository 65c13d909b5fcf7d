#pragma once

#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Lifetime.h"
#include "foundation/Outcome.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioControl.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

class TerminalAudioProtection;

// The error of a restart-safety step that cannot be carried out: domain
// identity::restartAudioSafetyErrorDomain, code 1, described as "音频处理通道异常" in the user's language.
class RestartAudioSafetyError : public std::runtime_error {
public:
    static constexpr const char* domain = identity::restartAudioSafetyErrorDomain;
    static constexpr int code = 1;
    explicit RestartAudioSafetyError(const std::string& description) : std::runtime_error(description) {}
};

// The running app's side of the protection that carries audio across a relaunch. Every 0.25 s a
// poll, in order: finishes a relaunch adopted from a quit-transition service; names the oldest
// live restart guardian in "active.json"; answers the protected-restart requester
// ("request.json" -> "reply.json"); retries protection folders whose cleanup is pending (4, 8,
// 16, 30, 30 ... s apart while they stay pending); then takes the audio back from the active
// guardian, rolls back this instance's own cancelled restart, or gives up a protection that
// cannot be honoured. It also prepares and cancels a protected restart of this instance.
//
// Polls overlap wherever one waits for the controller or a cleanup; `arming`, `resuming` and the
// last handled request keep them apart.
//
// Thread contract: main thread (the scheduler's thread) only; the owner detaches the controller
// before destroying it.
class RestartAudioSafety {
public:
    struct Services {
        Scheduler& scheduler;               // the poll's timer, deadlines, wall time and uptime
        Executor& mainThread;               // where cleanup completions come back
        Executor& fileQueue;                // small file writes off the main thread
        const TerminalAudioProtection& protection;
        const ProcessIdentityProbe& probe;  // liveness of guardians, this process's pid
        const RestartPlaybackSession::State& sessions;
        // The quit-transition token that this process's own restart preparation started, if any.
        std::function<std::optional<std::string>()> outgoingToken;
    };

    static constexpr Duration pollInterval = std::chrono::milliseconds(250);
    // A preparation that took longer is given up and the restart goes on unprotected.
    static constexpr double prepareSeconds = 1.5;
    // How long giving up protections may hold a step.
    static constexpr double abandonSeconds = 0.2;
    // A relaunch this instance prepared and did not follow by exiting within this is cancelled.
    static constexpr Duration outgoingRestartLimit = std::chrono::seconds(15);

    explicit RestartAudioSafety(Services services);
    RestartAudioSafety(const RestartAudioSafety&) = delete;
    RestartAudioSafety& operator=(const RestartAudioSafety&) = delete;

    // Starts the poll with this controller (again with another one: the timer is replaced).
    void attach(RestartAudioControl& audio);
    // The controller is going: steps that need it are skipped from now on. The poll goes on.
    void detach() { audio_ = nullptr; }

    // Hands this instance's audio to a quit-transition service for a relaunch, within 1.5 s;
    // when that fails or takes longer, every protection is given up (for at most 0.2 s) and the
    // answer is false. A preparation the controller fails leaves "preparation-error.json"
    // {"stage":"playback_prepare","code":"<code>"} in the protection root. The completion gets
    // a TerminalAudioCancelled only when the caller's own race was cancelled. `relaunch` says who
    // starts the app again (the requester's restarts are prepared by the poll itself).
    void prepareForRestart(bool fullReset, RestartRelaunch relaunch, std::function<void(Outcome<bool>)> completion);
    // The app is about to start its relauncher: the prepared restart's service is told that a
    // relaunch comes. Throws std::system_error when it cannot be told (the relaunch must not start).
    void noteRelaunchScheduled() const;
    // Undoes a prepared restart that will not happen: the outgoing restart playback of this
    // process, else a rollback of the active guardian that protects this process's own audio.
    void cancelRestart(std::function<void()> done = {});

    // A new error of this subsystem.
    static RestartAudioSafetyError failure();
    // The numeric code of an error as the failure records carry it.
    static int errorCode(std::exception_ptr error);

    // For tests and diagnostics.
    bool isArming() const { return arming_; }
    bool isResuming() const { return resuming_; }
    bool hasPendingCleanup() const { return hasPendingCleanup_; }

private:
    void poll();
    void serveRequest(const std::function<void()>& next);
    void retryPendingCleanup(const std::function<void()>& next);
    void takeOver();
    bool cancelOverdueOutgoingRestart();
    void giveUpAfterFailure(int code, RestartAudioRecoveryFailure::Stage stage, const std::filesystem::path& folder);
    void recordFailure(int code, RestartAudioRecoveryFailure::Stage stage, const std::filesystem::path& folder);
    void forgetWaiting();
    void abandonAll(TerminalAudioDeadline::Done done) const;
    std::int32_t ownPid() const;

    Services services_;
    RestartAudioControl* audio_ = nullptr;
    OwnedTimer timer_;
    bool arming_ = false;
    bool resuming_ = false;
    std::optional<std::string> handledRequest_;
    bool reportedFailure_ = false;
    // The wait for the active guardian: when it was first seen, the issues last written, and the
    // token they belong to (a new active guardian gets its own wait).
    std::optional<WallTime> waitingSince_;
    std::optional<std::vector<std::string>> lastReadinessIssues_;
    std::optional<std::string> waitingToken_;
    std::set<std::string> attemptedFailureCleanup_;
    // The earliest uptime of the next pending-folder check (none: at once) and the delay added.
    std::optional<MonotonicTime> nextCleanupAttempt_;
    Duration cleanupRetryDelay_ = std::chrono::seconds(2);
    bool hasPendingCleanup_ = false;
    // A relaunch this instance prepared: the service carrying its audio and when it was prepared.
    std::optional<std::pair<std::string, MonotonicTime>> outgoingRestart_;
    Lifetime lifetime_;
};

}  // namespace tessaly
