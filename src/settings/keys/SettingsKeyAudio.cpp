#include "settings/keys/SettingsKeyAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

ControllerSettingsKeyAudio::ControllerSettingsKeyAudio(AudioDeviceController& controller, QObject* parent)
    : SettingsKeyAudio(parent), controller_(controller) {
    connect(&controller_, &AudioDeviceController::mediaKeysEnabledChanged, this,
            &SettingsKeyAudio::mediaKeysEnabledChanged);
    connect(&controller_, &AudioDeviceController::isControlEnabledChanged, this,
            &SettingsKeyAudio::isControlEnabledChanged);
    connect(&controller_, &AudioDeviceController::mediaKeyPermissionGrantedChanged, this,
            &SettingsKeyAudio::mediaKeyPermissionGrantedChanged);
}

bool ControllerSettingsKeyAudio::mediaKeysEnabled() const { return controller_.mediaKeysEnabled(); }
bool ControllerSettingsKeyAudio::isControlEnabled() const { return controller_.isControlEnabled(); }
bool ControllerSettingsKeyAudio::mediaKeyPermissionGranted() const { return controller_.mediaKeyPermissionGranted(); }
void ControllerSettingsKeyAudio::setMediaKeysEnabled(bool enabled) { controller_.setMediaKeysEnabled(enabled); }

}  // namespace tessaly
