/*
 * Adapts the audio controller to the interface the Keys tab uses: reads and the switch go straight
 * to the controller's key controls and output state, nothing is cached here, and their change
 * signals are passed on.
 */
#include "settings/keys/SettingsKeyAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

// The controller is held by reference, so it must outlive this object.
ControllerSettingsKeyAudio::ControllerSettingsKeyAudio(AudioDeviceController& controller, QObject* parent)
    : SettingsKeyAudio(parent), controller_(controller) {
    connect(&controller_.keys(), &KeyControls::mediaKeysEnabledChanged, this,
            &SettingsKeyAudio::mediaKeysEnabledChanged);
    connect(&controller_.outputState(), &OutputState::isControlEnabledChanged, this,
            &SettingsKeyAudio::isControlEnabledChanged);
}

bool ControllerSettingsKeyAudio::mediaKeysEnabled() const { return controller_.keys().mediaKeysEnabled(); }
bool ControllerSettingsKeyAudio::isControlEnabled() const { return controller_.outputState().isControlEnabled(); }
void ControllerSettingsKeyAudio::setMediaKeysEnabled(bool enabled) { controller_.keys().setMediaKeysEnabled(enabled); }

}  // namespace tessaly
