#include "settings/panes/DevicesPane.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "settings/devices/ControllerSettingsDeviceAudio.h"
#include "settings/devices/DevicesPane.h"
#include "settings/panes/PlaceholderPane.h"

namespace tessaly {

QWidget* devicesPane(const SettingsPaneContext& context, QWidget* parent) {
    AudioDeviceController* controller = context.services.controller;
    if (!controller) return placeholderPane(context, SettingsPane::devices, "speaker.wave.2", parent);
    auto* audio = new ControllerSettingsDeviceAudio(*controller, context.services.scheduler);
    SettingsViewState& state = context.state;
    BluetoothAudioController& bluetooth = controller->bluetoothAudio();
    auto* pane = new DevicesPane({context.kit, *audio, controller->outputState(), controller->deviceMemory(), controller->deviceMemoryActions(), controller->outputPreferences(),
                                  controller->hotKeyCycle(),
                                  [&bluetooth](std::function<void()> done) { bluetooth.refresh(std::move(done)); },
                                  context.services.defaults,
                                  controller->outputDeviceVisibility(), context.services.scheduler,
                                  [&state](ProductInfoDialogConfiguration dialog) {
                                      state.deviceSettingsDialog().setItem(std::move(dialog));
                                  }},
                                 parent);
    // The adapter goes with the tab (after the cards that read it).
    audio->setParent(pane);
    QObject::connect(&state, &SettingsViewState::windowVisibleChanged, pane,
                     [pane, &state] { pane->setOnScreen(state.isPaneOnScreen(SettingsPane::devices)); });
    return pane;
}

}  // namespace tessaly
