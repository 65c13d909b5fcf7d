#pragma once

#include "settings/applications/ApplicationsSettingsAudio.h"
#include "settings/sound/SoundSettingsAudio.h"

namespace tessaly {

class AudioDeviceController;
class SettingsStore;

// Whether the current output's volume can be set, read of the audio controller. Main thread.
class ControllerSoundSettingsAudio final : public SoundSettingsAudio {
    Q_OBJECT
public:
    explicit ControllerSoundSettingsAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    bool supportsSoftwareVolume() const override;
    bool supportsNativeVolume() const override;

private:
    AudioDeviceController& controller_;
};

// The Applications tab's reads and calls of the audio controller. Main thread.
class ControllerApplicationsSettingsAudio final : public ApplicationsSettingsAudio {
    Q_OBJECT
public:
    explicit ControllerApplicationsSettingsAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    bool isControlEnabled() const override;

private:
    AudioDeviceController& controller_;
};

}  // namespace tessaly
