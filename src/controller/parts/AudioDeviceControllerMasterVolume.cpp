// Master volume: native writes with a stepped ramp for sudden rises, or the engine's master gain.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/SettingsKeys.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>

namespace tessaly {

void AudioDeviceController::setVolume(float value) {
    if (!isControlEnabled_ || (!supportsNativeVolume_ && !supportsSoftwareVolume_) || disconnectSilencer_.isActive()) {
        return;
    }
    float target = std::clamp(value, 0.0f, maximumAllowedVolume());
    if (std::isnan(target)) return;
    if (std::abs(target - volume_) <= MasterVolumePolicy::changeThreshold && !isMuted_) return;
    const bool ramp = MasterVolumePolicy::isSuddenRise(soundOptions_.suddenChangeProtectionEnabled(), volume_, target);
    if (supportsSoftwareVolume_) {
        setSoftwareVolume(target, ramp ? std::optional(MasterVolumePolicy::softwareRampSeconds) : std::nullopt);
        return;
    }
    if (ramp) {
        rampNativeVolume(target);
        return;
    }
    nativeVolumeRampTask_.cancel();
    writeNativeMasterVolume(std::clamp(target, 0.0f, maximumAllowedVolume()));
}

bool AudioDeviceController::writeNativeMasterVolume(float value, bool liftsMute, bool remembers) {
    bool written = false;
    for (const PropertyAddress& address : volumeAddresses_) {
        written = hardware_.setPropertyData(deviceID_, address, PropertyValue(value)) == status::ok || written;
    }
    if (!written) {
        publish(errorMessage_, std::optional<std::string>(L10n::text("音量写入失败")),
                &AudioDeviceController::errorMessageChanged);
        return false;
    }
    // Only what the output holds is shown: a write it applies later arrives through the listener.
    if (const std::optional<float> held = readNativeVolume(deviceID_, volumeAddresses_)) {
        publish(volume_, *held, &AudioDeviceController::volumeChanged);
        if (remembers) saveCurrentDeviceVolume(*held);
    }
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
    if (liftsMute && value > 0 && isMuted_) setMuted(false);
    return true;
}

void AudioDeviceController::rampNativeVolume(float target, std::function<void(float)> onWrite) {
    const std::uint64_t task = nativeVolumeRampTask_.begin();
    const float start = volume_;
    // The first step is the task's first run on the main thread; the others follow 20 ms apart.
    services_.mainThread.post(lifetime_.guard([this, task, start, target, onWrite] {
        runNativeRampStep(task, start, target, 1, onWrite);
    }));
}

void AudioDeviceController::runNativeRampStep(std::uint64_t task, float start, float target, int step,
                                              std::function<void(float)> onWrite) {
    if (nativeVolumeRampTask_.number() != task) return;
    if (step > MasterVolumePolicy::nativeRampSteps) {
        nativeVolumeRampTask_.finish();
        return;
    }
    // The limit and the output are read afresh: a limit lowered meanwhile stops the rise there.
    const float value = std::clamp(MasterVolumePolicy::nativeRampValue(start, target, step), 0.0f, maximumAllowedVolume());
    if (writeNativeMasterVolume(value) && onWrite) onWrite(volume_);
    nativeVolumeRampTask_.timer = services_.scheduler.after(
        fromSeconds(MasterVolumePolicy::nativeRampIntervalSeconds),
        lifetime_.guard([this, task, start, target, step, onWrite] { runNativeRampStep(task, start, target, step + 1, onWrite); }));
}

bool AudioDeviceController::setSoftwareVolume(float value, std::optional<double> rampDuration) {
    const float volume = MasterVolumePolicy::snappedSoftwareVolume(value);
    if (!processTapBackend_.setVolume(volume, rampDuration)) {
        startProcessTapBridge(deviceID_, volume, false, false);
        return false;
    }
    publish(volume_, volume, &AudioDeviceController::volumeChanged);
    publish(isMuted_, volume == 0, &AudioDeviceController::isMutedChanged);
    publish(isDirectOutput_, false, &AudioDeviceController::isDirectOutputChanged);
    masterLevelInTransit_ = false;
    write(settings_, keys::softwareVolume, volume);
    saveCurrentDeviceVolume(volume);
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
    return true;
}

float AudioDeviceController::maximumAllowedVolume() const {
    return MasterVolumePolicy::maximumAllowedVolume(
        {soundOptions_.maximumVolumeEnabled(), soundOptions_.maximumVolume(), soundOptions_.volumeBoostEnabled(), soundOptions_.volumeBoostGain()});
}

float AudioDeviceController::maximumVolumeSettingUpperBound() const {
    return MasterVolumePolicy::maximumVolumeSettingUpperBound(
        {soundOptions_.maximumVolumeEnabled(), soundOptions_.maximumVolume(), soundOptions_.volumeBoostEnabled(), soundOptions_.volumeBoostGain()});
}

int AudioDeviceController::displayedMasterVolumePercent() const {
    return VolumeBoostScale::displayedPercent(volume_, soundOptions_.volumeBoostGain(), soundOptions_.volumeBoostEnabled());
}

std::string AudioDeviceController::menuBarIcon() const { return MasterVolumePolicy::menuBarIcon(volume_, isMuted_); }

std::string AudioDeviceController::controlDescription() const {
    return L10n::text(supportsNativeVolume_ || supportsSoftwareVolume_ ? "系统音频软件音量控制" : "该输出暂不支持音量控制");
}

AudioBackend* AudioDeviceController::activeProcessingBackend() {
    return supportsNativeVolume_ || supportsSoftwareVolume_ ? &processTapBackend_ : nullptr;
}

bool AudioDeviceController::applicationsRequireProcessing() const {
    return MasterVolumePolicy::applicationsRequireProcessing(applications_.audioApplications());
}

}  // namespace tessaly
