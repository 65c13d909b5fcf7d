#pragma once

#include "settings/SettingsServices.h"

namespace tessaly {

class AudioDeviceController;
class MediaPlaybackController;

// The settings window's view of the live audio controller: every call goes straight to the
// controller, every signal follows the controller's or its key controls'. Main thread.
class ControllerSettingsAudio final : public SettingsAudio {
    Q_OBJECT
public:
    explicit ControllerSettingsAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    std::optional<std::string> maintenanceMessage() const override;
    std::string maintenanceMessageID() const override;
    void setLaunchAtLoginEnabled(bool enabled) override;
    void importConfiguration() override;
    void exportConfiguration() override;

private:
    AudioDeviceController& controller_;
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
