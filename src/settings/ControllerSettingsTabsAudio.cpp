/*
 * Gives two settings tabs a live view of the audio controller's output state. Each adapter folds
 * the specific signals behind its values into one `changed()`, which carries no value, so a
 * listener reads again through the getters. These ask the controller on every call, which must
 * therefore outlive the adapters.
 */
#include "settings/ControllerSettingsTabsAudio.h"

#include "controller/AudioDeviceController.h"

namespace tessaly {

namespace {

// Every listed announcement of `sender` (the controller or one of its components) becomes one
// `changed()` of `adapter`.
template <typename Sender, typename Adapter, typename... Signals>
void announceOn(const Sender& sender, Adapter* adapter, Signals... signals) {
    (QObject::connect(&sender, signals, adapter, [adapter] { Q_EMIT adapter->changed(); }), ...);
}

}  // namespace

// ---- Sound

ControllerSoundSettingsAudio::ControllerSoundSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : SoundSettingsAudio(parent), controller_(controller) {
    // The signals are connected one by one, so a change of both capabilities emits `changed()`
    // twice. The adapter is the connections' context, which keeps the captured pointer from being
    // used after its destruction.
    announceOn(controller.outputState(), this, &OutputState::supportsNativeVolumeChanged,
               &OutputState::supportsSoftwareVolumeChanged);
}

bool ControllerSoundSettingsAudio::supportsSoftwareVolume() const { return controller_.outputState().supportsSoftwareVolume(); }
bool ControllerSoundSettingsAudio::supportsNativeVolume() const { return controller_.outputState().supportsNativeVolume(); }

// ---- Applications

ControllerApplicationsSettingsAudio::ControllerApplicationsSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : ApplicationsSettingsAudio(parent), controller_(controller) {
    // Control being enabled is the one value this adapter reads, so only its signal is relayed; a
    // new getter needs its signal added here.
    announceOn(controller.outputState(), this, &OutputState::isControlEnabledChanged);
}

bool ControllerApplicationsSettingsAudio::isControlEnabled() const { return controller_.outputState().isControlEnabled(); }

}  // namespace tessaly
