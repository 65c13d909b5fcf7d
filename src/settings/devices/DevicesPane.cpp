/*
 * Assembles the Devices tab from its cards and keeps them current. Each card gets just the
 * controls and readings it needs from the context, and four change signals lead to the same
 * refresh. Showing and hiding the tab start and stop the Bluetooth refresh loop.
 */
#include "settings/devices/DevicesPane.h"

#include "controller/components/keys/HotKeyCycleChoice.h"
#include "controller/components/outputs/OutputPreferenceControls.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "settings/devices/DevicesPaneCards.h"
#include "settings/devices/SettingsDeviceAudio.h"

namespace tessaly {

// The loop reads its scheduler and callback from `context_`, not from the moved-from parameter;
// this relies on `context_` being declared before `bluetoothRefresh_`.
DevicesPane::DevicesPane(DevicesPaneContext context, QWidget* parent)
    : SettingsScroll(parent),
      context_(std::move(context)),
      bluetoothRefresh_(context_.scheduler, context_.refreshBluetooth) {
    const SettingsKit& kit = context_.kit;
    bluetooth_ = new BluetoothConnectionsCard(kit, context_.defaults);
    switching_ = new AutomaticSwitchingCard(kit, context_.memoryActions, context_.outputs, context_.preferences, context_.defaults);
    volumeMemory_ = new VolumeMemoryCard(kit, context_.memoryActions, context_.memory, context_.preferences, context_.defaults);
    // The card's switch comes back to the pane, which holds the function that presents the
    // confirmation.
    configurationMemory_ = new ConfigurationMemoryCard(kit, context_.memoryActions, context_.outputs, context_.memory, context_.defaults,
                                                       [this](bool enabled) { requestDeviceSettingsMemory(enabled); });
    quickSwitch_ = new QuickSwitchCard(kit, context_.outputs, context_.hotKeyCycle);
    hidden_ = new HiddenDevicesCard(kit, context_.visibility);
    addContent(bluetooth_);
    addContent(makeDefaultVolumeCard(kit, context_.preferences));
    addContent(switching_);
    addContent(volumeMemory_);
    addContent(configurationMemory_);
    addContent(quickSwitch_);
    addContent(hidden_);

    connect(&context_.audio, &SettingsDeviceAudio::changed, this, [this] { refresh(); });
    connect(&context_.preferences, &OutputPreferenceControls::changed, this, [this] { refresh(); });
    connect(&context_.hotKeyCycle, &HotKeyCycleChoice::excludedHotKeyOutputDeviceUIDsChanged, this, [this] { refresh(); });
    connect(&context_.visibility, &OutputDeviceVisibilityStore::hiddenNamesChanged, this, [this] { refresh(); });
}

// Stops the loop before the members it works with are destroyed.
DevicesPane::~DevicesPane() { bluetoothRefresh_.stop(); }

void DevicesPane::requestDeviceSettingsMemory(bool enabled) {
    // The qualifier picks the free function; the unqualified name would find this method, which
    // takes one argument.
    tessaly::requestDeviceSettingsMemory(enabled, context_.memoryActions, context_.presentDeviceSettingsDialog);
}

void DevicesPane::setOnScreen(bool onScreen) {
    if (onScreen) bluetoothRefresh_.start();
    else bluetoothRefresh_.stop();
}

void DevicesPane::showEvent(QShowEvent* event) {
    SettingsScroll::showEvent(event);
    setOnScreen(true);
}

void DevicesPane::hideEvent(QHideEvent* event) {
    SettingsScroll::hideEvent(event);
    setOnScreen(false);
}

}  // namespace tessaly
