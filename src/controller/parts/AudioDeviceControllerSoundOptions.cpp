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
        masterVolume_.lowerForSafety(masterVolume_.maximumAllowedVolume());
        liveDeviceSettings_.saveCurrentDeviceProfile();
        independentOutputs_.enforceVolumeLimits();
        bridge_.updateOutputProcessing();
        break;
    case SoundOption::maximumVolumeEnabled:
    case SoundOption::maximumVolume:
        if (soundOptions_.maximumVolumeEnabled()) masterVolume_.lowerForSafety(masterVolume_.maximumAllowedVolume());
        liveDeviceSettings_.saveCurrentDeviceProfile();
        independentOutputs_.enforceVolumeLimits();
        break;
    case SoundOption::nightModeEnabled:
    case SoundOption::channelBalance:
    case SoundOption::monoOutputEnabled:
    case SoundOption::swapChannelsEnabled:
        bridge_.updateOutputProcessing();
        break;
    case SoundOption::suddenChangeProtectionEnabled:
    case SoundOption::startupFadeInEnabled:
        // The running bridge takes the protection and the fade with the processing configuration.
        bridge_.updateOutputProcessing();
        liveDeviceSettings_.saveCurrentDeviceProfile();
        break;
    case SoundOption::lifecycleTransitionEnabled:
        liveDeviceSettings_.saveCurrentDeviceProfile();
        break;
    case SoundOption::deviceSwitchProtectionEnabled:
        break;
    }
}

void AudioDeviceController::migrateDefaultOutputSelection() {
    const std::vector<AudioOutputDeviceInfo>& outputs = outputState_.outputDevices();
    if (read(settings_, keys::defaultOutputSelectionMigrated) || outputs.empty()) return;
    if (!outputPreferences_.preferredOutputDeviceUID() &&
        readOptional(settings_, keys::outputDisconnectBehavior) == std::string("builtIn")) {
        const auto builtIn = std::find_if(outputs.begin(), outputs.end(), [&](const AudioOutputDeviceInfo& device) {
            const AudioResult<std::uint32_t> transport = hardware_.property<std::uint32_t>(device.id, {selector::transportType});
            return transport.ok() && transport.value == transport::builtIn;
        });
        if (builtIn != outputs.end()) {
            outputPreferences_.adoptMigratedPreferredOutput(builtIn->uid);
        }
    }
    write(settings_, keys::defaultOutputSelectionMigrated, true);
}

std::optional<AudioOutputDeviceInfo> AudioDeviceController::effectiveDefaultOutput() const {
    if (const std::optional<std::string>& uid = outputPreferences_.preferredOutputDeviceUID()) {
        if (const AudioOutputDeviceInfo* preferred = outputState_.listedOutput(*uid)) return *preferred;
    }
    if (const AudioOutputDeviceInfo* builtIn = outputState_.listedBuiltInOutput()) return *builtIn;
    return std::nullopt;
}

}  // namespace tessaly
