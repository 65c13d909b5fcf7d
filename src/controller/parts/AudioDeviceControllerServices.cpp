// Start-up, monitoring, stop and resume of the audio services.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/l10n/L10n.h"

namespace tessaly {
namespace {

constexpr Duration refreshInterval = std::chrono::seconds(1);
constexpr Duration listenerDebounce = std::chrono::milliseconds(120);
}  // namespace

void AudioDeviceController::prepareAudioServices() {
    if (!outputState_.isControlEnabled() || refreshTimer_.isActive()) return;
    if (permissionIntroduction_.isAudioPermissionSetupInProgress()) return;
    permissionIntroduction_.setSetupInProgress(true);
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
    readFirstDefaultOutput(permissionIntroduction_.setupTask().begin());
}

void AudioDeviceController::readFirstDefaultOutput(std::uint64_t task) {
    // The read itself touches nothing of the controller; only its answer comes back.
    services_.background.post([task, answer = lifetime_.guard([this](std::uint64_t task, bool found, bool serverStarting) {
                                                finishFirstRead(task, found, serverStarting);
                                            }),
                               &hardware = hardware_, &mainThread = services_.mainThread]() mutable {
        const AudioResult<std::uint32_t> output = hardware.property<std::uint32_t>(systemObject, {selector::defaultOutputDevice});
        const bool found = output.ok() && output.value != 0;
        const bool serverStarting = output.status == status::notReady;
        mainThread.post([answer, task, found, serverStarting]() mutable { answer(task, found, serverStarting); });
    });
}

void AudioDeviceController::finishFirstRead(std::uint64_t task, bool hasDefaultOutput, bool serverStarting) {
    // Cancelled by stop(), which already cleared the in-progress flag.
    if (permissionIntroduction_.setupTask().number() != task) return;
    if (serverStarting) {
        // The sound server does not answer yet, as while the desktop is still starting it: the
        // start waits for it rather than giving up for the session. Its first picture is an event;
        // the read that raced the listener's installation is made once more, and a layer that
        // tells nothing before its picture is asked again every second.
        if (systemListeners_.awaitFirstPicture(lifetime_.guard([this, task] {
                if (permissionIntroduction_.setupTask().number() == task) readFirstDefaultOutput(task);
            }))) {
            readFirstDefaultOutput(task);
            return;
        }
        permissionIntroduction_.setupTask().timer = services_.scheduler.after(refreshInterval, lifetime_.guard([this, task] {
            if (permissionIntroduction_.setupTask().number() == task) readFirstDefaultOutput(task);
        }));
        return;
    }
    permissionIntroduction_.setupTask().finish();
    systemListeners_.stopAwaitingFirstPicture();
    permissionIntroduction_.setSetupInProgress(false);
    if (!hasDefaultOutput) {
        publish(errorMessage_, std::optional<std::string>(L10n::text("无法读取默认音频输出")),
                &AudioDeviceController::errorMessageChanged);
        return;
    }
    startAudioServices(false);
}

void AudioDeviceController::startAudioServices(bool forRouteTransition) {
    if (!outputState_.isControlEnabled() || refreshTimer_.isActive()) return;
    refresh(forRouteTransition);
    systemListeners_.startMonitor();
    refreshTimer_ = services_.scheduler.every(refreshInterval, lifetime_.guard([this] { runRefresh(true); }));
    // The first refresh ran before the services counted as started.
    followOutputControls();
}

void AudioDeviceController::followOutputControls() {
    std::set<AudioObjectID> devices;
    if (refreshTimer_.isActive()) {
        if (outputState_.deviceID() != 0 && (outputState_.supportsNativeVolume() || masterVolume_.hasMuteControl())) devices.insert(outputState_.deviceID());
        for (const AudioOutputDeviceInfo& device : outputState_.independentOutputDevices()) {
            if (device.supportsNativeVolume) devices.insert(device.id);
        }
    }
    outputControls_.follow(devices);
}

// A report only shows what the output holds: it writes nothing back and remembers nothing, so the
// quit and restart helpers' own writes pass through untouched; the next tick of the poll reads the
// reported output again, keeps its limit and remembers its level.
void AudioDeviceController::outputControlsChanged(AudioObjectID device) {
    if (!outputState_.isControlEnabled() || !refreshTimer_.isActive()) return;
    pollSafetyNet_.reported(device);
    if (device == outputState_.deviceID()) {
        masterVolume_.echoNative(false);
        return;
    }
    if (restartPlaybackHeld()) return;
    for (const AudioOutputDeviceInfo& output : outputState_.independentOutputDevices()) {
        if (output.id != device || !output.supportsNativeVolume) continue;
        const std::optional<float> held = independentOutputs_.readNativeVolume(output);
        if (held && *held <= std::clamp(independentOutputs_.volumeSliderMaximum(output), 0.0f, 1.0f)) {
            independentOutputs_.setVolume(output.uid, *held);
        }
        return;
    }
}

void AudioDeviceController::scheduleDeviceRefresh() {
    if (outputSwitch_.takeDefaultOutputReport()) return;
    needsDeviceListRefresh_ = true;
    lastDefaultOutput_.reset();
    TaskSlot& task = deviceRefreshTask_;
    const std::uint64_t number = task.begin();
    task.timer = services_.scheduler.after(listenerDebounce, lifetime_.guard([this, number] {
        if (deviceRefreshTask_.number() != number) return;
        deviceRefreshTask_.finish();
        refresh(false);
    }));
}

void AudioDeviceController::stop() {
    independentOutputs_.cancelVolumeRamps();
    liveDeviceSettings_.saveAudioSettingsMemory();
    applications_.savePendingApplicationSettings();
    outputLoss_.clear(true, false);
    deviceRefreshTask_.cancel();
    // A start still waiting for its first read ends here, and a later prepareAudioServices()
    // may start again.
    permissionIntroduction_.setupTask().cancel();
    systemListeners_.stopAwaitingFirstPicture();
    permissionIntroduction_.setSetupInProgress(false);
    masterVolume_.cancelRamp();
    applications_.cancelDiscovery();
    bridge_.cancelApplicationListRebuild();
    bridge_.cancelRecovery(true);
    bridge_.stop();
    systemListeners_.stopMonitor();
    outputControls_.stop();
    chosenOutputs_.stop();
    outputSwitch_.stopAwaiting();
    keys_.stopMediaKeyMonitor();
    refreshTimer_.cancel();
    refreshTimer_ = TimerHandle();
}

void AudioDeviceController::resetDeviceProbeForResume() {
    outputState_.setDeviceID(0);
    outputState_.setCurrentDeviceUID(std::nullopt);
    outputRoads_.forgetObservedOutputs();
    masterVolume_.forgetControls();
    outputState_.setSupportsNativeVolume(false);
    outputState_.setSupportsSoftwareVolume(false);
    bridge_.forgetDirectOutput();
    hasConfiguredDevice_ = false;
    needsDeviceListRefresh_ = true;
    bridge_.forgetFailures();
    outputLoss_.forgetFallbackStatus();
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
}

void AudioDeviceController::retry() {
    bridge_.cancelRecovery(true);
    bridge_.stop();
    bridge_.forgetDirectOutput();
    outputState_.setDeviceID(0);
    outputState_.setCurrentDeviceUID(std::nullopt);
    hasConfiguredDevice_ = false;
    needsDeviceListRefresh_ = true;
    refresh(false);
}

void AudioDeviceController::followAudioPermissionSetup() {
    if (refreshTimer_.isActive() && !outputState_.supportsNativeVolume() && !outputState_.supportsSoftwareVolume() && errorMessage_) {
        resetDeviceProbeForResume();
        refresh(false);
    }
    prepareAudioServices();
}

void AudioDeviceController::followCompletedIntroduction() {
    keys_.startMediaKeyMonitor(false);
    if (!permissionIntroduction_.isAudioPermissionSetupInProgress()) prepareAudioServices();
}

}  // namespace tessaly
