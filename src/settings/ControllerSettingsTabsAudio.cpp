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
    using C = AudioDeviceController;
    announceOn(controller, this, &C::supportsNativeVolumeChanged, &C::supportsSoftwareVolumeChanged);
}

bool ControllerSoundSettingsAudio::supportsSoftwareVolume() const { return controller_.supportsSoftwareVolume(); }
bool ControllerSoundSettingsAudio::supportsNativeVolume() const { return controller_.supportsNativeVolume(); }

// ---- Applications

ControllerApplicationsSettingsAudio::ControllerApplicationsSettingsAudio(AudioDeviceController& controller, QObject* parent)
    : ApplicationsSettingsAudio(parent), controller_(controller) {
    using C = AudioDeviceController;
    announceOn(controller, this, &C::applicationOutputEnabledChanged, &C::isControlEnabledChanged);
}

bool ControllerApplicationsSettingsAudio::applicationOutputEnabled() const { return controller_.applicationOutputEnabled(); }
void ControllerApplicationsSettingsAudio::setApplicationOutputEnabled(bool enabled) {
    controller_.setApplicationOutputEnabled(enabled);
}
bool ControllerApplicationsSettingsAudio::isControlEnabled() const { return controller_.isControlEnabled(); }
ToneEqualizerStore& ControllerApplicationsSettingsAudio::toneEqualizer() { return controller_.toneEqualizer(); }
void ControllerApplicationsSettingsAudio::toggleApplicationMute(const std::string& bundleID) {
    controller_.toggleApplicationMute(bundleID);
}

}  // namespace tessaly
