// The device refresh: the one reconciliation of the published state with the audio hardware.

#include "controller/AudioDeviceController.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputDeviceHistory.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "model/health/AppHealthMonitor.h"

#include <algorithm>
#include <numeric>

namespace tessaly {

void AudioDeviceController::refresh(bool) { runRefresh(false); }

void AudioDeviceController::runRefresh(bool tick) {
    if (!outputState_.isControlEnabled()) return;
    {
        const PollSafetyNet::Pass pass = pollSafetyNet_.begin(tick);
        refreshPass();
    }
    // A listener refused earlier is tried again while the hardware answers (there is an output),
    // not each second while a sound server is away.
    if (refreshTimer_.isActive() && outputState_.deviceID() != 0) systemListeners_.startMonitor();
    followOutputControls();
}

OutputDeviceCatalogue::DefaultOutputReading AudioDeviceController::readDefaultOutput() {
    const bool listened = systemListeners_.reportsEveryChange();
    if (!lastDefaultOutput_ || pollSafetyNet_.reads(listened)) {
        lastDefaultOutput_ = OutputDeviceCatalogue::DefaultOutputReading::read(hardware_);
    }
    return *lastDefaultOutput_;
}

void AudioDeviceController::refreshPass() {
    // A copy: a switch this pass makes refreshes again and reads anew.
    const OutputDeviceCatalogue::DefaultOutputReading system = readDefaultOutput();
    if (auto change = routeObservation_.update(system.routeDevice())) {
        needsDeviceListRefresh_ = true;
        services_.routeLog.record({.phase = change->phase,
                                   .source = "system_observation_cause_unconfirmed",
                                   .operation = uuid::makeV4(),
                                   .before = change->before,
                                   .actual = system.routeDevice()});
    }

    applications_.discover();
    if (needsDeviceListRefresh_ || outputState_.outputDevices().empty()) {
        // Rebuilt because the route changed or nothing is listed yet.
        outputState_.setOutputDevices(availableOutputDevices());
        needsDeviceListRefresh_ = false;
    }
    refreshIndependentOutputVolumes();
    deviceMemory_.rememberNames(outputState_.outputDevices(), bluetoothAudio_->devices());
    if (outputRoads_.follow(system)) return;

    const std::optional<AudioObjectID> defaultOutput = system.id;
    if (!defaultOutput) {
        bridge_.cancelRecovery(true);
        outputState_.setDeviceID(0);
        outputState_.setDeviceName(L10n::text("没有输出设备"));
        outputState_.setSupportsNativeVolume(false);
        outputState_.setSupportsSoftwareVolume(false);
        publish(errorMessage_, std::optional<std::string>(L10n::text("无法读取默认音频输出")),
                &AudioDeviceController::errorMessageChanged);
        return;
    }

    if (needsDeviceListRefresh_ || outputState_.outputDevices().empty()) {
        outputState_.setOutputDevices(availableOutputDevices());
        needsDeviceListRefresh_ = false;
    }
    if (!outputLoss_.lostOutputUID() && system.uid) OutputDeviceHistory::record(*system.uid, outputLoss_.softwareRouteSuspended(), settings_);
    const AudioOutputDeviceInfo* listed = outputState_.listedOutput(*defaultOutput);
    outputDeviceVisibility_.restoreCurrentOutput(listed ? std::optional(*listed) : std::nullopt);
    outputRoads_.forgetUnlistedSuppression();
    // A lost output settled on a fallback keeps its status line.
    if (!outputLoss_.lostOutputUID()) outputLoss_.forgetFallbackStatus();

    // A running bridge that has played since its start ends a recovery; one unhealthy is recovered.
    if (bridge_.checkHealth(*defaultOutput)) return bridge_.updateDiagnostics();

    if (processTapBackend_.hasRunningBridge()) {
        if (*defaultOutput == outputState_.deviceID()) {
            outputState_.settleSoftwareVolume();
            if (outputState_.supportsSoftwareVolume()) return bridge_.updateDiagnostics();
        } else {
            bridge_.stop();
            outputState_.setSupportsSoftwareVolume(false);
        }
    }

    if (*defaultOutput != outputState_.deviceID()) configureNewOutput(*defaultOutput);

    bool endsPass = false;
    upkeepMasterVolume(endsPass);
    if (endsPass) return;
    bridge_.updateDiagnostics();
}

void AudioDeviceController::configureNewOutput(std::uint32_t output) {
    // The old output's pending application settings are saved before it stops being current.
    applications_.savePendingApplicationSettings();
    const bool isDeviceSwitch = hasConfiguredDevice_;
    outputState_.setDeviceID(output);
    bridge_.cancelRecovery(true);
    masterVolume_.cancelRamp();
    bridge_.stop();
    bridge_.forgetDirectOutput();
    outputState_.setDeviceName(OutputDeviceCatalogue::stringProperty(hardware_, output, selector::name).value_or(L10n::text("未知输出设备")));
    outputState_.setCurrentDeviceUID(OutputDeviceCatalogue::deviceUID(hardware_, output));
    liveDeviceSettings_.followCurrentOutput();
    applications_.discover();
    masterVolume_.adoptControls(output);
    outputState_.setSupportsNativeVolume(masterVolume_.hasNativeVolume());
    outputState_.setSupportsSoftwareVolume(false);

    const float initialVolume = bridge_.protectedInitialVolume(output, isDeviceSwitch, !outputState_.supportsNativeVolume());
    if (!outputState_.supportsNativeVolume()) {
        outputState_.setSupportsSoftwareVolume(true);
        masterVolume_.publishVolume(initialVolume);
        masterVolume_.publishMuted(initialVolume == 0);
        publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
    } else if (!restartPlaybackHeld() && !(isDeviceSwitch && soundOptions_.deviceSwitchProtectionEnabled())) {
        // With device-switch protection the level is written once the held start succeeded.
        masterVolume_.writeNativeVolume(std::clamp(initialVolume, 0.0f, masterVolume_.maximumAllowedVolume()));
    }
    bridge_.startOnceApplicationsKnown(output, initialVolume, soundOptions_.startupFadeInEnabled(), isDeviceSwitch,
                                       applications_.discoveryRunning());
    hasConfiguredDevice_ = true;
}

void AudioDeviceController::upkeepMasterVolume(bool& endsPass) {
    if (outputState_.supportsSoftwareVolume()) return;
    if (bridge_.recoveryPending() && !outputState_.supportsNativeVolume()) return;
    if (!outputState_.supportsNativeVolume()) {
        masterVolume_.publishVolume(0.0f);
        masterVolume_.publishMuted(false);
        endsPass = true;
        return;
    }
    // Between the poll's readings the output's listeners report its volume and mute; a report
    // has the next tick read them, and that pass keeps the limit and remembers the level.
    if (!pollSafetyNet_.readsControls(outputState_.deviceID(), outputControls_.listens(outputState_.deviceID()))) return;
    masterVolume_.echoNative(true);
    pollSafetyNet_.controlsRead(outputState_.deviceID());
}

// The routed outputs' volumes as the poll reads them; their controls are IndependentOutputs'.
void AudioDeviceController::refreshIndependentOutputVolumes() {
    // While restart playback holds the outputs, a report waits for the pass after it.
    if (restartPlaybackHeld()) return;
    for (const AudioOutputDeviceInfo& device : outputState_.independentOutputDevices()) {
        if (!device.supportsNativeVolume) continue;
        // Read when reported since the last tick (or without a listener, or by the safety net).
        if (!pollSafetyNet_.readsControls(device.id, outputControls_.listens(device.id))) continue;
        independentOutputs_.protect(device);
        pollSafetyNet_.controlsRead(device.id);
    }
}

}  // namespace tessaly
