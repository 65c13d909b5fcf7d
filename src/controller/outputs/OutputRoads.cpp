// Outputs that go away, temporary outputs and outputs that arrive: the roads the device refresh
// takes before it sets up the default output.

#include "controller/outputs/OutputRoads.h"

#include "controller/SettingsKeys.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "controller/bridge/EngineBridge.h"
#include "controller/components/memory/LiveDeviceSettings.h"
#include "controller/components/outputs/MasterVolume.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/outputs/OutputSwitch.h"
#include "controller/components/sound/SoundOptions.h"
#include "controller/outputs/OutputDisconnectBehavior.h"
#include "controller/outputs/OutputLoss.h"
#include "engine/backend/ProcessTapAudioBackend.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "model/routing/TemporaryOutputRoutePolicy.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace tessaly {

namespace OutputDisconnectBehaviors {
OutputDisconnectBehavior current(const SettingsStore& defaults) {
    if (auto stored = readOptional(defaults, keys::outputDisconnectBehavior)) {
        if (auto behavior = rawValues.fromRawValue(*stored)) return *behavior;
    }
    return OutputDisconnectBehavior::wait;
}
}  // namespace OutputDisconnectBehaviors

OutputRoads::OutputRoads(Services services) : services_(std::move(services)) {
    QObject::connect(&services_.outputSwitch, &OutputSwitch::userChoseOutput, &subscriptions_, [this] { userChoseOutput(); });
    // A new choice of where automatic switching goes drops a switch waiting on the old one.
    QObject::connect(&services_.preferences, &OutputPreferences::automaticSwitchChoiceChanging, &subscriptions_,
                     [this] { arrivals_.pending.reset(); });
    QObject::connect(&services_.bluetooth, &BluetoothAudioController::disconnecting, &subscriptions_,
                     [this](const std::string& address) { suppressAutomaticReconnect(address); });
}

// The order matters: the migration may set the preferred output that the later steps read, and the
// recovery state must match the system output before a loss is judged. A dropped loss ends the
// work here with false, as the system has settled on another output. An automatic switch leaves
// handleDisconnectedOutput() out for this pass.
bool OutputRoads::follow(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    migrateDefaultOutputSelection();
    if (restoreDisconnectedOutputIntent(system)) return false;
    return applyAutomaticDeviceSwitchIfNeeded(system) || handleDisconnectedOutput(system);
}

void OutputRoads::forgetUnlistedSuppression() {
    // The suppression lasts as long as the output stays in the list. Once a pass finds it gone,
    // its next arrival may switch to it again.
    if (suppressedAutomaticOutputUID_ && !services_.outputs.listedOutput(*suppressedAutomaticOutputUID_)) {
        suppressedAutomaticOutputUID_.reset();
    }
}

void OutputRoads::userChoseOutput() {
    arrivals_.pending.reset();
    services_.outputLoss.clear(false, false);
    suppressedAutomaticOutputUID_.reset();
}

void OutputRoads::suppressAutomaticReconnect(const std::string& address) {
    const std::optional<std::string>& preferred = services_.preferences.preferredOutputDeviceUID();
    if (!preferred) return;
    // Kept as the preferred UID, not the address, because applyAutomaticDeviceSwitchIfNeeded()
    // compares it with a target's UID.
    if (OutputDeviceCatalogue::suppressesAutomaticReconnect(*preferred, address)) suppressedAutomaticOutputUID_ = preferred;
}

// Gives settings that stored "builtIn" without a preferred output the built-in device as the
// preferred one, once.
void OutputRoads::migrateDefaultOutputSelection() {
    const std::vector<AudioOutputDeviceInfo>& outputs = services_.outputs.outputDevices();
    // An empty list leaves the migration open: no built-in device could be found in it, and the
    // flag would close the chance for good.
    if (read(services_.settings, keys::defaultOutputSelectionMigrated) || outputs.empty()) return;
    if (!services_.preferences.preferredOutputDeviceUID() &&
        readOptional(services_.settings, keys::outputDisconnectBehavior) == std::string("builtIn")) {
        const auto builtIn = std::find_if(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& device) {
            const AudioResult<std::uint32_t> transport = services_.hardware.property<std::uint32_t>(device.id, {selector::transportType});
            return transport.ok() && transport.value == transport::builtIn;
        });
        if (builtIn != outputs.end()) {
            services_.preferences.adoptMigratedPreferredOutput(builtIn->uid);
        }
    }
    // Set even when nothing was adopted, so that a choice of `builtIn` made later is not turned
    // into a preferred output.
    write(services_.settings, keys::defaultOutputSelectionMigrated, true);
}

// The preferred output counts only while it is listed. Returned as a copy, so a later list refresh
// does not touch it.
std::optional<AudioOutputDeviceInfo> OutputRoads::effectiveDefaultOutput() const {
    if (const std::optional<std::string>& uid = services_.preferences.preferredOutputDeviceUID()) {
        if (const AudioOutputDeviceInfo* preferred = services_.outputs.listedOutput(*uid)) return *preferred;
    }
    if (const AudioOutputDeviceInfo* builtIn = services_.outputs.listedBuiltInOutput()) return *builtIn;
    return std::nullopt;
}

// Drives a loss pass by pass: detect it, pick a target, silence everything, switch the system,
// then wait for the bridge. False means there is no loss to handle now or the fallback already
// plays.
bool OutputRoads::handleDisconnectedOutput(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    OutputState& outputs = services_.outputs;
    OutputLoss& loss = services_.outputLoss;
    if (loss.softwareRouteSuspended()) return false;
    const std::optional<std::string>& systemUID = system.uid;

    if (!loss.lostOutputUID()) {
        if (!services_.hasConfiguredDevice() || !outputs.currentDeviceUID() || outputs.listedOutput(*outputs.currentDeviceUID())) return false;
        // A sound server whose session manager picks the next output a moment after the loss
        // (PipeWire's) has none in between: the loss is judged once it has chosen, as the system's
        // fallback, or the user's later move to a third output could not end the wait.
        if (!systemUID && !outputs.outputDevices().empty()) return false;
        services_.routeLog.record({.phase = "device_disconnected",
                                   .source = "disconnect_recovery",
                                   .operation = uuid::makeV4(),
                                   .before = OutputRouteDiagnostics::Device{outputs.deviceID(), outputs.currentDeviceUID(), outputs.deviceName()},
                                   .actual = system.routeDevice()});
        const bool lost = loss.begin(*outputs.currentDeviceUID(), systemUID);
        services_.bridge.cancelRecovery(true);
        if (!lost) return false;
    }
    const std::string lost = *loss.lostOutputUID();

    if (loss.userMovedOn(systemUID, [&outputs](const std::string& uid) { return outputs.listedOutput(uid) != nullptr; })) {
        loss.clear(false, false);
        return false;
    }

    const AudioOutputDeviceInfo* returned = outputs.listedOutput(lost);
    std::optional<AudioOutputDeviceInfo> candidate;
    // The lost output itself comes before the chosen behaviour: once it is listed with a nonzero
    // id, it is the target even under `wait`.
    if (returned && returned->id != 0) {
        candidate = *returned;
    } else {
        switch (OutputDisconnectBehaviors::current(services_.settings)) {
        case OutputDisconnectBehavior::wait: break;
        case OutputDisconnectBehavior::builtIn: candidate = effectiveDefaultOutput(); break;
        case OutputDisconnectBehavior::previous: {
            const std::string previous = read(services_.settings, keys::historyPreviousUID);
            // The lost output is no fallback for itself. When the previous output is not listed,
            // the candidate stays empty and the wait goes on in silence.
            if (const AudioOutputDeviceInfo* found = outputs.listedOutput(previous); found && previous != lost) candidate = *found;
            break;
        }
        }
    }
    const AudioOutputDeviceInfo* target = candidate && candidate->id != 0 ? outputs.listedOutput(candidate->id) : nullptr;

    // The settled state: the route's bridge is healthy and the silencer has let go. The loss stays
    // open, so a later pass still notices the lost output's return.
    if (target && loss.routesTo(target->id) && !loss.disconnectSilencer().isActive() && services_.bridge.isHealthy()) {
        loss.showFallback(target->name);
        services_.bridge.updateDiagnostics();
        return false;
    }
    if (loss.routeStarting()) return true;

    // Silence everything first. A tap that cannot be made still leaves the engine's master at 0:
    // whatever the engine captured must not reach the output the system fell back to.
    // With a write queue it is made there, ahead of the switch below, and a refusal comes back later.
    const std::optional<std::string> silencerError = loss.silence([this](const std::string& why) {
        Q_EMIT errorReported(why);
        services_.bridge.updateDiagnostics();
    });
    services_.backend.setVolume(0, std::nullopt);
    loss.showAwaiting();
    // The system output is not moved in this pass. The loss remains, so a later pass can try the
    // tap again.
    if (silencerError) {
        Q_EMIT errorReported(silencerError);
        services_.bridge.updateDiagnostics();
        return true;
    }

    // With `wait`, or a fallback that is not listed, the outputs stay silent. The route is
    // forgotten so that an output turning up later is not taken for one already switched to.
    if (!target) {
        services_.bridge.cancelRecovery(true);
        loss.forgetRoute();
        services_.bridge.updateDiagnostics();
        return true;
    }
    // The system was already switched to this route and its bridge is waiting to recover or has
    // failed; going on would write the same output again on each pass.
    if (loss.routesTo(target->id) && (services_.bridge.recoveryPending() || services_.bridge.lastError())) return true;

    // As any output switch, on the write queue (after the silencer's tap); the passes meanwhile
    // wait for its answer.
    if (services_.outputSwitch.isUnderWay()) return true;
    // Copied, because the answer can come after the list has been refreshed, when target may no
    // longer point at a device.
    const AudioOutputDeviceInfo route = *target;
    services_.outputSwitch.writeDefaultOutput(route.id, "handleDisconnectedOutput()", lifetime_.guard([this, route](AudioStatus status) {
        // The loss may have ended meanwhile (the output came back, the user moved on): the system
        // reports the switch as any other, and the next pass judges it.
        if (!services_.outputLoss.lostOutputUID() || services_.outputs.listedOutput(route.id) == nullptr) return;
        finishDisconnectSwitch(route, status);
    }));
    return true;
}

void OutputRoads::finishDisconnectSwitch(const AudioOutputDeviceInfo& route, AudioStatus status) {
    OutputState& outputs = services_.outputs;
    OutputLoss& loss = services_.outputLoss;
    // The loss and its silencer stay as they are and the route is not noted, so a later pass can
    // try the switch again.
    if (status != status::ok) {
        Q_EMIT errorReported(L10n::formatted("切换到“%@”失败（声音服务器错误 %d）", {route.name, std::int64_t{status}}));
        return;
    }
    // Recorded only once the system is on it: a substitute noted before a failed switch would
    // make the next pass take the unchanged system output for the user's own choice, end the
    // disconnect and play there unsilenced.
    loss.useFallback(route.uid);
    services_.routeLog.write(services_.hardware, selector::defaultSystemOutputDevice, route.id, "handleDisconnectedOutput()");

    services_.bridge.cancelRecovery(true);
    // The current output must be the new one before followCurrentOutput(), and adoptControls() has
    // to come before hasNativeVolume() is asked, or the volume flags would describe the lost
    // device.
    outputs.setDeviceID(route.id);
    outputs.setDeviceName(route.name);
    outputs.setCurrentDeviceUID(route.uid);
    services_.liveDeviceSettings.followCurrentOutput();
    services_.masterVolume.adoptControls(route.id);
    outputs.setSupportsNativeVolume(services_.masterVolume.hasNativeVolume());
    outputs.setSupportsSoftwareVolume(!services_.masterVolume.hasNativeVolume());

    const float initial = services_.bridge.protectedInitialVolume(route.id, true, !outputs.supportsNativeVolume());
    if (!outputs.supportsNativeVolume()) {
        services_.masterVolume.publishVolume(initial);
    } else if (!services_.soundOptions.deviceSwitchProtectionEnabled()) {
        // With the protection the start holds the output, writes the level and fades in.
        services_.masterVolume.writeNativeVolume(std::clamp(initial, 0.0f, services_.masterVolume.maximumAllowedVolume()));
    }
    // Noted before start(), so that a bridge reporting its start at once is matched by
    // takeRouteStarted(), and userMovedOn() measures from this output.
    loss.startRoute(route.id, route.uid);
    services_.bridge.start(route.id, initial, false, true);
}

bool OutputRoads::restoreDisconnectedOutputIntent(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    const std::vector<AudioOutputDeviceInfo>& outputs = services_.outputs.outputDevices();
    const std::optional<std::uint32_t>& systemOutput = system.id;
    const std::optional<std::string>& systemUID = system.uid;
    if (!systemUID) {
        services_.outputLoss.systemHasNoOutput();
        return false;
    }
    const std::optional<AudioOutputDeviceInfo> effective = effectiveDefaultOutput();
    const AudioOutputDeviceInfo* builtIn = services_.outputs.listedBuiltInOutput();
    std::set<std::string> available;
    for (const AudioOutputDeviceInfo& device : outputs) available.insert(device.uid);
    OutputLoss::SystemOutput reading{.id = systemOutput,
                                     .uid = *systemUID,
                                     .effectiveUID = effective ? std::optional(effective->uid) : std::nullopt,
                                     .builtInUID = builtIn ? std::optional(builtIn->uid) : std::nullopt,
                                     .available = std::move(available),
                                     .bridgePlays = systemOutput && services_.outputLoss.disconnectSilencer().isActive() &&
                                                    services_.bridge.playsOn(*systemOutput)};

    if (const AudioOutputDeviceInfo* listed = services_.outputs.listedOutput(*systemUID)) {
        reading.temporary = listed->isSoftwareOutput;
    } else {
        // The list leaves some devices out, so the hardware is asked. The id is present here
        // because a UID is read only for an existing output. A failed transport read counts as not
        // temporary, except for the remote-desktop UID.
        const AudioResult<std::uint32_t> transportType = services_.hardware.property<std::uint32_t>(*systemOutput, {selector::transportType});
        reading.temporary = *systemUID == TemporaryOutputRoutePolicy::remoteDesktopOutputUID ||
                            (transportType.ok() && (transportType.value == transport::virtualDevice || transportType.value == transport::aggregate));
    }
    if (!services_.outputLoss.followSystemOutput(reading)) return false;
    // Starts observation afresh: the next look at the list only takes it as the baseline, so
    // devices that came during the loss trigger no switch.
    arrivals_ = OutputArrivalCoordinator{};
    return true;
}

// An arrival sets a pending target, which later passes go on trying until it expires or is
// overruled. True means a switch was asked for in this pass.
bool OutputRoads::applyAutomaticDeviceSwitchIfNeeded(const OutputDeviceCatalogue::DefaultOutputReading& system) {
    OutputState& outputs = services_.outputs;
    OutputLoss& loss = services_.outputLoss;
    std::set<std::string> listed;
    for (const AudioOutputDeviceInfo& device : outputs.outputDevices()) listed.insert(device.uid);
    const std::optional<std::string>& systemUID = system.uid;
    // Also blocked when the current output has left the list, even before OutputLoss knows of the
    // loss; that case belongs to handleDisconnectedOutput().
    const bool blocked = loss.blocksAutomaticSwitch() || (outputs.currentDeviceUID() && !listed.contains(*outputs.currentDeviceUID()));
    const bool busy = services_.outputSwitch.pendingBluetoothOutputSwitch() || isPerformingAutomaticSwitch_ || services_.outputSwitch.isUnderWay();
    const AudioOutputDeviceInfo* current = outputs.listedOutput(outputs.deviceID());
    const double now = toSeconds(services_.scheduler.now().time_since_epoch());

    // The new list is stored before any return, so a device that arrived during a block is not
    // taken for new later. Without an earlier list there is nothing to compare, and the pass only
    // observes.
    const std::optional<std::set<std::string>> previous = std::exchange(arrivals_.observed, listed);
    if (!previous) return false;
    if (services_.outputSwitch.pendingBluetoothOutputSwitch() || blocked) {
        arrivals_.pending.reset();
        return false;
    }
    std::set<std::string> added;
    // With {A, B} before and {A, C} now, added is {C}: B's departure does not count. Both sets are
    // sorted, as set_difference needs.
    std::set_difference(listed.begin(), listed.end(), previous->begin(), previous->end(), std::inserter(added, added.end()));
    if (!added.empty()) {
        std::optional<std::string> target;
        switch (services_.preferences.outputArrivalBehavior()) {
        case OutputArrivalBehavior::newDevice:
            // When the system has already moved to one of the new devices, that one is taken;
            // otherwise the first in UID order.
            target = systemUID && added.contains(*systemUID) ? *systemUID : *added.begin();
            break;
        case OutputArrivalBehavior::defaultDevice:
            if (const std::optional<AudioOutputDeviceInfo> effective = effectiveDefaultOutput()) target = effective->uid;
            break;
        case OutputArrivalBehavior::currentDevice:
            // Names the output in use, so a system that jumped to the new device by itself is
            // brought back: with A current and C added, the target is A.
            if (current) target = current->uid;
            break;
        }
        if (!target) {
            arrivals_.pending.reset();
            return false;
        }
        arrivals_.pending =
            OutputArrivalCoordinator::Pending{*target, added, now + OutputArrivalCoordinator::pendingLifetimeSeconds};
    } else if (!arrivals_.pending) {
        return false;
    }

    const OutputArrivalCoordinator::Pending pending = *arrivals_.pending;
    if (now >= pending.expires || !listed.contains(pending.target)) {
        arrivals_.pending.reset();
        return false;
    }
    // Something else was chosen meanwhile.
    if (systemUID && *systemUID != pending.target && !(current && *systemUID == current->uid) && !pending.added.contains(*systemUID)) {
        // With A as target and current output and {C} added, a system on C merely followed the
        // arrival and the target stands; a system on B is taken for a choice, and the target is
        // dropped.
        arrivals_.pending.reset();
        return false;
    }
    // The target is kept in both cases, so a later pass can still switch once the obstacle is
    // gone, if the target has not expired.
    if (busy || pending.target == suppressedAutomaticOutputUID_) return false;
    const AudioOutputDeviceInfo* target = outputs.listedOutput(pending.target);
    // With the system already there nothing is switched, yet the target stays until it expires, so
    // a late jump to the new device can still be corrected.
    if (!target || systemUID == pending.target) return false;

    const AudioOutputDeviceInfo selected = *target;
    // A refresh pass run from inside selectOutputDevice() sees this flag as busy and starts no
    // second switch.
    isPerformingAutomaticSwitch_ = true;
    services_.outputSwitch.selectOutputDevice(selected, false, "automatic_device_arrival");
    isPerformingAutomaticSwitch_ = false;
    return true;
}

}  // namespace tessaly
