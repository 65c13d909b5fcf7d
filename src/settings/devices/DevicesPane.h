#pragma once

#include "controller/bluetooth/BluetoothRefreshLoop.h"
#include "design/dialogs/ProductInfoDialogConfiguration.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsScroll.h"

#include <functional>

namespace tessaly {

class AutomaticSwitchingCard;
class BluetoothConnectionsCard;
class ConfigurationMemoryCard;
class DeviceMemoryControls;
class DeviceMemoryReadings;
class HiddenDevicesCard;
class HotKeyCycleChoice;
class OutputPreferenceControls;
class OutputStateReadings;
class OutputDeviceVisibilityStore;
class QuickSwitchCard;
class Scheduler;
class SettingsDeviceAudio;
class SettingsStore;
class VolumeMemoryCard;

// What the Devices tab works on; all outlive the tab.
struct DevicesPaneContext {
    const SettingsKit& kit;
    SettingsDeviceAudio& audio;
    // The listed outputs and the current output (the controller's change announces theirs too).
    const OutputStateReadings& outputs;
    // Device memory's switches as stored (the controller's change announces theirs too).
    const DeviceMemoryReadings& memory;
    // What the user asks of device memory, and its list of remembered outputs.
    DeviceMemoryControls& memoryActions;
    // The default volume, the preferred output, the arrival and the loss choices.
    OutputPreferenceControls& preferences;
    // The outputs the hot-key cycle skips (the quick switch card).
    HotKeyCycleChoice& hotKeyCycle;
    // Reloads the Bluetooth permission and paired devices; `done` runs once the reload ended.
    BluetoothRefreshLoop::Refresh refreshBluetooth;
    SettingsStore& defaults;  // the standard settings store
    OutputDeviceVisibilityStore& visibility;
    Scheduler& scheduler;
    // The settings window presents the confirmation of the configuration memory; its "confirm"
    // turns the memory on.
    std::function<void(ProductInfoDialogConfiguration)> presentDeviceSettingsDialog;
};

// The Devices tab: one page of seven cards, always all present, in this order: Bluetooth
// connections, default device volume, automatic switching, volume memory, configuration memory,
// quick switch, hidden devices. It keeps no state of its own: it redraws when the controller, the
// output preferences, the hot-key cycle or the visibility store announces a change. While it is on screen, the Bluetooth
// task refreshes the paired devices (BluetoothRefreshLoop). Main thread.
class DevicesPane final : public SettingsScroll {
    Q_OBJECT
public:
    explicit DevicesPane(DevicesPaneContext context, QWidget* parent = nullptr);
    ~DevicesPane() override;

    // The setter of the configuration memory's switch.
    void requestDeviceSettingsMemory(bool enabled);
    // Whether the tab is on screen (its window shown and not minimised): the Bluetooth task runs
    // only then. Showing and hiding the tab say so too.
    void setOnScreen(bool onScreen);

    BluetoothConnectionsCard* bluetoothCard() const { return bluetooth_; }
    AutomaticSwitchingCard* switchingCard() const { return switching_; }
    VolumeMemoryCard* volumeMemoryCard() const { return volumeMemory_; }
    ConfigurationMemoryCard* configurationMemoryCard() const { return configurationMemory_; }
    QuickSwitchCard* quickSwitchCard() const { return quickSwitch_; }
    HiddenDevicesCard* hiddenDevicesCard() const { return hidden_; }
    const BluetoothRefreshLoop& bluetoothRefresh() const { return bluetoothRefresh_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DevicesPaneContext context_;
    BluetoothRefreshLoop bluetoothRefresh_;
    BluetoothConnectionsCard* bluetooth_;
    AutomaticSwitchingCard* switching_;
    VolumeMemoryCard* volumeMemory_;
    ConfigurationMemoryCard* configurationMemory_;
    QuickSwitchCard* quickSwitch_;
    HiddenDevicesCard* hidden_;
};

}  // namespace tessaly
