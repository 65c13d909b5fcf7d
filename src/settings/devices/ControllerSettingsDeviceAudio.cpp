/*
 * Turns two change signals of the controller side into the single `changed` signal that the
 * settings tabs listen to. Both go through the same coalesced action, so a controller change and a
 * Bluetooth change in one burst end in one announcement.
 */
#include "settings/devices/ControllerSettingsDeviceAudio.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"

namespace tessaly {

ControllerSettingsDeviceAudio::ControllerSettingsDeviceAudio(AudioDeviceController& controller, Scheduler& scheduler,
                                                             QObject* parent)
    : SettingsDeviceAudio(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    // Only requests the announcement; emitting `changed` here would let the tabs read values from
    // before the change.
    auto announce = [this] { announceChange_.request(); };
    connect(&controller_, &AudioDeviceController::objectWillChange, this, announce);
    // The remembered Bluetooth devices feed both memory lists.
    connect(&controller_.bluetoothAudio(), &BluetoothAudioController::devicesChanged, this, announce);
}

ControllerSettingsDeviceAudio::~ControllerSettingsDeviceAudio() = default;


}  // namespace tessaly
