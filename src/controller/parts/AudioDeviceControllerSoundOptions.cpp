// What follows the user's global sound options: the limits, the engine's processing and the saved profile.

#include "controller/AudioDeviceController.h"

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

}  // namespace tessaly
