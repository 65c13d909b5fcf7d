// Outputs that go away, temporary outputs and outputs that arrive: the three handlers the device
// refresh runs before it sets up the default output.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputDisconnectBehavior.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"

#include <algorithm>

namespace tessaly {

namespace OutputDisconnectBehaviors {
OutputDisconnectBehavior current(const SettingsStore& defaults) {
    if (auto stored = readOptional(defaults, keys::outputDisconnectBehavior)) {
        if (auto behavior = rawValues.fromRawValue(*stored)) return *behavior;
    }
    return OutputDisconnectBehavior::wait;
}
}  // namespace OutputDisconnectBehaviors

bool AudioDeviceController::handleDisconnectedOutput(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    if (outputLoss_.softwareRouteSuspended()) return false;
    const std::optional<std::string>& systemUID = system.uid;

    if (!outputLoss_.lostOutputUID()) {
        if (!hasConfiguredDevice_ || !outputState_.currentDeviceUID() || outputState_.listedOutput(*outputState_.currentDeviceUID())) return false;
        // A sound server whose session manager picks the next output a moment after the loss
        // (PipeWire's) has none in between: the loss is judged once it has chosen, as the system's
        // fallback, or the user's later move to a third output could not end the wait.
        if (!systemUID && !outputState_.outputDevices().empty()) return false;
        services_.routeLog.record({.phase = "device_disconnected",
                                   .source = "disconnect_recovery",
                                   .operation = uuid::makeV4(),
                                   .before = OutputRouteDiagnostics::Device{outputState_.deviceID(), outputState_.currentDeviceUID(), outputState_.deviceName()},
                                   .actual = system.routeDevice()});
        const bool lost = outputLoss_.begin(*outputState_.currentDeviceUID(), systemUID);
        bridge_.cancelRecovery(true);
        if (!lost) return false;
    }
    const std::string lost = *outputLoss_.lostOutputUID();

    if (outputLoss_.userMovedOn(systemUID, [this](const std::string& uid) { return outputState_.listedOutput(uid) != nullptr; })) {
        outputLoss_.clear(false, false);
        return false;
    }

    const AudioOutputDeviceInfo* returned = outputState_.listedOutput(lost);
    std::optional<AudioOutputDeviceInfo> candidate;
    if (returned && returned->id != 0) {
        candidate = *returned;
    } else {
        switch (OutputDisconnectBehaviors::current(settings_)) {
        case OutputDisconnectBehavior::wait: break;
        case OutputDisconnectBehavior::builtIn: candidate = effectiveDefaultOutput(); break;
        case OutputDisconnectBehavior::previous: {
            const std::string previous = read(settings_, keys::historyPreviousUID);
            if (const AudioOutputDeviceInfo* found = outputState_.listedOutput(previous); found && previous != lost) candidate = *found;
            break;
        }
        }
    }
    const AudioOutputDeviceInfo* target = candidate && candidate->id != 0 ? outputState_.listedOutput(candidate->id) : nullptr;

    if (target && outputLoss_.routesTo(target->id) && !outputLoss_.disconnectSilencer().isActive()) {
        const auto bridge = processTapBackend_.running();
        if (bridge && bridge->health == ProcessTapHealthStatus::healthy) {
            outputLoss_.showFallback(target->name);
            bridge_.updateDiagnostics();
            return false;
        }
    }
    if (outputLoss_.routeStarting()) return true;

    // Silence everything first. A tap that cannot be made still leaves the engine's master at 0:
    // whatever the engine captured must not reach the output the system fell back to.
    // With a write queue it is made there, ahead of the switch below, and a refusal comes back later.
    const std::optional<std::string> silencerError = outputLoss_.silence([this](const std::string& why) {
        publish(errorMessage_, std::optional<std::string>(why), &AudioDeviceController::errorMessageChanged);
        bridge_.updateDiagnostics();
    });
    processTapBackend_.setVolume(0, std::nullopt);
    outputLoss_.showAwaiting();
    if (silencerError) {
        publish(errorMessage_, silencerError, &AudioDeviceController::errorMessageChanged);
        bridge_.updateDiagnostics();
        return true;
    }

    if (!target) {
        bridge_.cancelRecovery(true);
        outputLoss_.forgetRoute();
        bridge_.updateDiagnostics();
        return true;
    }
    if (outputLoss_.routesTo(target->id) && (bridge_.recoveryPending() || bridge_.lastError())) return true;

    // As any output switch, on the write queue (after the silencer's tap); the passes meanwhile
    // wait for its answer.
    if (outputSwitch_.isUnderWay()) return true;
    const AudioOutputDeviceInfo route = *target;
    outputSwitch_.writeDefaultOutput(route.id, "handleDisconnectedOutput()", [this, route](AudioStatus status) {
        // The loss may have ended meanwhile (the output came back, the user moved on): the system
        // reports the switch as any other, and the next pass judges it.
        if (!outputLoss_.lostOutputUID() || outputState_.listedOutput(route.id) == nullptr) return;
        finishDisconnectSwitch(route, status);
    });
    return true;
}

void AudioDeviceController::finishDisconnectSwitch(const AudioOutputDeviceInfo& route, AudioStatus status) {
    if (status != status::ok) {
        publish(errorMessage_,
                std::optional<std::string>(L10n::formatted("切换到“%@”失败（声音服务器错误 %d）", {route.name, std::int64_t{status}})),
                &AudioDeviceController::errorMessageChanged);
        return;
    }
    // Recorded only once the system is on it: a substitute noted before a failed switch would
    // make the next pass take the unchanged system output for the user's own choice, end the
    // disconnect and play there unsilenced.
    outputLoss_.useFallback(route.uid);
    services_.routeLog.write(hardware_, selector::defaultSystemOutputDevice, route.id, "handleDisconnectedOutput()");

    bridge_.cancelRecovery(true);
    outputState_.setDeviceID(route.id);
    outputState_.setDeviceName(route.name);
    outputState_.setCurrentDeviceUID(route.uid);
    liveDeviceSettings_.followCurrentOutput();
    masterVolume_.adoptControls(route.id);
    outputState_.setSupportsNativeVolume(masterVolume_.hasNativeVolume());
    outputState_.setSupportsSoftwareVolume(!masterVolume_.hasNativeVolume());

    const float initial = bridge_.protectedInitialVolume(route.id, true, !outputState_.supportsNativeVolume());
    if (!outputState_.supportsNativeVolume()) {
        masterVolume_.publishVolume(initial);
    } else if (!soundOptions_.deviceSwitchProtectionEnabled()) {
        // With the protection the start holds the output, writes the level and fades in.
        masterVolume_.writeNativeVolume(std::clamp(initial, 0.0f, masterVolume_.maximumAllowedVolume()));
    }
    outputLoss_.startRoute(route.id, route.uid);
    bridge_.start(route.id, initial, false, true);
}

bool AudioDeviceController::restoreDisconnectedOutputIntent(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    const std::vector<AudioOutputDeviceInfo>& outputs = outputState_.outputDevices();
    const std::optional<std::uint32_t>& systemOutput = system.id;
    const std::optional<std::string>& systemUID = system.uid;
    if (!systemUID) {
        outputLoss_.systemHasNoOutput();
        return false;
    }
    const std::optional<AudioOutputDeviceInfo> effective = effectiveDefaultOutput();
    const AudioOutputDeviceInfo* builtIn = outputState_.listedBuiltInOutput();
    std::set<std::string> available;
    for (const AudioOutputDeviceInfo& device : outputs) available.insert(device.uid);
    OutputLoss::SystemOutput reading{.id = systemOutput,
                                     .uid = *systemUID,
                                     .effectiveUID = effective ? std::optional(effective->uid) : std::nullopt,
                                     .builtInUID = builtIn ? std::optional(builtIn->uid) : std::nullopt,
                                     .available = std::move(available)};

    if (const AudioOutputDeviceInfo* listed = outputState_.listedOutput(*systemUID)) {
        reading.temporary = listed->isSoftwareOutput;
    } else {
        const AudioResult<std::uint32_t> transportType = hardware_.property<std::uint32_t>(*systemOutput, {selector::transportType});
        reading.temporary = *systemUID == TemporaryOutputRoutePolicy::remoteDesktopOutputUID ||
                            (transportType.ok() && (transportType.value == transport::virtualDevice || transportType.value == transport::aggregate));
    }
    if (!outputLoss_.followSystemOutput(reading)) return false;
    outputArrivalCoordinator_ = OutputArrivalCoordinator{};
    return true;
}

bool AudioDeviceController::applyAutomaticDeviceSwitchIfNeeded(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    std::set<std::string> listed;
    for (const AudioOutputDeviceInfo& device : outputState_.outputDevices()) listed.insert(device.uid);
    const std::optional<std::string>& systemUID = system.uid;
    const bool blocked = outputLoss_.blocksAutomaticSwitch() || (outputState_.currentDeviceUID() && !listed.contains(*outputState_.currentDeviceUID()));
    const bool busy = outputSwitch_.pendingBluetoothOutputSwitch() || isPerformingAutomaticSwitch_ || outputSwitch_.isUnderWay();
    const AudioOutputDeviceInfo* current = outputState_.listedOutput(outputState_.deviceID());
    const double now = toSeconds(services_.scheduler.now().time_since_epoch());

    const std::optional<std::set<std::string>> previous = std::exchange(outputArrivalCoordinator_.observed, listed);
    if (!previous) return false;
    if (outputSwitch_.pendingBluetoothOutputSwitch() || blocked) {
        outputArrivalCoordinator_.pending.reset();
        return false;
    }
    std::set<std::string> added;
    std::set_difference(listed.begin(), listed.end(), previous->begin(), previous->end(), std::inserter(added, added.end()));
    if (!added.empty()) {
        std::optional<std::string> target;
        switch (outputPreferences_.outputArrivalBehavior()) {
        case OutputArrivalBehavior::newDevice:
            target = systemUID && added.contains(*systemUID) ? *systemUID : *added.begin();
            break;
        case OutputArrivalBehavior::defaultDevice:
            if (const std::optional<AudioOutputDeviceInfo> effective = effectiveDefaultOutput()) target = effective->uid;
            break;
        case OutputArrivalBehavior::currentDevice:
            if (current) target = current->uid;
            break;
        }
        if (!target) {
            outputArrivalCoordinator_.pending.reset();
            return false;
        }
        outputArrivalCoordinator_.pending =
            OutputArrivalCoordinator::Pending{*target, added, now + OutputArrivalCoordinator::pendingLifetimeSeconds};
    } else if (!outputArrivalCoordinator_.pending) {
        return false;
    }

    const OutputArrivalCoordinator::Pending pending = *outputArrivalCoordinator_.pending;
    if (now >= pending.expires || !listed.contains(pending.target)) {
        outputArrivalCoordinator_.pending.reset();
        return false;
    }
    // Something else was chosen meanwhile.
    if (systemUID && *systemUID != pending.target && !(current && *systemUID == current->uid) && !pending.added.contains(*systemUID)) {
        outputArrivalCoordinator_.pending.reset();
        return false;
    }
    if (busy || pending.target == suppressedAutomaticOutputUID_) return false;
    const AudioOutputDeviceInfo* target = outputState_.listedOutput(pending.target);
    if (!target || systemUID == pending.target) return false;

    const AudioOutputDeviceInfo selected = *target;
    isPerformingAutomaticSwitch_ = true;
    outputSwitch_.selectOutputDevice(selected, false, "automatic_device_arrival");
    isPerformingAutomaticSwitch_ = false;
    return true;
}

}  // namespace tessaly
