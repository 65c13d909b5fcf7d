#pragma once

#include "controller/outputs/OutputArrivalBehavior.h"
#include "design/dialogs/ProductInfoDialogConfiguration.h"
#include "model/devicememory/DeviceMemorySettings.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// How a settings value text is coloured; the views map it onto the palette.
enum class SettingsValueTone { secondary, success, warning };

// What the cards of the Devices tab show, as plain functions of the controller's state. Texts
// are the shown ones (looked up where the tab looks them up); device names stay as given.
namespace DevicesPanePresentation {

// One option of a menu picker: the value it stands for and its shown text.
template <typename Value>
struct PickerOption {
    Value tag{};
    std::string label{};
    friend bool operator==(const PickerOption&, const PickerOption&) = default;
};

// The default-device picker: "未指定" (tag "") first; a chosen output that is not present gets
// one option right after it, labelled `preferredLabel`; then every output by name with its UID.
struct DefaultDevicePicker {
    std::vector<PickerOption<std::string>> options{};
    std::string selected{};  // the chosen UID, "" for none
    std::string label{};     // on the menu button: `preferredLabel`
    friend bool operator==(const DefaultDevicePicker&, const DefaultDevicePicker&) = default;
};
DefaultDevicePicker defaultDevicePicker(const std::vector<AudioOutputDeviceInfo>& outputs,
                                        const std::optional<std::string>& preferredUID, const std::string& preferredLabel);
// The UID the controller is given for a picker tag: none for "".
std::optional<std::string> preferredUIDForTag(const std::string& tag);

std::vector<PickerOption<OutputArrivalBehavior>> arrivalOptions();
// The stored disconnect choices: "wait", "builtIn", "previous".
std::vector<PickerOption<std::string>> disconnectOptions();
// The menu button's text of a stored disconnect choice: any text but "builtIn" and "previous"
// reads "等待重新连接".
std::string disconnectLabel(const std::string& stored);

// A row of the volume memory list.
struct VolumeMemoryRow {
    std::string id{};
    std::string name{};
    std::string systemImage{};
    std::string status{};
    SettingsValueTone statusTone = SettingsValueTone::secondary;
    std::string savedVolume{};        // "13%": the saved volume, else the default device volume
    std::string applicationCount{};  // "2个"
    bool resetEnabled = false;
    friend bool operator==(const VolumeMemoryRow&, const VolumeMemoryRow&) = default;
};
std::vector<VolumeMemoryRow> volumeMemoryRows(const std::vector<DeviceMemoryListEntry>& entries, float defaultDeviceVolume,
                                              const std::function<bool(const std::string&)>& canReset);

// A row of the configuration memory list.
struct ConfigurationMemoryRow {
    std::string id{};
    std::string name{};
    std::string systemImage{};
    std::string status{};  // always in the secondary colour
    std::string marker{};  // "已自定义设置" or "默认"
    bool restoreEnabled = false;
    friend bool operator==(const ConfigurationMemoryRow&, const ConfigurationMemoryRow&) = default;
};
std::vector<ConfigurationMemoryRow> configurationMemoryRows(const std::vector<DeviceMemoryListEntry>& entries,
                                                            const std::function<bool(const std::string&)>& customized);

// The status text of a remembered device.
std::string memoryStatus(const DeviceMemoryListEntry& entry);

// A row of the quick-switch list: one per present output, hidden ones included.
struct CycleRow {
    std::uint32_t id = 0;
    std::string uid{};
    std::string name{};
    std::string connection{};
    std::string systemImage{};
    bool included = true;
    std::string accessibleName{};  // "<name> · 设备快捷切换"
    friend bool operator==(const CycleRow&, const CycleRow&) = default;
};
std::vector<CycleRow> cycleRows(const std::vector<AudioOutputDeviceInfo>& outputs, const std::set<std::string>& excluded);

// Whether an entry of `outputs` is the current output `deviceID` ("设为默认" needs one).
bool listsCurrentOutput(const std::vector<AudioOutputDeviceInfo>& outputs, std::uint32_t deviceID);

// The confirmation asked before the configuration memory is switched on; its one action is
// "confirm".
ProductInfoDialogConfiguration deviceSettingsDialog();

}  // namespace DevicesPanePresentation

}  // namespace tessaly
