/*
 * Decides at launch what becomes of a quit transition that is still recorded as active.
 * waitForPreviousTransition reads the active token and offers it to adopt, which stores a playback
 * session if the snapshot is another process's restart; on false it polls until the service has
 * ended or the limit passes. outgoingToken makes the opposite test on the same snapshot, accepting
 * only a restart that this process itself began. Failed adoptions and timeouts are both recorded
 * before the protection is abandoned.
 */
#include "handoff/roles/RestartPlaybackAdoption.h"

#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/HelperRecords.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <chrono>

namespace tessaly::RestartPlaybackAdoption {
namespace fs = std::filesystem;

namespace {

// Compared with >, so exactly 2,000,000,000 ns already counts as expired. With ideal 50 ms sleeps,
// the look at 1.95 s still waits and the one at 2.0 s gives up.
constexpr std::uint64_t previousTransitionLimit = 1'999'999'999;
constexpr auto previousTransitionPoll = std::chrono::milliseconds(50);
constexpr double abandonSeconds = 0.2;

std::optional<QuitAudioSnapshot> snapshotOf(const std::string& token) {
    const std::optional<fs::path> transition = QuitAudioTransition::folder(token);
    if (!transition) return std::nullopt;
    return RestartAudioFiles::read<QuitAudioSnapshot>(*transition / "snapshot.json");
}

void abandonWithinBound(const TerminalAudioProtection& protection) {
    protection.abandonWithBoundedWait(abandonSeconds);
}

}  // namespace

std::optional<std::string> outgoingToken(const ProcessIdentityProbe& probe) {
    const std::optional<std::string> token = QuitAudioTransition::active();
    if (!token) return std::nullopt;
    const std::optional<QuitAudioSnapshot> snapshot = snapshotOf(*token);
    if (!snapshot || !snapshot->isRestart() || snapshot->sourcePID != probe.ownPid()) return std::nullopt;
    return token;
}

bool adopt(const std::string& token, const Services& services) {
    std::optional<QuitAudioSnapshot> snapshot = snapshotOf(token);
    // The pid test keeps a process from adopting a restart that it wrote itself.
    if (!snapshot || !snapshot->isRestart() || snapshot->sourcePID == services.probe.ownPid()) return false;
    const MonotonicTime start = services.clock.now();
    // Dereferenced unchecked because snapshotOf has just found a folder for the same token.
    const fs::path transition = *QuitAudioTransition::folder(token);
    // Updated before each step, so that the handler can record which one threw.
    std::string stage = "adopt_service_ready";
    try {
        if (!QuitAudioTransition::ready(token, services.clock, services.probe)) throw QuitAudioTransitionError::failure();
        stage = "adopt_handoff_clock";
        std::shared_ptr<QuitAudioHandoff> clock = QuitAudioTransition::handoff(token, services.clock);
        // Only a committed switch with no intent and no return time can be taken over; a commit
        // time of 0, for example, ends in the handler as "adopt_handoff_clock".
        if (clock->intent() != QuitAudioHandoff::Intent::none || clock->returnTime() != 0 || clock->commitTime() == 0) {
            throw QuitAudioTransitionError::failure();
        }
        stage = "adopt_service_process";
        const std::uint32_t process = QuitAudioTransition::serviceProcess(token, services.hardware, services.clock,
                                                                          services.probe);
        stage = "adopt_register_incoming";
        // Written only after every check has passed and before the session is stored, so a failed
        // check announces no incoming process and a failed write leaves no session behind.
        RestartAudioFiles::write(QuitAudioProcessIdentity::current(services.probe), transition / "incoming.json");
        services.sessions.store(
            std::make_shared<const RestartPlaybackSession>(token, std::move(*snapshot), std::move(clock), process));
        killpoint::reach(killpoint::relaunchAfterAdoption);
        return true;
    } catch (...) {
        const HelperRecords::ErrorCode code = HelperRecords::describe(std::current_exception());
        RestartPlaybackDiagnostics::Failure failure;
        failure.date = services.clock.wallNow();
        failure.pid = services.probe.ownPid();
        failure.stage = stage;
        failure.reason = "error";
        failure.elapsedSeconds = toSeconds(services.clock.now() - start);
        failure.errorDomain = code.domain;
        failure.errorCode = code.code;
        RestartPlaybackDiagnostics::record(failure, token);
        abandonWithinBound(services.protection);
        // Still true, so that waitForPreviousTransition neither polls for this service nor clears
        // its active record.
        return true;
    }
}

void waitForPreviousTransition(const Services& services) {
    const std::optional<std::string> token = QuitAudioTransition::active();
    if (!token) return;
    if (adopt(*token, services)) return;
    const std::uint64_t start = services.hostNow();
    while (QuitAudioTransition::alive(*token, services.probe)) {
        const std::uint64_t now = services.hostNow();
        // The subtraction is unsigned: a reading earlier than start would wrap to a huge value and
        // look like a timeout, so it counts as 0.
        const std::uint64_t elapsed = now >= start ? now - start : 0;
        if (elapsed > previousTransitionLimit) {
            RestartPlaybackDiagnostics::Failure failure;
            failure.date = services.clock.wallNow();
            failure.pid = services.probe.ownPid();
            failure.stage = "waiting_previous_transition";
            failure.reason = "timeout";
            failure.elapsedSeconds = static_cast<double>(elapsed) / 1e9;
            RestartPlaybackDiagnostics::record(failure, *token);
            abandonWithinBound(services.protection);
            // Leaves without clearing the active record, since the service was still alive at the
            // last look.
            return;
        }
        services.sleep(previousTransitionPoll);
    }
    // Reached only once the service is no longer alive, at once if it had already ended before the
    // first look.
    QuitAudioTransition::clearActive(*token);
}

}  // namespace tessaly::RestartPlaybackAdoption
