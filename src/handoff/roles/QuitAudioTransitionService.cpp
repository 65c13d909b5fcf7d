#include "handoff/roles/QuitAudioTransitionService.h"

#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/restart/RestartRelaunchNote.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "handoff/roles/HelperRecords.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "platform/audio/AudioHardware.h"

#include <chrono>

#include <cerrno>
#include <limits>

namespace tessaly {
namespace fs = std::filesystem;

namespace {

constexpr int startupFailed = 2;
using Intent = QuitAudioHandoff::Intent;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

template <typename Value>
void writeIgnoringFailure(const Value& value, const fs::path& file) {
    try {
        RestartAudioFiles::write(value, file);
    } catch (const std::exception&) {
    }
}

}  // namespace

QuitAudioTransitionService::QuitAudioTransitionService(std::string token, Services services)
    : token_(std::move(token)),
      folder_(QuitAudioTransition::folder(token_).value_or(fs::path())),
      services_(std::move(services)) {}

QuitAudioTransitionService::~QuitAudioTransitionService() = default;

bool QuitAudioTransitionService::fileTrue(const char* name) const { return RestartAudioFiles::readTrue(folder_ / name); }

int QuitAudioTransitionService::failStartup(std::exception_ptr error) const {
    HelperRecords::writeError(folder_, "quit_service_failed", error);
    QuitAudioTransition::clearActive(token_);
    return startupFailed;
}

std::vector<ApplicationTapConfiguration> QuitAudioTransitionService::capturedApplications() const {
    std::vector<ApplicationTapConfiguration> applications;
    for (const QuitAudioSnapshot::Application& application : snapshot_->applications) {
        std::vector<std::uint32_t> processes;
        if (application.processes) {
            processes = namedProcesses::find(*application.processes, services_.hardware, services_.processes);
        } else {
            for (std::uint32_t process : application.processObjectIDs) {
                if (services_.hardware.property<std::int32_t>(process, {selector::processPID}).ok()) processes.push_back(process);
            }
        }
        if (processes.empty()) continue;
        std::optional<std::uint32_t> output;
        if (application.outputUID) output = QuitAudioTransition::deviceID(*application.outputUID, services_.hardware);
        applications.push_back({application.bundleID, std::move(processes), application.gain, application.tone, output,
                                application.outputVolume});
    }
    return applications;
}

std::optional<int> QuitAudioTransitionService::start() {
    if (folder_.empty()) return startupFailed;
    snapshot_ = RestartAudioFiles::read<QuitAudioSnapshot>(folder_ / "snapshot.json");
    if (!snapshot_) {
        QuitAudioTransition::clearActive(token_);
        return startupFailed;
    }
    restartPlayback_ = snapshot_->isRestart();
    if (restartPlayback_) services_.watchdog.arm(restartWatchdogSeconds);
    try {
        killpoint::reach(killpoint::serviceBeforeOwner);
        RestartAudioFiles::write(QuitAudioProcessIdentity::current(services_.probe), folder_ / "owner.json");
        RestartAudioFiles::write(2, folder_ / "cleanup-version.json");

        ProcessTapBridgeConfiguration configuration;
        configuration.outputDeviceID = QuitAudioTransition::deviceID(snapshot_->outputUID, services_.hardware);
        configuration.applications = capturedApplications();
        sourceProcessObject_ = QuitAudioTransition::processObject(snapshot_->sourcePID, services_.hardware);
        configuration.bypassedProcessObjectIDs.push_back(sourceProcessObject_);
        const std::vector<std::uint32_t> bypassed =
            snapshot_->bypassedProcesses
                ? namedProcesses::find(*snapshot_->bypassedProcesses, services_.hardware, services_.processes)
                : snapshot_->bypassedProcessObjectIDs;
        configuration.bypassedProcessObjectIDs.insert(configuration.bypassedProcessObjectIDs.end(), bypassed.begin(),
                                                      bypassed.end());
        configuration.mixer.initialVolume = snapshot_->softwareVolume;
        configuration.mixer.fadeInDuration = std::nullopt;
        configuration.mixer.transitionProtectionEnabled = false;
        configuration.mixer.holdInitialOutput = false;
        configuration.mixer.outputProcessing = snapshot_->processing;
        configuration.deferInitialMute = true;
        configuration.captureDeviceID = std::nullopt;
        configuration.includesOtherAudio = true;
        configuration.quitStandby = true;
        configuration.restartPlayback = restartPlayback_;
        bridge_ = services_.makeBridge(std::move(configuration));

        clock_ = QuitAudioTransition::handoff(token_, services_.clock);
        if (TerminalAudioProtection::isAbandoned(folder_) || TerminalAudioProtection::hasCleanupRequest(folder_)) {
            return 0;
        }
        bridge_->armQuitHandoff(clock_);
        bridge_->start();
    } catch (...) {
        return failStartup(std::current_exception());
    }
    killpoint::reach(killpoint::serviceAfterBridgeStart);
    relay_.emplace(token_, *snapshot_,
                   QuitAudioProtectionRelay::Services{services_.clock, services_.probe, services_.launcher,
                                                      services_.hostNow, services_.helperExecutable});
    startTime_ = services_.hostNow();
    return std::nullopt;
}

bool QuitAudioTransitionService::hostAlive() const {
    if (snapshot_->sourceIdentity) return snapshot_->sourceIdentity->isAlive(services_.probe);
    if (snapshot_->sourcePID <= 0) return false;
    const int error = services_.probe.signalZero(snapshot_->sourcePID);
    return error == 0 || error == EPERM;
}

void QuitAudioTransitionService::reportIncomingError(const std::string& stage, std::exception_ptr error) {
    const HelperRecords::ErrorCode code = HelperRecords::describe(error);
    const std::string text = stage + std::to_string(code.code);
    if (lastIncomingError_ == text) return;
    lastIncomingError_ = text;
    try {
        RestartAudioFiles::writeJson(
            OrderedJson{{"stage", stage}, {"code", std::to_string(code.code)}, {"domain", code.domain}},
            folder_ / "incoming-error.json");
    } catch (const std::exception&) {
    }
}

void QuitAudioTransitionService::handleIncoming() {
    const auto incoming = RestartAudioFiles::read<QuitAudioProcessIdentity>(folder_ / "incoming.json");
    if (!incoming || !incoming->isAlive(services_.probe)) return;
    if (incomingSeen_ && incoming->pid == lastIncomingPID_) return;
    std::string stage = "translate_incoming";
    try {
        if (!bridge_->excludesHostBundle()) {
            const std::uint32_t process = QuitAudioTransition::processObject(incoming->pid, services_.hardware);
            stage = "exclude_incoming";
            bridge_->excludeQuitService(process, true, sourceProcessObject_);
        }
    } catch (...) {
        // The pid stays unhandled: the next tick tries again.
        reportIncomingError(stage, std::current_exception());
        return;
    }
    try {
        RestartAudioFiles::write(incoming->pid, folder_ / "incoming-ready.json");
    } catch (...) {
        reportIncomingError(stage, std::current_exception());
    }
    incomingSeen_ = true;
    lastIncomingPID_ = incoming->pid;
    killpoint::reach(killpoint::serviceAfterIncomingReady);
}

bool QuitAudioTransitionService::nobodyToReturnTo() const {
    if (hostAlive()) return false;
    if (clock_->commitTime() == 0) return true;
    // Without an announcement a relaunch may still be on its way, unless the app, which was to
    // relaunch itself, ended before it scheduled that; one that announced itself and ended (also
    // before a pass saw it alive) was the only one.
    if (clock_->returnTime() != 0) return false;
    const auto incoming = RestartAudioFiles::read<QuitAudioProcessIdentity>(folder_ / "incoming.json");
    if (!incoming) return RestartRelaunchNote::relaunchNeverScheduled(folder_);
    return !incoming->isAlive(services_.probe);
}

bool QuitAudioTransitionService::nobodyToBlendInto(bool host, bool hostLetGo) const {
    if (host || clock_->commitTime() == 0 || clock_->returnTime() != 0) return false;
    return restartPlayback_ ? abandoned_ : !hostLetGo;
}

QuitAudioTransitionService::Pass QuitAudioTransitionService::complete() {
    bridge_->stop();
    writeIgnoringFailure(OrderedJson{{"automatic_unmute", true}}, folder_ / "handoff.json");
    writeIgnoringFailure(services_.clock.wallNow(), folder_ / "completed.json");
    QuitAudioTransition::clearActive(token_);
    return exitWith(0);
}

void QuitAudioTransitionService::recordRestartWaitExpired(std::uint64_t now, const char* reason) {
    RestartPlaybackDiagnostics::Failure failure;
    failure.date = services_.clock.wallNow();
    failure.pid = services_.probe.ownPid();
    failure.stage = "service_waiting_for_return";
    failure.reason = reason;
    failure.elapsedSeconds = static_cast<double>(now - startTime_) / 1e9;
    failure.incomingAcknowledged = incomingSeen_;
    RestartPlaybackDiagnostics::record(failure, token_);
    // On disk before the service can end.
    RestartPlaybackDiagnostics::flush();
}

QuitAudioTransitionService::Pass QuitAudioTransitionService::end(bool clearActive) {
    bridge_->stop();
    if (clearActive) QuitAudioTransition::clearActive(token_);
    return exitWith(0);
}

QuitAudioTransitionService::Pass QuitAudioTransitionService::tick(std::uint64_t now) {
    // 1. System termination.
    if (fileTrue("system-termination.json")) {
        services_.watchdog.cancel();
        clock_->request(Intent::systemTermination);
    }

    // 2. Restart playback.
    bool fallbackThisTick = false;
    if (restartPlayback_) {
        if (clock_->intent() == Intent::systemTermination) {
            fallbackThisTick = fallback_;
        } else {
            handleIncoming();
            if (fallback_) {
                fallbackThisTick = true;
            } else if ((now < startTime_ || now - startTime_ < restartWait) && !nobodyToReturnTo()) {
                fallbackThisTick = false;
            } else {
                // Waiting on for an app that cannot come would hold the players for the rest of
                // the wait.
                const bool timedOut = now >= startTime_ && now - startTime_ >= restartWait;
                recordRestartWaitExpired(now, timedOut ? "timeout" : "abandoned");
                if (clock_->commitTime() == 0) return end(true);
                abandoned_ = !timedOut;
                bridge_->beginRestartFallbackFade();
                fallback_ = fallbackThisTick = true;
            }
        }
    }

    // 3. Release and abandonment.
    std::optional<Intent> intent = clock_->intent();
    if (intent != Intent::systemTermination) {
        if (intent == Intent::release || TerminalAudioProtection::isAbandoned(folder_)) return end(false);
    }

    // 4. Host liveness.
    const bool host = hostAlive();
    const bool hostLetGo = fileTrue("host-released.json");
    const bool hostReleased = host ? hostLetGo : true;

    // 5. Requests by file.
    if (fileTrue("system-termination.json")) {
        clock_->request(Intent::systemTermination);
    } else if (fileTrue("protect.json")) {
        clock_->request(Intent::protect);
    }

    // 6. Bridge health.
    const bool pruned = bridge_->pruneDisconnectedQuitRoutes().pruned();
    const bool ready = bridge_->readyForQuitTransition();
    bool notReadyLong = false;
    if (ready) {
        notReadySince_.reset();
    } else {
        if (!notReadySince_) notReadySince_ = now;
        notReadyLong = now >= *notReadySince_ && now - *notReadySince_ >= notReadyLimit;
    }

    // 7. Reasons to protect.
    const bool committed = clock_->commitTime() != 0;
    if (!restartPlayback_ && (pruned || (!committed && !host) || (committed && notReadyLong))) {
        clock_->request(Intent::protect);
    }

    // 8. Abort.
    bool aborted = false;
    if (fileTrue("abort.json")) {
        if (restartPlayback_) return end(true);
        aborted = true;
        if (committed) clock_->request(Intent::protect);
    }

    // 9. A dead host's protection is dropped.
    intent = clock_->intent();
    if ((intent == Intent::protect || !intent) && !host) {
        // The players go back first: the cleanup may take a second, and nobody is left to hear
        // through this bridge. A system termination keeps them for its guardian.
        const bool givenBack = !fileTrue("system-termination.json");
        if (givenBack) bridge_->stop();
        const std::shared_ptr<TerminalAudioProtection::CleanupGate> gate = services_.protection.makeGate();
        services_.protection.abandonBlocking(*gate, false);
        if (fileTrue("system-termination.json")) {
            clock_->request(Intent::systemTermination);
            return {Pass::Kind::again};
        }
        if (!givenBack) bridge_->stop();
        return exitWith(0);
    }

    // 10. Protection.
    if (intent != Intent::none) {
        if (!relay_->ensureProtected()) return {};
        killpoint::reach(killpoint::serviceAfterGuardianLaunch);
        bridge_->stop();
        writeIgnoringFailure(relay_->protectionToken(), folder_ / "protected.json");
        QuitAudioTransition::clearActive(token_);
        return exitWith(0);
    }

    // 11. Normal work.
    if (aborted) return end(true);
    const std::uint64_t lead = bridge_->quitOutputLead();
    if (ready) {
        writeIgnoringFailure(lead, folder_ / "output-lead.json");
        writeIgnoringFailure(RestartAudioFiles::Heartbeat{services_.probe.ownPid(), services_.clock.wallNow(), 2},
                             folder_ / "heartbeat.json");
        if (!committed) killpoint::reach(killpoint::serviceStandby);
    }
    // The app is gone with nothing to take its place: its blend would only hold the players back
    // from their own outputs, so they go back there now, none of them louder than its own level.
    if (nobodyToBlendInto(host, hostLetGo)) return complete();
    const std::uint64_t returnTime = clock_->returnTime();
    if (returnTime != 0 && now > saturatingAdd(saturatingAdd(returnTime, lead), returnMargin)) {
        bridge_->stop();
        writeIgnoringFailure(true, folder_ / "returned.json");
        QuitAudioTransition::clearActive(token_);
        return exitWith(0);
    }
    const std::uint64_t commitTime = clock_->commitTime();
    if (!startedAt_) {
        if (commitTime != 0) killpoint::reach(killpoint::serviceAfterCommit);
        if (commitTime != 0 && bridge_->quitHandoffRendered() && now >= saturatingAdd(commitTime, startMargin)) {
            startedAt_ = services_.clock.wallNow();
        }
    } else {
        killpoint::reach(killpoint::serviceMidFade);
        const bool blocked = host && !hostReleased && !fallbackThisTick;
        if (returnTime == 0 && clock_->intent() == Intent::none && !blocked && ready &&
            bridge_->quitTransitionFinished()) {
            if (bridge_->isQuitStandby() && bridge_->quitTransitionFinished()) return complete();
            clock_->request(Intent::protect);
        }
    }
    if (startedAt_) writeIgnoringFailure(*startedAt_, folder_ / "started.json");
    return {};
}

}  // namespace tessaly
