// The user's global sound options, the preferred output and the arrival choice, the safety
// lowering of the master volume and the effective default output.

#include "controller/AudioDeviceController.h"

#include "controller/MasterVolumePolicy.h"
#include "controller/OutputDeviceCatalogue.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

// The limits, the routed limits, the engine's processing and the profile follow boost changes.
void AudioDeviceController::setVolumeBoostEnabled(bool enabled) {
    // Published first because the write below stores the field, not the argument. Turning boost on
    // never raises the master: the safety step acts only when the ceiling lies below the current
    // volume.
    publish(volumeBoostEnabled_, enabled, &AudioDeviceController::volumeBoostEnabledChanged);
    write(settings_, keys::volumeBoostEnabled, volumeBoostEnabled_);
    lowerMasterForSafety(maximumAllowedVolume());
    saveCurrentDeviceProfile();
    enforceIndependentVolumeLimits();
    updateOutputProcessing();
}

void AudioDeviceController::setVolumeBoostGain(float gain) {
    // The gain is clamped before it is published, so the shown and the stored value are the same
    // one.
    publish(volumeBoostGain_, MasterVolumePolicy::clampedBoostGain(gain), &AudioDeviceController::volumeBoostGainChanged);
    write(settings_, keys::volumeBoostGain, volumeBoostGain_);
    lowerMasterForSafety(maximumAllowedVolume());
    saveCurrentDeviceProfile();
    enforceIndependentVolumeLimits();
    updateOutputProcessing();
}

void AudioDeviceController::setMaximumVolumeEnabled(bool enabled) {
    publish(maximumVolumeEnabled_, enabled, &AudioDeviceController::maximumVolumeEnabledChanged);
    write(settings_, keys::maximumVolumeEnabled, maximumVolumeEnabled_);
    // Only switching the limit on can call for a lower master. Switching it off leaves the volume
    // where it is, and nothing returns to the level held before the limit.
    if (maximumVolumeEnabled_) lowerMasterForSafety(maximumAllowedVolume());
    saveCurrentDeviceProfile();
    enforceIndependentVolumeLimits();
}

void AudioDeviceController::setMaximumVolume(float value) {
    // The upper bound is asked for at each call, so the same request may be clamped differently
    // when that bound has changed.
    publish(maximumVolume_, MasterVolumePolicy::clampedMaximumVolume(value, maximumVolumeSettingUpperBound()),
            &AudioDeviceController::maximumVolumeChanged);
    write(settings_, keys::maximumVolume, maximumVolume_);
    // The value is kept even while the limit is off, but then the master is not touched. It takes
    // effect when the limit is switched on.
    if (maximumVolumeEnabled_) lowerMasterForSafety(maximumAllowedVolume());
    saveCurrentDeviceProfile();
    enforceIndependentVolumeLimits();
}

void AudioDeviceController::setNightModeEnabled(bool enabled) {
    publish(nightModeEnabled_, enabled, &AudioDeviceController::nightModeEnabledChanged);
    write(settings_, keys::nightModeEnabled, nightModeEnabled_);
    // Night mode, balance, mono and channel swap reach the engine through this call and, unlike
    // the boost and the volume limit, are not followed by a save of the device profile.
    updateOutputProcessing();
}

void AudioDeviceController::setChannelBalance(float balance) {
    // A NaN takes the lower bound, as the configuration reload does: a stored NaN would make
    // every later export fail.
    const float clamped = std::isnan(balance) ? -1.0f : std::clamp(balance, -1.0f, 1.0f);
    publish(channelBalance_, clamped, &AudioDeviceController::channelBalanceChanged);
    write(settings_, keys::channelBalance, channelBalance_);
    updateOutputProcessing();
}

void AudioDeviceController::setMonoOutputEnabled(bool enabled) {
    publish(monoOutputEnabled_, enabled, &AudioDeviceController::monoOutputEnabledChanged);
    write(settings_, keys::monoOutputEnabled, monoOutputEnabled_);
    updateOutputProcessing();
}

void AudioDeviceController::setSwapChannelsEnabled(bool enabled) {
    publish(swapChannelsEnabled_, enabled, &AudioDeviceController::swapChannelsEnabledChanged);
    write(settings_, keys::swapChannelsEnabled, swapChannelsEnabled_);
    updateOutputProcessing();
}

void AudioDeviceController::setSuddenChangeProtectionEnabled(bool enabled) {
    publish(suddenChangeProtectionEnabled_, enabled, &AudioDeviceController::suddenChangeProtectionEnabledChanged);
    write(settings_, keys::suddenChangeProtectionEnabled, suddenChangeProtectionEnabled_);
    // The running bridge takes the protection with the processing configuration.
    updateOutputProcessing();
    saveCurrentDeviceProfile();
}

void AudioDeviceController::setDeviceSwitchProtectionEnabled(bool enabled) {
    // Published and stored only: neither the engine's processing nor the device profile is updated
    // for this option.
    publish(deviceSwitchProtectionEnabled_, enabled, &AudioDeviceController::deviceSwitchProtectionEnabledChanged);
    write(settings_, keys::deviceSwitchProtectionEnabled, deviceSwitchProtectionEnabled_);
}

void AudioDeviceController::setLifecycleTransitionEnabled(bool enabled) {
    publish(lifecycleTransitionEnabled_, enabled, &AudioDeviceController::lifecycleTransitionEnabledChanged);
    write(settings_, keys::lifecycleTransitionEnabled, lifecycleTransitionEnabled_);
    saveCurrentDeviceProfile();
}

void AudioDeviceController::setStartupFadeInEnabled(bool enabled) {
    publish(startupFadeInEnabled_, enabled, &AudioDeviceController::startupFadeInEnabledChanged);
    write(settings_, keys::startupFadeInEnabled, startupFadeInEnabled_);
    updateOutputProcessing();
    saveCurrentDeviceProfile();
}

// A switch noted under the old choice is not carried out under the new one.
void AudioDeviceController::setPreferredOutputDeviceUID(const std::optional<std::string>& uid) {
    outputArrivalCoordinator_.pending.reset();
    publish(preferredOutputDeviceUID_, uid, &AudioDeviceController::preferredOutputDeviceUIDChanged);
    // No choice is stored as a missing key, not as an empty string, so that loading gives an empty
    // optional again.
    if (preferredOutputDeviceUID_) write(settings_, keys::preferredOutputDeviceUID, *preferredOutputDeviceUID_);
    else settings_.remove(keys::preferredOutputDeviceUID.name);
}

// Only the value for outputs met later: no output's volume changes now.
void AudioDeviceController::setDefaultDeviceVolume(float value) {
    // A value that is not finite leaves the old one in place, since a NaN would pass through the
    // clamp below. Finite values are limited: 1.4 becomes 1 and -0.2 becomes 0.
    if (!std::isfinite(value)) return;
    publish(defaultDeviceVolume_, std::clamp(value, 0.0f, 1.0f), &AudioDeviceController::defaultDeviceVolumeChanged);
    write(settings_, keys::defaultDeviceVolume, defaultDeviceVolume_);
}

void AudioDeviceController::setOutputArrivalBehavior(OutputArrivalBehavior behavior) {
    // As with the preferred output, a switch still waiting was decided under the earlier behavior
    // and is dropped.
    outputArrivalCoordinator_.pending.reset();
    publish(outputArrivalBehavior_, behavior, &AudioDeviceController::outputArrivalBehaviorChanged);
    write(settings_, keys::outputArrivalBehavior, std::string(OutputArrivalBehaviors::rawValue(behavior)));
}

void AudioDeviceController::setOutputDeviceIncludedInHotKeyCycle(const std::string& uid, bool included) {
    // The set holds the outputs left out, so including one erases it. Repeating either choice
    // changes nothing, and a uid that is not currently listed is accepted as well.
    std::set<std::string> excluded = excludedHotKeyOutputDeviceUIDs_;
    if (included) excluded.erase(uid);
    else excluded.insert(uid);
    publish(excludedHotKeyOutputDeviceUIDs_, std::move(excluded), &AudioDeviceController::excludedHotKeyOutputDeviceUIDsChanged);
    // A set iterates in ascending order: the stored array is sorted.
    write(settings_, keys::excludedHotKeyOutputDeviceUIDs,
          std::vector<std::string>(excludedHotKeyOutputDeviceUIDs_.begin(), excludedHotKeyOutputDeviceUIDs_.end()));
}

// Turns the older "builtIn" disconnect behavior into a preferred output, once. With no outputs
// listed yet it returns without setting the mark, so that a later call can still find the built-in
// device. A preferred output already chosen is not replaced.
void AudioDeviceController::migrateDefaultOutputSelection() {
    if (read(settings_, keys::defaultOutputSelectionMigrated) || outputDevices_.empty()) return;
    if (!preferredOutputDeviceUID_ && readOptional(settings_, keys::outputDisconnectBehavior) == std::string("builtIn")) {
        const auto builtIn = std::find_if(outputDevices_.begin(), outputDevices_.end(), [&](const AudioOutputDeviceInfo& device) {
            // The transport is asked of the hardware for each device; a failed query counts as not
            // built in.
            const AudioResult<std::uint32_t> transport = hardware_.property<std::uint32_t>(device.id, {selector::transportType});
            return transport.ok() && transport.value == transport::builtIn;
        });
        if (builtIn != outputDevices_.end()) {
            publish(preferredOutputDeviceUID_, std::optional(builtIn->uid), &AudioDeviceController::preferredOutputDeviceUIDChanged);
            write(settings_, keys::preferredOutputDeviceUID, builtIn->uid);
        }
    }
    // The mark is set even when no built-in output was found or the old setting said something
    // else, so the migration does not run again and override a later choice.
    write(settings_, keys::defaultOutputSelectionMigrated, true);
}

void AudioDeviceController::lowerMasterForSafety(float ceiling) {
    if (!isControlEnabled_ || !(ceiling < volume_) || restartPlaybackHeld()) return;
    // A native ramp still under way could write a higher level after this one, so it is cancelled
    // first.
    cancelTask(nativeVolumeRampTask_);
    // Software volume takes precedence when both kinds are supported. An output with neither is
    // left as it is.
    if (supportsSoftwareVolume_) {
        setSoftwareVolume(ceiling, std::nullopt);
        return;
    }
    if (!supportsNativeVolume_) return;
    // One successful write of the master's controls suffices.
    writeNativeMasterVolume(std::clamp(ceiling, 0.0f, maximumAllowedVolume()), false);
}

// Chooses in a fixed order: the preferred output if it is listed, then a built-in one, then none.
// The preference itself is not changed, so a preferred output that was unplugged is chosen again
// once it is back in the list.
std::optional<AudioOutputDeviceInfo> AudioDeviceController::effectiveDefaultOutput() const {
    const auto listed = [&](const std::string& uid) {
        return std::find_if(outputDevices_.begin(), outputDevices_.end(),
                            [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; });
    };
    if (preferredOutputDeviceUID_) {
        if (auto preferred = listed(*preferredOutputDeviceUID_); preferred != outputDevices_.end()) return *preferred;
    }
    // Uses the connection kind already held in the list, without the hardware query the migration
    // makes. Software outputs are passed over even when they are marked built-in.
    const auto builtIn = std::find_if(outputDevices_.begin(), outputDevices_.end(), [](const AudioOutputDeviceInfo& device) {
        return device.memoryConnectionKind == DeviceMemoryConnectionKind::builtIn && !device.isSoftwareOutput;
    });
    if (builtIn != outputDevices_.end()) return *builtIn;
    return std::nullopt;
}

}  // namespace tessaly
