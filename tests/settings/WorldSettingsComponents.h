/*
 * Gathers the parts of one running controller that the settings tabs read and call into a single
 * aggregate for tests. Both callbacks capture by reference, the controller or its Bluetooth
 * controller, so these must outlive every copy of the result. One listener passed to followChanges
 * hears the changes of both.
 */
#pragma once

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "settings/SettingsPaneContext.h"

namespace tessaly::test {

// The tabs' audio components over a live controller, wired as the app wires them.
inline SettingsAudioComponents settingsAudioComponents(AudioDeviceController& controller) {
    BluetoothAudioController& bluetooth = controller.bluetoothAudio();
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
                // The listener is copied here and moved only into the second connection; moving it
                // here would leave that one empty. The receiver ends both connections when
                // destroyed.
                QObject::connect(&controller, &AudioDeviceController::objectWillChange, &receiver, listener);
                QObject::connect(&bluetooth, &BluetoothAudioController::devicesChanged, &receiver, std::move(listener));
            },
    };
}

}  // namespace tessaly::test
