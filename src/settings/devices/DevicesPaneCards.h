#pragma once

#include "design/controls/ProductCardSurface.h"
#include "design/dialogs/ProductInfoDialogConfiguration.h"
#include "settings/devices/DevicesPanePresentation.h"
#include "settings/devices/DevicesPaneRows.h"
#include "settings/kit/SettingsBoundView.h"
#include "settings/kit/SettingsKeyedRows.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsMenuPicker.h"

#include <QWidget>

#include <functional>
#include <string>

namespace tessaly {

class DeviceMemoryControls;
class DeviceMemoryReadings;
class HotKeyCycleChoice;
class OutputPreferenceControls;
class OutputDeviceVisibilityStore;
class ProductButton;
class ProductLabel;
class ProductSwitch;
class OutputStateReadings;
class SettingsStore;

// The seven cards of the Devices tab. Each shows the sources it is given and changes them only
// through their operations; refresh() (SettingsBoundView) shows their current state again and
// keeps list rows by identity. `defaults` is the standard settings store, whose switches the
// cards read at every refresh. Main thread.

// 1. "蓝牙连接": whether the quick panel offers paired Bluetooth devices ("showBluetoothConnections").
class BluetoothConnectionsCard final : public ProductCardSurface, public SettingsBoundView {
    Q_OBJECT
public:
    BluetoothConnectionsCard(const SettingsKit& kit, SettingsStore& defaults, QWidget* parent = nullptr);
    ProductSwitch* toggle() const { return switch_; }
    void refresh() override;

private:
    SettingsStore& defaults_;
    Binding<bool> isOn_;
    ProductSwitch* switch_;
};

// 2. "设备默认音量": the description and the slider of the default device volume.
QWidget* makeDefaultVolumeCard(const SettingsKit& kit, OutputPreferenceControls& preferences);

// 3. "设备自动切换": the default device, the arrival choice and the disconnect choice.
class AutomaticSwitchingCard final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    AutomaticSwitchingCard(const SettingsKit& kit, const DeviceMemoryControls& memoryActions,
                           const OutputStateReadings& outputs, OutputPreferenceControls& preferences,
                           SettingsStore& defaults, QWidget* parent = nullptr);
    SettingsMenuPicker<std::string>* defaultDevicePicker() const { return defaultDevice_; }
    SettingsMenuPicker<OutputArrivalBehavior>* arrivalPicker() const { return arrival_; }
    SettingsMenuPicker<std::string>* disconnectPicker() const { return disconnect_; }
    void refresh() override;

private:
    const DeviceMemoryControls& memoryActions_;
    const OutputStateReadings& outputs_;
    OutputPreferenceControls& preferences_;
    SettingsMenuPicker<std::string>* defaultDevice_;
    SettingsMenuPicker<OutputArrivalBehavior>* arrival_;
    SettingsMenuPicker<std::string>* disconnect_;
};

// 4. "设备音量记忆": the master switch and, while it is on, one row per remembered device.
class VolumeMemoryCard final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    VolumeMemoryCard(const SettingsKit& kit, DeviceMemoryControls& memoryActions, const DeviceMemoryReadings& memory,
                     OutputPreferenceControls& preferences, SettingsStore& defaults, QWidget* parent = nullptr);
    SettingsSection* section() const { return section_; }
    SettingsKeyedRows<DevicesPanePresentation::VolumeMemoryRow>* rows() const { return rows_; }
    void refresh() override;

private:
    DeviceMemoryControls& memoryActions_;
    const DeviceMemoryReadings& memory_;
    OutputPreferenceControls& preferences_;
    SettingsStore& defaults_;
    SettingsSection* section_;
    SettingsKeyedRows<DevicesPanePresentation::VolumeMemoryRow>* rows_;
};

// 5. "设备配置记忆": the switch asks `requestMemory` (the root asks for confirmation before the
// memory goes on); while on, "设为默认" and one row per remembered device.
class ConfigurationMemoryCard final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    ConfigurationMemoryCard(const SettingsKit& kit, DeviceMemoryControls& memoryActions, const OutputStateReadings& outputs,
                            const DeviceMemoryReadings& memory, SettingsStore& defaults,
                            std::function<void(bool)> requestMemory, QWidget* parent = nullptr);
    SettingsSection* section() const { return section_; }
    ProductButton* makeDefaultButton() const { return makeDefault_; }
    SettingsKeyedRows<DevicesPanePresentation::ConfigurationMemoryRow>* rows() const { return rows_; }
    void refresh() override;

private:
    DeviceMemoryControls& memoryActions_;
    const OutputStateReadings& outputs_;
    const DeviceMemoryReadings& memory_;
    SettingsStore& defaults_;
    SettingsSection* section_;
    QWidget* memoryContent_;
    ProductButton* makeDefault_;
    SettingsKeyedRows<DevicesPanePresentation::ConfigurationMemoryRow>* rows_;
};

// 6. "设备快捷切换": one switch per present output for the output-cycle shortcuts.
class QuickSwitchCard final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    QuickSwitchCard(const SettingsKit& kit, const OutputStateReadings& outputs, HotKeyCycleChoice& cycle,
                    QWidget* parent = nullptr);
    SettingsKeyedRows<DevicesPanePresentation::CycleRow>* rows() const { return rows_; }
    void refresh() override;

private:
    const OutputStateReadings& outputs_;
    HotKeyCycleChoice& cycle_;
    SettingsKeyedRows<DevicesPanePresentation::CycleRow>* rows_;
};

// 7. "已隐藏的设备": the hidden devices, each with "恢复显示"; "恢复全部设备" in the header while any
// is hidden.
class HiddenDevicesCard final : public QWidget, public SettingsBoundView {
    Q_OBJECT
public:
    HiddenDevicesCard(const SettingsKit& kit, OutputDeviceVisibilityStore& visibility, QWidget* parent = nullptr);
    SettingsSection* section() const { return section_; }
    ProductLabel* emptyText() const { return empty_; }
    SettingsKeyedRows<OutputDeviceVisibilityStore::HiddenDevice>* rows() const { return rows_; }
    void refresh() override;

private:
    OutputDeviceVisibilityStore& visibility_;
    SettingsSection* section_;
    ProductLabel* empty_;
    SettingsKeyedRows<OutputDeviceVisibilityStore::HiddenDevice>* rows_;
};

// The configuration memory's switch: on asks through `present` with the confirmation (whose
// "confirm" the root answers with setAudioSettingsMemoryEnabled(true)) and changes nothing else;
// off switches the memory off at once.
void requestDeviceSettingsMemory(bool enabled, DeviceMemoryControls& memoryActions,
                                 const std::function<void(ProductInfoDialogConfiguration)>& present);

}  // namespace tessaly
