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
    if (!outputState_.isControlEnabled() || (!outputState_.supportsNativeVolume() && !outputState_.supportsSoftwareVolume()) || disconnectSilencer_.isActive()) {
        return;
    }
    float target = std::clamp(value, 0.0f, maximumAllowedVolume());
    if (std::isnan(target)) return;
    if (std::abs(target - volume_) <= MasterVolumePolicy::changeThreshold && !isMuted_) return;
    const bool ramp = MasterVolumePolicy::isSuddenRise(soundOptions_.suddenChangeProtectionEnabled(), volume_, target);
    if (outputState_.supportsSoftwareVolume()) {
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

void AudioDeviceController::writeNativeMasterVolume(float value, bool liftsMute, bool remembers, bool inTurn,
                                                    std::function<void(float)> written, std::function<void(bool)> landed) {
    const AudioObjectID device = outputState_.deviceID();
    NativeLevelWrites::Request request;
    request.device = device;
    request.volumeReadBack = volumeAddresses_;
    for (const PropertyAddress& address : volumeAddresses_) request.writes.emplace_back(address, PropertyValue(value));
    // Only what the output holds is shown: a write it applies later arrives through the listener.
    auto take = [this, device, value, liftsMute, remembers, inTurn, written, landed](const NativeLevelWrites::Answer& answer) {
        if (!takeMasterLevels(device, answer, remembers, L10n::text("音量写入失败"))) {
            if (landed) landed(false);
            return;
        }
        if (written) written(volume_);
        if (liftsMute && value > 0 && isMuted_) {
            // The lift's own outcome shows as an error; the level has landed either way.
            writeMasterMute(false, inTurn, landed ? [landed](bool) { landed(true); } : std::function<void(bool)>());
            return;
        }
        if (landed) landed(true);
    };
    const std::string target = "volume " + std::to_string(device);
    auto answered = lifetime_.guard([take](const NativeLevelWrites::Answer& answer) { take(answer); });
    if (inTurn) return levelWrites_.writeInTurn(target, std::move(request), answered);
    levelWrites_.request(target, std::move(request), answered);
}

void AudioDeviceController::writeMasterMute(bool muted, bool inTurn, std::function<void(bool)> landed) {
    if (!muteAddress_) {
        if (landed) landed(false);
        return;
    }
    const AudioObjectID device = outputState_.deviceID();
    NativeLevelWrites::Request request;
    request.device = device;
    request.writes = {{*muteAddress_, PropertyValue(std::uint32_t{muted ? 1u : 0u})}};
    request.needsEveryWrite = true;
    request.muteReadBack = *muteAddress_;
    const std::string target = "mute " + std::to_string(device);
    auto answered = lifetime_.guard([this, device, landed](const NativeLevelWrites::Answer& answer) {
        const bool took = takeMasterLevels(device, answer, false, L10n::text("静音设置失败"));
        if (landed) landed(took);
    });
    if (inTurn) return levelWrites_.writeInTurn(target, std::move(request), answered);
    levelWrites_.request(target, std::move(request), answered);
}

void AudioDeviceController::setMuted(bool muted, std::function<void(bool)> landed) {
    writeMasterMute(muted, true, std::move(landed));
}

bool AudioDeviceController::takeMasterLevels(AudioObjectID device, const NativeLevelWrites::Answer& answer, bool remembers,
                                             const std::string& failure) {
    // Another output became current meanwhile: its own reports rule.
    if (device != outputState_.deviceID()) return false;
    if (!answer.written) {
        publish(errorMessage_, std::optional<std::string>(failure), &AudioDeviceController::errorMessageChanged);
        return false;
    }
    if (answer.volume) {
        publish(volume_, *answer.volume, &AudioDeviceController::volumeChanged);
        if (remembers) saveCurrentDeviceVolume(*answer.volume);
    }
    if (answer.muted) publish(isMuted_, *answer.muted, &AudioDeviceController::isMutedChanged);
    publish(errorMessage_, std::optional<std::string>(), &AudioDeviceController::errorMessageChanged);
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
    writeNativeMasterVolume(value, true, true, false, onWrite);
    nativeVolumeRampTask_.timer = services_.scheduler.after(
        fromSeconds(MasterVolumePolicy::nativeRampIntervalSeconds),
        lifetime_.guard([this, task, start, target, step, onWrite] { runNativeRampStep(task, start, target, step + 1, onWrite); }));
}

bool AudioDeviceController::setSoftwareVolume(float value, std::optional<double> rampDuration) {
    const float volume = MasterVolumePolicy::snappedSoftwareVolume(value);
    if (!processTapBackend_.setVolume(volume, rampDuration)) {
        startProcessTapBridge(outputState_.deviceID(), volume, false, false);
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

int AudioDeviceController::displayedMasterVolumePercent() const {
    return VolumeBoostScale::displayedPercent(volume_, soundOptions_.volumeBoostGain(), soundOptions_.volumeBoostEnabled());
}

std::string AudioDeviceController::menuBarIcon() const { return MasterVolumePolicy::menuBarIcon(volume_, isMuted_); }

std::string AudioDeviceController::controlDescription() const {
    return L10n::text(outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume() ? "系统音频软件音量控制" : "该输出暂不支持音量控制");
}

AudioBackend* AudioDeviceController::activeProcessingBackend() {
    return outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume() ? &processTapBackend_ : nullptr;
}

}  // namespace tessaly
