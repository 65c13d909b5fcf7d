#include "settings/ControllerSettingsAudio.h"

#include "controller/AudioDeviceController.h"
#include "media/nowplaying/MediaPlaybackController.h"

namespace tessaly {

ControllerSettingsAudio::ControllerSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : SettingsAudio(parent), controller_(controller) {
    connect(&controller_, &AudioDeviceController::maintenanceMessageIDChanged, this,
            &SettingsAudio::maintenanceMessageIDChanged);
    connect(&controller_.keys(), &KeyControls::hotKeyFeedbackIDChanged, this, &SettingsAudio::hotKeyFeedbackIDChanged);
    connect(&controller_.keys(), &KeyControls::launchAtLoginEnabledChanged, this,
            &SettingsAudio::launchAtLoginEnabledChanged);
}

void ControllerSettingsAudio::setLaunchAtLoginEnabled(bool enabled) { controller_.setLaunchAtLoginEnabled(enabled); }
void ControllerSettingsAudio::importConfiguration() { controller_.importConfiguration(); }
void ControllerSettingsAudio::exportConfiguration() { controller_.exportConfiguration(); }

std::optional<std::string> ControllerSettingsAudio::maintenanceMessage() const { return controller_.maintenanceMessage(); }
std::string ControllerSettingsAudio::maintenanceMessageID() const { return controller_.maintenanceMessageID(); }

MediaPlaybackSettings::MediaPlaybackSettings(MediaPlaybackController& controller, QObject* parent)
    : SettingsMediaPlayback(parent), controller_(controller) {
    connect(&controller_, &MediaPlaybackController::feedbackIDChanged, this, &SettingsMediaPlayback::feedbackIDChanged);
    connect(&controller_, &MediaPlaybackController::isEnabledChanged, this, &SettingsMediaPlayback::isEnabledChanged);
}

bool MediaPlaybackSettings::isEnabled() const { return controller_.isEnabled(); }
void MediaPlaybackSettings::setEnabled(bool enabled) { controller_.setEnabled(enabled); }

void MediaPlaybackSettings::start() { controller_.start(); }

std::optional<std::string> MediaPlaybackSettings::errorMessage() const { return controller_.errorMessage(); }

}  // namespace tessaly
