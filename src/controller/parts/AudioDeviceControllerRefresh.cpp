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
    if (!isControlEnabled_) return;
    {
        const PollSafetyNet::Pass pass = pollSafetyNet_.begin(tick);
        refreshPass();
    }
    // A listener refused earlier is tried again while the hardware answers (there is an output),
    // not each second while a sound server is away.
    if (refreshTimer_.isActive() && !defaultOutputListener_ && deviceID_ != 0) startDefaultOutputMonitor();
    followOutputControls();
}

OutputDeviceCatalogue::DefaultOutputReading AudioDeviceController::readDefaultOutput() {
    const bool listened = defaultOutputListener_ && deviceListListener_;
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
    if (needsDeviceListRefresh_ || outputDevices_.empty()) {
        // Rebuilt because the route changed or nothing is listed yet.
        publish(outputDevices_, availableOutputDevices(), &AudioDeviceController::outputDevicesChanged);
        needsDeviceListRefresh_ = false;
    }
    refreshIndependentOutputVolumes();
    deviceMemory_.rememberNames(outputDevices_, bluetoothAudio_->devices());
    migrateDefaultOutputSelection();

    if (!restoreDisconnectedOutputIntent(system)) {
        if (applyAutomaticDeviceSwitchIfNeeded(system)) return;
        if (handleDisconnectedOutput(system)) return;
    }

    const std::optional<AudioObjectID> defaultOutput = system.id;
    if (!defaultOutput) {
        cancelBridgeRecovery(true);
        deviceID_ = 0;
        publish(deviceName_, L10n::text("没有输出设备"), &AudioDeviceController::deviceNameChanged);
        publish(supportsNativeVolume_, false, &AudioDeviceController::supportsNativeVolumeChanged);
        publish(supportsSoftwareVolume_, false, &AudioDeviceController::supportsSoftwareVolumeChanged);
        publish(errorMessage_, std::optional<std::string>(L10n::text("无法读取默认音频输出")),
                &AudioDeviceController::errorMessageChanged);
        return;
    }

    if (needsDeviceListRefresh_ || outputDevices_.empty()) {
        publish(outputDevices_, availableOutputDevices(), &AudioDeviceController::outputDevicesChanged);
        needsDeviceListRefresh_ = false;
    }
    if (!disconnectedOutputUID_ && system.uid) OutputDeviceHistory::record(*system.uid, softwareRouteSuspended_, settings_);
    const AudioOutputDeviceInfo* listed = listedOutput(*defaultOutput);
    outputDeviceVisibility_.restoreCurrentOutput(listed ? std::optional(*listed) : std::nullopt);
    if (suppressedAutomaticOutputUID_ &&
        std::none_of(outputDevices_.begin(), outputDevices_.end(),
                     [&](const AudioOutputDeviceInfo& device) { return device.uid == *suppressedAutomaticOutputUID_; })) {
        suppressedAutomaticOutputUID_.reset();
    }
    // A lost output settled on a fallback keeps its status line.
    if (!disconnectedOutputUID_) deviceFallbackStatus_.reset();

    bool endsPass = false;
    checkBridgeHealth(*defaultOutput, endsPass);
    if (endsPass) return updateDiagnostics();

    if (processTapBackend_.hasRunningBridge()) {
        if (*defaultOutput == deviceID_) {
            publish(supportsSoftwareVolume_, !supportsNativeVolume_, &AudioDeviceController::supportsSoftwareVolumeChanged);
            if (supportsSoftwareVolume_) return updateDiagnostics();
        } else {
            stopProcessTapBridge();
            publish(supportsSoftwareVolume_, false, &AudioDeviceController::supportsSoftwareVolumeChanged);
        }
    }

    if (*defaultOutput != deviceID_) configureNewOutput(*defaultOutput);

    upkeepMasterVolume(endsPass);
    if (endsPass) return;
    updateDiagnostics();
}

// A running bridge that has played since its start resets the recovery count (a recovery that
// worked); one that reports itself unhealthy is recovered.
void AudioDeviceController::checkBridgeHealth(std::uint32_t defaultOutput, bool& endsPass) {
    // Copies of the bridge's state, published by the render thread and read without its lock.
    const auto bridge = processTapBackend_.running();
    if (!bridge || !bridge->isRunning) return;
    if (bridge->health == ProcessTapHealthStatus::healthy) {
        if (bridge->callbackCount == 0) return;
        if (bridgeRecoveryAttemptCount_ > 0) services_.health.recordRecoverySuccess();
        bridgeRecoveryAttemptCount_ = 0;
        lastBridgeError_.reset();
        return;
    }
    lastBridgeError_ = L10n::text("音频处理通道意外停止");
    logger_.error(*lastBridgeError_);
    publish(supportsSoftwareVolume_, false, &AudioDeviceController::supportsSoftwareVolumeChanged);
    scheduleBridgeRecovery();
    if (defaultOutput == deviceID_) endsPass = true;
}

void AudioDeviceController::configureNewOutput(std::uint32_t output) {
    // The old output's pending application settings are saved before it stops being current.
    if (applicationSettingsSavePending()) saveApplicationSettings();
    const bool isDeviceSwitch = hasConfiguredDevice_;
    deviceID_ = output;
    cancelBridgeRecovery(true);
    nativeVolumeRampTask_.cancel();
    stopProcessTapBridge();
    publish(isDirectOutput_, false, &AudioDeviceController::isDirectOutputChanged);
    publish(deviceName_,
            OutputDeviceCatalogue::stringProperty(hardware_, output, selector::name).value_or(L10n::text("未知输出设备")),
            &AudioDeviceController::deviceNameChanged);
    currentDeviceUID_ = OutputDeviceCatalogue::deviceUID(hardware_, output);
    activateAudioSettingsMemory();
    loadCurrentDeviceProfile();
    applications_.discover();
    volumeAddresses_ = OutputDeviceCatalogue::writableVolumeAddresses(hardware_, output);
    muteAddress_ = OutputDeviceCatalogue::writableMuteAddress(hardware_, output);
    publish(supportsNativeVolume_, !volumeAddresses_.empty(), &AudioDeviceController::supportsNativeVolumeChanged);
    publish(supportsSoftwareVolume_, false, &AudioDeviceController::supportsSoftwareVolumeChanged);

    const float initialVolume = protectedInitialVolume(output, isDeviceSwitch, !supportsNativeVolume_);
    if (!supportsNativeVolume_) {
        publish(supportsSoftwareVolume_, true, &AudioDeviceController::supportsSoftwareVolumeChanged);
        publish(volume_, initialVolume, &AudioDeviceController::volumeChanged);
        publish(isMuted_, initialVolume == 0, &AudioDeviceController::isMutedChanged);
        publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
    } else if (!restartPlaybackHeld() && !(isDeviceSwitch && soundOptions_.deviceSwitchProtectionEnabled())) {
        // With device-switch protection the level is written once the held start succeeded.
        writeNativeMasterVolume(std::clamp(initialVolume, 0.0f, maximumAllowedVolume()));
    }
    startProcessTapBridge(output, initialVolume, soundOptions_.startupFadeInEnabled(), isDeviceSwitch);
    hasConfiguredDevice_ = true;
}

void AudioDeviceController::upkeepMasterVolume(bool& endsPass) {
    if (supportsSoftwareVolume_) return;
    if (bridgeRecoveryTask_.isActive() && !supportsNativeVolume_) return;
    if (!supportsNativeVolume_) {
        publish(volume_, 0.0f, &AudioDeviceController::volumeChanged);
        publish(isMuted_, false, &AudioDeviceController::isMutedChanged);
        endsPass = true;
        return;
    }
    // Between the poll's readings the output's listeners report its volume and mute; a report
    // has the next tick read them, and that pass keeps the limit and remembers the level.
    if (!pollSafetyNet_.readsControls(deviceID_, outputControls_.listens(deviceID_))) return;
    echoNativeMaster(true);
    pollSafetyNet_.controlsRead(deviceID_);
}

void AudioDeviceController::echoNativeMaster(bool remembers) {
    if (supportsSoftwareVolume_ || !supportsNativeVolume_) return;
    if (const std::optional<float> mean = NativeLevelWrites::readVolume(hardware_, deviceID_, volumeAddresses_)) {
        const float maximum = maximumAllowedVolume();
        if (restartPlaybackHeld() || *mean <= maximum) {
            publish(volume_, *mean, &AudioDeviceController::volumeChanged);
            if (remembers) saveCurrentDeviceVolume(*mean);
        } else if (remembers) {
            // Raised elsewhere above the limit: brought back down.
            nativeVolumeRampTask_.cancel();
            writeNativeMasterVolume(std::max(maximum, 0.0f), false);
        }
    }
    bool muted = volume_ == 0;
    if (muteAddress_) {
        const AudioResult<std::uint32_t> mute = hardware_.property<std::uint32_t>(deviceID_, *muteAddress_);
        if (mute.ok()) muted = mute.value != 0;
    }
    publish(isMuted_, muted, &AudioDeviceController::isMutedChanged);
}

}  // namespace tessaly
