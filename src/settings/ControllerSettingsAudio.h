#pragma once

#include "settings/SettingsPaneContext.h"
#include "settings/SettingsServices.h"

namespace tessaly {

class AudioDeviceController;
class KeyControls;
class MediaPlaybackController;

// The tabs' audio components over the live controller: its components' interfaces, the Bluetooth
// devices' reload, and a change of the controller or of the remembered Bluetooth devices (both feed
// the Devices tab's memory lists) announced to the tabs that follow changes.
SettingsAudioComponents controllerSettingsComponents(AudioDeviceController& controller);

// The key controls' signals, for the settings window. Main thread.
class ControllerSettingsAudio final : public SettingsAudio {
    Q_OBJECT
public:
    explicit ControllerSettingsAudio(KeyControls& keys, QObject* parent = nullptr);
};

// The now-playing controller's reports, for the settings window's toasts.
class MediaPlaybackSettings final : public SettingsMediaPlayback {
    Q_OBJECT
public:
    explicit MediaPlaybackSettings(MediaPlaybackController& controller, QObject* parent = nullptr);
    void start() override;
    std::optional<std::string> errorMessage() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    MediaPlaybackController& controller_;
};

}  // namespace tessaly
