// What follows the user's global sound options, the preferred output and the arrival choice, the safety
// lowering of the master volume and the effective default output.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/SettingsKeys.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

// The limits, the routed limits, the engine's processing and the profile follow the options
// they depend on; the device-switch protection is only read when an output changes.
void AudioDeviceController::followSoundOption(SoundOption option) {
    switch (option) {
    case SoundOption::volumeBoostEnabled:
    case SoundOption::volumeBoostGain:
        lowerMasterForSafety(maximumAllowedVolume());
        saveCurrentDeviceProfile();
        enforceIndependentVolumeLimits();
        updateOutputProcessing();
        break;
    case SoundOption::maximumVolumeEnabled:
    case SoundOption::maximumVolume:
        if (soundOptions_.maximumVolumeEnabled()) lowerMasterForSafety(maximumAllowedVolume());
        saveCurrentDeviceProfile();
        enforceIndependentVolumeLimits();
        break;
    case SoundOption::nightModeEnabled:
    case SoundOption::channelBalance:
    case SoundOption::monoOutputEnabled:
    case SoundOption::swapChannelsEnabled:
        updateOutputProcessing();
        break;
    case SoundOption::suddenChangeProtectionEnabled:
    case SoundOption::startupFadeInEnabled:
        // The running bridge takes the protection and the fade with the processing configuration.
        updateOutputProcessing();
        saveCurrentDeviceProfile();
        break;
    case SoundOption::lifecycleTransitionEnabled:
        saveCurrentDeviceProfile();
        break;
    case SoundOption::deviceSwitchProtectionEnabled:
        break;
    }
}

void AudioDeviceController::migrateDefaultOutputSelection() {
    if (read(settings_, keys::defaultOutputSelectionMigrated) || outputDevices_.empty()) return;
    if (!outputPreferences_.preferredOutputDeviceUID() &&
        readOptional(settings_, keys::outputDisconnectBehavior) == std::string("builtIn")) {
        const auto builtIn = std::find_if(outputDevices_.begin(), outputDevices_.end(), [&](const AudioOutputDeviceInfo& device) {
            const AudioResult<std::uint32_t> transport = hardware_.property<std::uint32_t>(device.id, {selector::transportType});
            return transport.ok() && transport.value == transport::builtIn;
        });
        if (builtIn != outputDevices_.end()) {
            outputPreferences_.adoptMigratedPreferredOutput(builtIn->uid);
        }
    }
    write(settings_, keys::defaultOutputSelectionMigrated, true);
}

void AudioDeviceController::lowerMasterForSafety(float ceiling) {
    if (!isControlEnabled_ || !(ceiling < volume_) || restartPlaybackHeld()) return;
    nativeVolumeRampTask_.cancel();
    if (supportsSoftwareVolume_) {
        setSoftwareVolume(ceiling, std::nullopt);
        return;
    }
    if (!supportsNativeVolume_) return;
    // One successful write of the master's controls suffices.
    writeNativeMasterVolume(std::clamp(ceiling, 0.0f, maximumAllowedVolume()), false);
}

std::optional<AudioOutputDeviceInfo> AudioDeviceController::effectiveDefaultOutput() const {
    const auto listed = [&](const std::string& uid) {
        return std::find_if(outputDevices_.begin(), outputDevices_.end(),
                            [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; });
    };
    if (const std::optional<std::string>& uid = outputPreferences_.preferredOutputDeviceUID()) {
        if (auto preferred = listed(*uid); preferred != outputDevices_.end()) return *preferred;
    }
    const auto builtIn = std::find_if(outputDevices_.begin(), outputDevices_.end(), [](const AudioOutputDeviceInfo& device) {
        return device.memoryConnectionKind == DeviceMemoryConnectionKind::builtIn && !device.isSoftwareOutput;
    });
    if (builtIn != outputDevices_.end()) return *builtIn;
    return std::nullopt;
}

}  // namespace tessaly
