#pragma once

#include "model/backend/SoundSystemNotice.h"
#include "shell/quit/QuitAudioPolicy.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class AudioDeviceController;

// What the shell reads and asks of the audio controller (the control flags come from
// OutputStateReadings, the status symbol from MasterVolumeControls, the review request from
// ReviewRequestControls, the introduction and its audio step from PermissionIntroductionControls,
// the application in front goes to KeyStateControls);
// ControllerShellAudio serves the app's controller, tests a fake. Main thread only.
class ShellAudio : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ShellAudio() override = default;

    // What the user is told while the sound system is simulated (the tray's tool tip line, the
    // first-time setup's audio card); none otherwise.
    virtual std::optional<SoundSystemNotice> simulatedSoundSystem() const { return std::nullopt; }
    virtual void setQuickPanelVisible(bool visible) = 0;
    virtual QuitAudioState quitState() const = 0;
    // Tears the audio down (the end of a quit).
    virtual void stop() = 0;

    // --- The first-time setup's permission steps (the control flags: OutputStateReadings; the
    // introduction's own state: PermissionIntroductionControls)
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual void refresh(bool forRouteTransition) = 0;

Q_SIGNALS:
    // The master volume or mute changed (MasterVolumeControls): the symbol may differ.
    void iconStateChanged();
    // One of the values the permission steps read changed (already stored), here or in the output
    // readings beside it; the introduction's own values have their signals.
    void permissionStateChanged();
    // The error message changed (already stored).
    void errorMessageChanged();
};

class ControllerShellAudio final : public ShellAudio {
    Q_OBJECT

public:
    explicit ControllerShellAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    std::optional<SoundSystemNotice> simulatedSoundSystem() const override;
    void setQuickPanelVisible(bool visible) override;
    QuitAudioState quitState() const override;
    void stop() override;

    std::optional<std::string> errorMessage() const override;
    void refresh(bool forRouteTransition) override;

private:
    AudioDeviceController& controller_;
};

}  // namespace tessaly
