#pragma once

#include "model/devicememory/DeviceAudioSetting.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <string>

namespace tessaly {

// The controls of the independent outputs (outputs some application is routed to) as a view shows
// and sets them: IndependentOutputs serves them in the app, tests serve a fake. A change is
// announced with the controller's (its adapters pass it on once per turn). Main thread only.
class IndependentOutputControls {
public:
    virtual ~IndependentOutputControls() = default;

    struct Boost {
        bool enabled = false;
        float gain = 1;
    };

    // The shown volume: as last shown, else as the device holds it, else as remembered.
    virtual float outputVolume(const AudioOutputDeviceInfo& device) const = 0;
    // The upper end of the output's volume slider.
    virtual float volumeSliderMaximum(const AudioOutputDeviceInfo& device) const = 0;
    // Lifts the output's mute; a native output rises in steps when the rise is sudden and protected.
    virtual void changeVolume(const std::string& uid, float volume) = 0;
    // Looked up under the output's device key, so every profile of one device shares it.
    virtual bool isMuted(const std::string& uid) const = 0;
    virtual void toggleMute(const std::string& uid) = 0;
    virtual Boost boostSettings(const AudioOutputDeviceInfo& device) const = 0;

    // The output's remembered settings while the audio-settings memory is on, else the global ones.
    virtual DeviceSettingsSnapshot soundSettings(const AudioOutputDeviceInfo& device) const = 0;
    // Nothing unless controls are on and the output is routed to; stored for that output while its
    // settings are remembered, else through the global setter of its kind.
    virtual void setSoundSetting(DeviceAudioSetting setting, const CodableSetting& value,
                                 const AudioOutputDeviceInfo& device) = 0;
};

}  // namespace tessaly
