/*
 * Adapts the live controllers to the interfaces the settings window works with. A function gathers
 * the audio controller's components and two callbacks into one struct, while the two classes
 * re-emit controller signals as their own. The media adapter also passes calls straight through
 * and caches nothing, so each read gives the controller's present answer.
 */
#include "settings/ControllerSettingsAudio.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "controller/components/keys/KeyControls.h"
#include "media/nowplaying/MediaPlaybackController.h"

namespace tessaly {

SettingsAudioComponents controllerSettingsComponents(AudioDeviceController& controller) {
    // Both callbacks below capture this reference, so the Bluetooth controller must outlive them.
    BluetoothAudioController& bluetooth = controller.bluetoothAudio();
    // Designated initializers have to follow the order in which the struct declares its members.
    return SettingsAudioComponents{
        .outputs = controller.outputState(),
        .soundOptions = controller.soundOptions(),
        .applications = controller.applications(),
        .routes = controller.routes(),
        .equalizers = controller.equalizers(),
        .deviceMemory = controller.deviceMemory(),
        .deviceMemoryActions = controller.deviceMemoryActions(),
        .diagnostics = controller.diagnosticsReport(),
        .outputPreferences = controller.outputPreferences(),
        .hotKeyCycle = controller.hotKeyCycle(),
        .visibility = controller.outputDeviceVisibility(),
        .mediaKeys = controller.keys(),
        .refreshBluetooth = [&bluetooth](std::function<void()> done) { bluetooth.refresh(std::move(done)); },
        .followChanges =
            [&controller, &bluetooth](QObject& receiver, std::function<void()> listener) {
                // The listener is copied here and in the next connection, and `receiver` is the
                // context of all three, so they end when it is destroyed. Calling this twice for
                // one receiver makes the listener run twice per change.
                QObject::connect(&controller, &AudioDeviceController::objectWillChange, &receiver, listener);
                // The outputs' remembered volumes, which the device lists show.
                QObject::connect(&controller.liveDeviceSettings(), &LiveDeviceSettings::deviceProfilesSaved, &receiver,
                                 listener);
                // Only the last connection may move the listener; moved earlier, it could leave
                // the later ones an empty function.
                QObject::connect(&bluetooth, &BluetoothAudioController::devicesChanged, &receiver, std::move(listener));
            },
    };
}

// `keys` is not stored: signals are connected directly to signals, and Qt drops these connections
// when either object is destroyed.
ControllerSettingsAudio::ControllerSettingsAudio(KeyControls& keys, QObject* parent) : SettingsAudio(parent) {
    connect(&keys, &KeyControls::hotKeyFeedbackIDChanged, this, &SettingsAudio::hotKeyFeedbackIDChanged);
    connect(&keys, &KeyControls::launchAtLoginEnabledChanged, this, &SettingsAudio::launchAtLoginEnabledChanged);
}

MediaPlaybackSettings::MediaPlaybackSettings(MediaPlaybackController& controller, QObject* parent)
    : SettingsMediaPlayback(parent), controller_(controller) {
    // The connections end with either object, but the stored reference does not, so the controller
    // must outlive this adapter's calls.
    connect(&controller_, &MediaPlaybackController::feedbackIDChanged, this, &SettingsMediaPlayback::feedbackIDChanged);
    connect(&controller_, &MediaPlaybackController::isEnabledChanged, this, &SettingsMediaPlayback::isEnabledChanged);
}

bool MediaPlaybackSettings::isEnabled() const { return controller_.isEnabled(); }
// Emits nothing itself; listeners hear of a change through the controller's `isEnabledChanged`,
// relayed by the constructor.
void MediaPlaybackSettings::setEnabled(bool enabled) { controller_.setEnabled(enabled); }

void MediaPlaybackSettings::start() { controller_.start(); }

std::optional<std::string> MediaPlaybackSettings::errorMessage() const { return controller_.errorMessage(); }

}  // namespace tessaly
