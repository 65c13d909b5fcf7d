/*
 * Carries audio across a relaunch by working through state files under the protection root and
 * through the attached controller. A repeating poll runs a chain in which request handling,
 * pending cleanup and takeover each hand on to the next by a continuation, so a step may finish
 * long after the poll that began it. The flags arming_ and resuming_ are set before such a wait
 * and cleared in its completion, and the other steps test them. A takeover or rollback resumes the
 * audio first and removes "active.json" only after that succeeded. Failed takeovers lead to a
 * single failure record and the abandonment of all protections.
 */
#include "handoff/core/restart/RestartAudioSafety.h"

#include "foundation/l10n/L10n.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartAudioSafetyPolicy.h"
#include "handoff/core/restart/RestartMutedOutput.h"
#include "handoff/core/restart/RestartRelaunchNote.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "platform/audio/AudioStatusError.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace tessaly {
namespace fs = std::filesystem;
using Stage = RestartAudioRecoveryFailure::Stage;

namespace {

// A request this old, or dated in the future, is dropped without a reply.
constexpr Duration requestLifetime = std::chrono::seconds(15);
// A live guardian is given up when this instance is not ready to take over within this.
constexpr Duration waitingLimit = std::chrono::seconds(2);
// Time limit for the controller's resume in takeOver; the rollback in cancelRestart has no such
// limit.
constexpr double resumeSeconds = 1.5;
// Doubles as the spacing of the pending-folder checks while nothing is pending.
constexpr Duration shortestCleanupDelay = std::chrono::seconds(2);
constexpr Duration longestCleanupDelay = std::chrono::seconds(30);

const Logger& logger() {
    static const Logger log("RestartAudioSafety");
    return log;
}

fs::path activeFile() { return RestartAudioFiles::root() / "active.json"; }

// Removes "active.json"; one that is already gone counts as removed.
std::error_code removeActive() {
    std::error_code error;
    fs::remove(activeFile(), error);
    return error;
}

}  // namespace

RestartAudioSafety::RestartAudioSafety(Services services) : services_(std::move(services)) {}

RestartAudioSafetyError RestartAudioSafety::failure() { return RestartAudioSafetyError(L10n::text("音频处理通道异常")); }

// Rethrowing is how the type behind an exception_ptr is found. The number alone is returned,
// without its domain or category, so equal codes can come from different kinds of error. A null
// pointer gives 0.
int RestartAudioSafety::errorCode(std::exception_ptr error) {
    if (!error) return 0;
    try {
        std::rethrow_exception(error);
    } catch (const RestartMuteServiceError& mute) {
        return mute.code();
    } catch (const AudioStatusError& status) {
        return status.status();
    } catch (const std::system_error& system) {
        return system.code().value();
    } catch (...) {
        // This subsystem's own failure, the handoff's and a cancellation all carry code 1.
        return RestartAudioSafetyError::code;
    }
}

// Narrowed to the 32-bit type of the snapshot's sourcePID, with which it is compared.
std::int32_t RestartAudioSafety::ownPid() const { return static_cast<std::int32_t>(services_.probe.ownPid()); }

void RestartAudioSafety::attach(RestartAudioControl& audio) {
    audio_ = &audio;
    timer_.cancel();
    timer_ = services_.scheduler.every(pollInterval, lifetime_.guard([this] { poll(); }));
}

// The poll -------------------------------------------------------------------------------------

void RestartAudioSafety::poll() {
    // While a preparation is under way the whole poll is skipped, including the overdue check,
    // since the outgoing token is not settled yet.
    if (arming_) return;
    if (cancelOverdueOutgoingRestart()) return;
    if (std::shared_ptr<const RestartPlaybackSession> session = services_.sessions.current()) {
        // Until the adopted relaunch is finished nothing else runs.
        if (resuming_ || audio_ == nullptr) return;
        // Set before the call, so that the following polls do not finish the same session a second
        // time.
        resuming_ = true;
        audio_->completeRestartPlayback(std::move(session), lifetime_.guard([this] { resuming_ = false; }));
        return;
    }
    // A failed adoption does not end the poll: the exception is dropped, and the steps below work
    // with whatever "active.json" holds.
    if (!resuming_) {
        try {
            RestartAudioFiles::adoptExistingProtection(services_.scheduler.clock(), services_.probe);
        } catch (const std::exception&) {
        }
    }
    // Runs the three steps strictly one after another. A step that does not call its continuation
    // ends the chain for this poll, and the next poll starts again from the top.
    serveRequest(lifetime_.guard([this] { retryPendingCleanup(lifetime_.guard([this] { takeOver(); })); }));
}

bool RestartAudioSafety::cancelOverdueOutgoingRestart() {
    // Measured in uptime, so a changed wall clock does not matter. A restart prepared at 100 s is
    // left alone at 114.9 s and cancelled by the first poll from 115 s on.
    if (!outgoingRestart_ || services_.scheduler.now() - outgoingRestart_->second < outgoingRestartLimit) return false;
    const std::string token = outgoingRestart_->first;
    // Cleared before the token is compared, so the limit acts once per preparation whatever the
    // comparison says.
    outgoingRestart_.reset();
    // The relaunch went ahead after all, or its service already ended.
    if (!services_.outgoingToken || services_.outgoingToken() != token) return false;
    logger().notice("A prepared restart was not followed within 15 s; taking the audio back");
    cancelRestart();
    return true;
}

void RestartAudioSafety::serveRequest(const std::function<void()>& next) {
    const fs::path requestFile = RestartAudioFiles::root() / "request.json";
    const auto request = RestartAudioFiles::read<RestartAudioFiles::Request>(requestFile);
    // The remembered id matters when the file could not be removed: the removal error is ignored,
    // and without this test each poll would prepare the same restart again.
    if (!request || !uuid::isValid(request->id) || handledRequest_ == request->id) return next();
    handledRequest_ = request->id;
    std::error_code ignored;
    fs::remove(requestFile, ignored);
    const Duration age = services_.scheduler.wallNow() - request->createdAt;
    // Returning without next() also skips cleanup and takeover for this poll; they run with the
    // next one. An age of exactly 15 s is already too old.
    if (age < Duration::zero() || age >= requestLifetime) return;

    prepareForRestart(false, RestartRelaunch::byRequester, lifetime_.guard([this, id = request->id, next](const Outcome<bool>& prepared) {
        // An outcome without a value is a cancelled race, so the requester gets no reply, but the
        // chain still goes on.
        if (!prepared.ok()) return next();
        std::map<std::string, std::string> reply{{"request", id}};
        if (!prepared.value()) {
            // The reply has one of three forms: "unprotected" when the preparation was given up,
            // "playback" with the token of the service now carrying the audio, or "passthrough"
            // when the preparation succeeded without such a service.
            reply["unprotected"] = "true";
        } else if (std::optional<std::string> token = services_.outgoingToken ? services_.outgoingToken() : std::nullopt) {
            reply["playback"] = *token;
        } else {
            reply["passthrough"] = "true";
        }
        RestartAudioFiles::tryWrite(reply, RestartAudioFiles::root() / "reply.json");
        next();
    }));
}

void RestartAudioSafety::retryPendingCleanup(const std::function<void()>& next) {
    if (resuming_ || arming_) return next();
    // Between attempts the chain goes on, but hasPendingCleanup_ keeps its last value, so takeOver
    // stays blocked until a check finds no pending folder.
    if (nextCleanupAttempt_ && *nextCleanupAttempt_ > services_.scheduler.now()) return next();
    // Set before the check, so that with nothing pending the folders are looked at every 2 s and
    // not on every poll.
    nextCleanupAttempt_ = services_.scheduler.now() + cleanupRetryDelay_;
    // A finisher that ended between completing a folder and letting go of its name leaves the
    // name alone, with nothing pending.
    services_.protection.releaseFinishedActiveNames();
    hasPendingCleanup_ = !TerminalAudioProtection::pendingFolders().empty();
    if (!hasPendingCleanup_) {
        cleanupRetryDelay_ = shortestCleanupDelay;
        return next();
    }
    // next() is not called on this path, so a takeover waits for a later poll, even when this
    // cleanup clears everything.
    resuming_ = true;
    services_.protection.retryPendingCleanup(services_.mainThread, lifetime_.guard([this] {
        resuming_ = false;
        hasPendingCleanup_ = !TerminalAudioProtection::pendingFolders().empty();
        // The finished cleanup gave the outputs their own levels back.
        if (!hasPendingCleanup_ && audio_ != nullptr) audio_->rereadNativeMaster();
        // Doubled after each attempt and counted from its completion, which replaces the time set
        // above. Starting from 2 s the waits are 4, 8 and 16 s, then 32 capped to 30 s. The delay
        // returns to 2 s at the first check that finds nothing pending.
        cleanupRetryDelay_ = std::min(cleanupRetryDelay_ * 2, longestCleanupDelay);
        nextCleanupAttempt_ = services_.scheduler.now() + cleanupRetryDelay_;
    }));
}

// Taking over from a guardian -------------------------------------------------------------------

void RestartAudioSafety::takeOver() {
    if (hasPendingCleanup_ || resuming_ || audio_ == nullptr) return;
    const std::optional<std::string> token = RestartAudioFiles::active();
    if (!token) return;
    const fs::path folder = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, *token);
    const auto original = RestartAudioFiles::read<RestartAudioSnapshot>(folder / "snapshot.json");
    if (!original) return;

    // This guardian protects the running instance's own audio, so there is nothing to take over.
    // The marker left by cancelRestart makes later polls repeat a rollback that failed, for as
    // long as the folder stays active.
    if (original->sourcePID == ownPid()) {
        if (RestartAudioFiles::readTrue(folder / "cancelled.json")) cancelRestart();
        return;
    }
    if (!RestartAudioFiles::guardianAlive(*token, services_.scheduler.clock(), services_.probe)) {
        // A dead guardian is cleaned up once per token. If the token is still active afterwards,
        // later polls stop here and do not start the same cleanup every 0.25 s.
        if (!attemptedFailureCleanup_.insert(*token).second) return;
        resuming_ = true;
        const TerminalAudioProtection& protection = services_.protection;
        protection.runCleanup(
            [&protection](TerminalAudioProtection::CleanupGate& gate) {
                protection.abandonBlocking(gate, false);
                killpoint::reach(killpoint::safetyDuringDeadAbandon);
            },
            services_.mainThread, lifetime_.guard([this] {
                resuming_ = false;
                if (audio_ != nullptr) audio_->rereadNativeMaster();
            }));
        return;
    }

    // The wait belongs to this guardian: another one gets its full time.
    if (waitingToken_ != *token) {
        forgetWaiting();
        waitingToken_ = *token;
    }
    const WallTime now = services_.scheduler.wallNow();
    if (!waitingSince_) waitingSince_ = now;
    // Tested before the controller is asked, so a missing reader or snapshot uses up the wait just
    // as readiness issues do. With the guardian first seen at 10.00 s, a poll at 12.00 s still
    // goes on and one at 12.25 s gives up.
    if (now - *waitingSince_ > waitingLimit) {
        giveUpAfterFailure(RestartAudioSafetyError::code, Stage::waiting, folder);
        return;
    }

    const RestartAudioControl::SnapshotReader reader = audio_->restartAudioSnapshotReader();
    if (!reader) return;
    const std::optional<RestartAudioSnapshot> current = reader();
    if (!current) return;
    const bool reset = RestartAudioFiles::read<bool>(folder / "full-reset.json").value_or(false);
    const RestartAudioSnapshot recovery = RestartAudioSafetyPolicy::recoverySnapshot(*original, *current, reset);
    const std::vector<std::string> issues = audio_->restartAudioReadinessIssues(recovery);
    // Written only when the list changed, to spare a file write on each poll. The first list
    // differs from the unset value even when it is empty, so it is written too.
    if (lastReadinessIssues_ != issues) {
        lastReadinessIssues_ = issues;
        RestartAudioFiles::tryWrite(issues, folder / "waiting.json");
    }
    if (!issues.empty()) return;

    resuming_ = true;
    RestartAudioControl& audio = *audio_;
    // resuming_ stays set until the outcome arrives, which keeps further polls from starting a
    // second resume of the same guardian.
    TerminalAudioDeadline::run(
        services_.scheduler, fromSeconds(resumeSeconds),
        [&audio, recovery, token = *token](TerminalAudioDeadline::Done done) {
            audio.resumeProtectedAudio(recovery, token, false, std::move(done));
        },
        lifetime_.guard([this, folder](const Outcome<bool>& resumed) {
            // Failure is assumed until the audio was resumed and "active.json" is gone. A false
            // outcome keeps code 1, and a failed removal counts as a failed resume with the
            // removal's own code.
            int code = RestartAudioSafetyError::code;
            bool failed = true;
            if (!resumed.ok()) {
                code = errorCode(resumed.error());
            } else if (resumed.value()) {
                const std::error_code error = removeActive();
                failed = static_cast<bool>(error);
                code = error.value();
            }
            resuming_ = false;
            if (!failed) {
                waitingSince_.reset();
                // The only place that allows a new failure record: after a successful takeover the
                // next failure is news again.
                reportedFailure_ = false;
                return;
            }
            giveUpAfterFailure(code, Stage::resume, folder);
        }),
        killpoint::resumeDeadline);
}

// Keeps the first failure of a series, so that repeated attempts by the poll do not add further
// records.
void RestartAudioSafety::recordFailure(int code, Stage stage, const fs::path& folder) {
    if (reportedFailure_) return;
    reportedFailure_ = true;
    RestartAudioRecoveryFailure::record(code, stage, folder);
}

// The record is made first, then the protections get at most abandonSeconds. The outcome is
// ignored: the wait is forgotten either way. After a failed resume the controller also restores
// its master, which the attempt may have changed.
void RestartAudioSafety::giveUpAfterFailure(int code, Stage stage, const fs::path& folder) {
    recordFailure(code, stage, folder);
    const bool afterResume = stage == Stage::resume;
    TerminalAudioDeadline::run(
        services_.scheduler, fromSeconds(abandonSeconds), [this](TerminalAudioDeadline::Done done) { abandonAll(done); },
        lifetime_.guard([this, afterResume](const Outcome<bool>&) {
            forgetWaiting();
            if (afterResume && audio_ != nullptr) audio_->restoreMasterAfterAbandonedResume();
        }));
}

void RestartAudioSafety::forgetWaiting() {
    waitingSince_.reset();
    lastReadinessIssues_.reset();
    waitingToken_.reset();
}

// The controller rereads the native master before `done` is called, so whoever waits for the
// abandonment continues with the levels already reread.
void RestartAudioSafety::abandonAll(TerminalAudioDeadline::Done done) const {
    auto reread = lifetime_.guard([this] {
        if (audio_ != nullptr) audio_->rereadNativeMaster();
    });
    services_.protection.abandon(services_.mainThread, [reread, done = std::move(done)]() mutable {
        reread();
        done(nullptr);
    });
}

// Preparing and cancelling a restart ------------------------------------------------------------

void RestartAudioSafety::prepareForRestart(bool fullReset, RestartRelaunch relaunch,
                                           std::function<void(Outcome<bool>)> completion) {
    auto prepare = [this, fullReset, relaunch](TerminalAudioDeadline::Done done) {
        // Thrown inside the attempt, not to the caller of prepareForRestart: a second preparation,
        // or one during a resume, fails this way.
        if (audio_ == nullptr || arming_ || resuming_) throw failure();
        arming_ = true;
        // Fetched while the attempt is starting this step, because the controller answers later
        // and the error path needs the race then.
        auto race = TerminalAudioDeadline::current();
        audio_->prepareRestartPlayback(fullReset, relaunch, lifetime_.guard([this, race, done](std::exception_ptr error) {
            if (!error) {
                // Cleared by the controller's answer and not by the deadline, so a preparation
                // that overruns 1.5 s keeps the poll paused until it really ends.
                arming_ = false;
                if (std::optional<std::string> token = services_.outgoingToken ? services_.outgoingToken() : std::nullopt) {
                    // Starts the 15 s limit checked by cancelOverdueOutgoingRestart. Without an
                    // outgoing token there is nothing to cancel later.
                    outgoingRestart_ = std::pair{*token, services_.scheduler.now()};
                }
                done(nullptr);
                return;
            }
            const int code = errorCode(error);
            // The record is written on the file queue, and arming_ stays set until that is over;
            // only then does the original error reach the attempt.
            TerminalAudioDeadline::offMain<bool>(
                race, services_.fileQueue, services_.mainThread,
                [code] {
                    const std::map<std::string, std::string> record{{"stage", "playback_prepare"},
                                                                    {"code", std::to_string(code)}};
                    RestartAudioFiles::tryWrite(record, RestartAudioFiles::root() / "preparation-error.json");
                    return true;
                },
                lifetime_.guard([this, done, error](const Outcome<bool>&) {
                    arming_ = false;
                    done(error);
                }));
        }));
    };
    TerminalAudioProtection::attempt(services_.scheduler, prepareSeconds, abandonSeconds, std::move(prepare),
                                     [this](TerminalAudioDeadline::Done done) { abandonAll(std::move(done)); },
                                     std::move(completion), killpoint::quitDeadline);
}

void RestartAudioSafety::noteRelaunchScheduled() const {
    const std::optional<std::string> token = services_.outgoingToken ? services_.outgoingToken() : std::nullopt;
    if (!token) return;
    if (const auto folder = RestartAudioFiles::folder(RestartAudioFiles::FolderKind::quitTransition, *token)) {
        RestartRelaunchNote::noteScheduled(*folder);
    }
}

void RestartAudioSafety::cancelRestart(std::function<void()> done) {
    // Wraps a completion that may be empty, so each way out below can call it unconditionally.
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (std::optional<std::string> outgoing = services_.outgoingToken ? services_.outgoingToken() : std::nullopt;
        outgoing && audio_ != nullptr) {
        // Forgotten before the cancellation starts, so the overdue check does not cancel the same
        // restart again.
        outgoingRestart_.reset();
        audio_->cancelRestartPlayback(*outgoing, finish);
        return;
    }

    if (resuming_ || audio_ == nullptr) return finish();
    const std::optional<std::string> token = RestartAudioFiles::active();
    if (!token) return finish();
    const fs::path folder = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, *token);
    const auto original = RestartAudioFiles::read<RestartAudioSnapshot>(folder / "snapshot.json");
    if (!original || original->sourcePID != ownPid()) return finish();
    // A rollback is attempted only with a guardian that speaks
    // RestartAudioGuardian::protocolVersion; a missing or unreadable number stops here as well.
    if (RestartAudioFiles::read<int>(folder / "protocol.json") != 3) return finish();
    try {
        // The marker goes to disk before the audio is touched. If a later step fails, takeOver
        // finds it and tries the rollback again; if the marker cannot be written, the rollback
        // does not start.
        RestartAudioFiles::write(true, folder / "cancelled.json");
    } catch (const std::system_error& error) {
        recordFailure(error.code().value(), Stage::rollback, folder);
        return finish();
    }
    resuming_ = true;
    killpoint::reach(killpoint::safetyDuringRollback);
    const RestartAudioControl::SnapshotReader reader = audio_->restartAudioSnapshotReader();
    const std::optional<RestartAudioSnapshot> current = reader ? reader() : std::nullopt;
    if (!current) {
        resuming_ = false;
        recordFailure(RestartAudioSafetyError::code, Stage::rollback, folder);
        return finish();
    }
    const RestartAudioSnapshot recovery = RestartAudioSafetyPolicy::recoverySnapshot(*original, *current, false);
    // The third argument is true for a rollback and false for a takeover. Here too "active.json"
    // is removed only after the resume succeeded.
    audio_->resumeProtectedAudio(recovery, *token, true,
                                 lifetime_.guard([this, folder, finish](std::exception_ptr error) {
                                     int code = 0;
                                     if (error) {
                                         code = errorCode(error);
                                     } else if (const std::error_code removal = removeActive()) {
                                         error = std::make_exception_ptr(std::system_error(removal));
                                         code = removal.value();
                                     }
                                     // Cleared before finish(), so the caller's completion can
                                     // start another step at once.
                                     resuming_ = false;
                                     if (error) recordFailure(code, Stage::rollback, folder);
                                     finish();
                                 }));
}

}  // namespace tessaly
