/*
 * Keeps the state of a lost output from the moment it goes until it plays again or the wait is
 * dropped. begin() opens the wait, startRoute() and takeRouteStarted() follow the fallback's
 * bridge, and routePlaying() or clear() can close it. followSystemOutput() takes the system output
 * of a pass and suspends, resumes or drops the wait. The lost output is held twice, in
 * lostOutputUID_ for this run and in recovery_.state, and a change made here to that state needs a
 * save() to outlast a restart.
 */
#include "controller/outputs/OutputLoss.h"

#include "foundation/Log.h"
#include "foundation/l10n/L10n.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"
#include "platform/audio/AudioStatusError.h"

namespace tessaly {

OutputLoss::OutputLoss(Services services)
    : services_(std::move(services)),
      recovery_(services_.settings),
      disconnectSilencer_(services_.hardware, services_.diagnostics, services_.silencerCalls, &services_.mainThread),
      restartFailureSilencer_(services_.hardware, services_.diagnostics) {}

bool OutputLoss::begin(const std::string& currentUID, const std::optional<std::string>& systemUID) {
    systemUIDAtLoss_ = systemUID;
    recovery_.begin(currentUID, systemUIDAtLoss_);
    // When recovery opens no state, lostOutputUID_ stays as it was, so a caller with no loss
    // pending gets false.
    if (recovery_.state) lostOutputUID_ = recovery_.state->originalUID;
    routeID_.reset();
    return lostOutputUID_.has_value();
}

bool OutputLoss::userMovedOn(const std::optional<std::string>& systemUID,
                             const std::function<bool(const std::string&)>& listed) const {
    // With A lost while the system was on B, a system now on C counts as a move only if B is still
    // listed; if B vanished too, the system had to leave it. A missing UID on either side proves
    // nothing and gives false.
    return systemUID && systemUIDAtLoss_ && lostOutputUID_ && *systemUID != *systemUIDAtLoss_ &&
           *systemUID != *lostOutputUID_ && listed(*systemUIDAtLoss_);
}

std::optional<std::string> OutputLoss::silence(OutputDisconnectSilencer::Refused refused) {
    try {
        disconnectSilencer_.start(std::move(refused));
    } catch (const AudioStatusError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

void OutputLoss::showAwaiting() { fallbackStatus_ = L10n::text("等待音频设备"); }

void OutputLoss::showFallback(const std::string& name) {
    fallbackStatus_ = L10n::formatted("原设备未连接，正在使用 %@", {name});
}

void OutputLoss::startRoute(std::uint32_t output, const std::string& uid) {
    routeID_ = output;
    // The fallback becomes the reference for userMovedOn(); with the UID from the moment of loss
    // kept, the program's own switch would look like the user's.
    systemUIDAtLoss_ = uid;
    routeStarting_ = true;
}

bool OutputLoss::takeRouteStarted(std::uint32_t output) {
    if (!lostOutputUID_ || routeID_ != output || !routeStarting_) return false;
    routeStarting_ = false;
    return true;
}

void OutputLoss::routePlaying(const std::optional<std::string>& uid) {
    if (disconnectSilencer_.isActive()) disconnectSilencer_.stop();
    if (uid == lostOutputUID_) clear(false, false);
}

void OutputLoss::releaseSilence() {
    silenceHandoff_.outputID.reset();
    if (disconnectSilencer_.isActive()) disconnectSilencer_.stop();
}

bool OutputLoss::admitsRetryOn(std::uint32_t output) {
    // While a temporary output plays, the route is not compared, so a retry passes on whichever
    // output it names.
    if (lostOutputUID_ && !softwareRouteSuspended_) {
        if (routeID_ != output) return false;
        routeStarting_ = true;
    }
    return true;
}

// Leaves fallbackStatus_ and softwareRouteSuspended_ untouched.
void OutputLoss::clear(bool preservingRecovery, bool preservingSilence) {
    if (!preservingRecovery) {
        recovery_.state.reset();
        recovery_.save();
    }
    lostOutputUID_.reset();
    routeID_.reset();
    routeStarting_ = false;
    systemUIDAtLoss_.reset();
    if (!preservingSilence) {
        if (disconnectSilencer_.isActive()) disconnectSilencer_.stop();
        silenceHandoff_.outputID.reset();
    }
}

bool OutputLoss::followSystemOutput(const SystemOutput& system) {
    const std::optional<std::string> systemUID = system.uid;
    const std::optional<std::string> softwareUIDAtStart = recovery_.state ? recovery_.state->softwareUID : std::nullopt;

    if (system.temporary) {
        if (!recovery_.state) {
            if (std::optional<std::string> restoration = TemporaryOutputRoutePolicy::restorationUID(services_.settings)) {
                recovery_.state = OutputReconnectRecovery::State{*restoration, system.effectiveUID, std::nullopt};
            }
        }
        if (recovery_.state && recovery_.state->softwareUID != systemUID) {
            recovery_.state->softwareUID = systemUID;
            if (!recovery_.state->fallbackUID) recovery_.state->fallbackUID = system.effectiveUID;
            recovery_.save();
        }
        softwareRouteSuspended_ = true;
        silenceHandoff_.outputID = disconnectSilencer_.isActive() ? system.id : std::nullopt;
        // Two empty optionals compare equal, so the id is tested for presence first.
        if (system.id && silenceHandoff_.outputID == system.id && system.bridgePlays) {
            silenceHandoff_.outputID.reset();
            disconnectSilencer_.stop();
        }
        return false;
    }

    if (softwareUIDAtStart) {
        OutputReconnectRecovery::State& intent = *recovery_.state;
        // Coming back from a temporary output with original A and fallback B, a system on A, B or
        // the built-in output carries the wait on; on some other D it counts as settled there, and
        // the loss is dropped.
        const bool known = system.uid == intent.originalUID || systemUID == intent.fallbackUID ||
                           (system.builtInUID && system.uid == *system.builtInUID);
        if (!known) {
            recovery_.state.reset();
            recovery_.save();
            return dropLoss(system);
        }
        intent.softwareUID.reset();
        intent.fallbackUID = systemUID;
        const std::string original = intent.originalUID;
        recovery_.save();
        return resumeTo(original, system, true);
    }

    const bool hadIntent = recovery_.state.has_value();
    // The engine's form takes no virtual output: no caller here has one to pass.
    if (const std::optional<std::string> resumed = recovery_.resume(systemUID, system.available)) {
        return resumeTo(*resumed, system, false);
    }
    // A state that was there before resume() and is gone after it ends the loss just as an unknown
    // output does above.
    if (hadIntent && !recovery_.state) return dropLoss(system);
    softwareRouteSuspended_ = false;
    return false;
}

bool OutputLoss::dropLoss(const SystemOutput& system) {
    softwareRouteSuspended_ = false;
    // Read before clear(): a running silencer is kept and handed over on the system's output, so
    // it does not let go before a bridge plays there.
    const bool silenced = disconnectSilencer_.isActive();
    clear(false, silenced);
    silenceHandoff_.outputID = silenced ? system.id : std::nullopt;
    return true;
}

bool OutputLoss::resumeTo(const std::string& uid, const SystemOutput& system, bool fromSoftwareOutput) {
    softwareRouteSuspended_ = false;
    if (fromSoftwareOutput) {
        routeStarting_ = false;
        routeID_.reset();
        systemUIDAtLoss_ = system.uid;
        silenceHandoff_.outputID.reset();
    }
    // Already set when the loss is still being followed in this run; empty when only recovery_
    // knows the output, as after a restart.
    if (!lostOutputUID_) {
        lostOutputUID_ = uid;
        systemUIDAtLoss_ = system.uid;
        services_.logger.notice("Resuming disconnected output recovery: " + uid);
    }
    return false;
}

}  // namespace tessaly
