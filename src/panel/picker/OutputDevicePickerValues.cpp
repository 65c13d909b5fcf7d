/*
 * Turns the displayed audio state into the rows, menus and footer of the output list, and carries
 * out what a row asks for. One half is pure derivation: a gathering function collects outputs,
 * current output, Bluetooth state and visibility store into one sources struct, and the value
 * functions read nothing but that struct. The other half is the steps, which take the panel
 * instead and look up the current output, controller or store again when they run, because a tap
 * or menu choice may be older than the state it acts on.
 */
#include "panel/picker/OutputDevicePickerValues.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "panel/DisplayedAudio.h"
#include "panel/PanelAudioSource.h"
#include "panel/PanelContext.h"

#include <algorithm>

namespace tessaly {
namespace {

constexpr const char* pickerSource = "quick_panel_device_picker";

// The paired device's output among the listed Bluetooth outputs (both addresses present and equal).
bool sameAddress(const std::string& deviceID, const AudioOutputDeviceInfo& output) {
    const auto device = BluetoothAudioPolicy::addressKey(deviceID);
    const auto listed = BluetoothAudioPolicy::addressKey(output.uid);
    return device && listed && *device == *listed;
}

}  // namespace

// The braces fill the struct by position, so the order must follow its member declarations; two
// swapped bools would still compile.
PickerBluetoothState PickerBluetoothState::of(const BluetoothAudioController& controller) {
    return {controller.devices(),         controller.authorization(),  controller.isPoweredOff(),
            controller.pendingAddress(), controller.isDisconnecting(), controller.waitingForAudio()};
}

BluetoothAudioController& pickerBluetooth(PanelContext& panel) { return panel.displayed().bluetooth(); }

OutputDeviceVisibilityStore& pickerVisibility(PanelContext& panel) { return panel.displayed().outputVisibility(); }

std::optional<AudioOutputDeviceInfo> pickerCurrentOutput(PanelContext& panel) { return panel.displayed().currentOutput(); }

// Outputs and Bluetooth state are held by value, but the visibility store is held by reference, so
// the result must not outlive the store and sees later changes to it.
OutputPickerSources outputPickerSources(PanelContext& panel, bool showBluetoothConnections) {
    DisplayedAudio& audio = panel.displayed();
    return OutputPickerSources{audio.outputDevices(),
                               audio.currentOutput(),
                               audio.controlsActive(),
                               showBluetoothConnections,
                               PickerBluetoothState::of(pickerBluetooth(panel)),
                               pickerVisibility(panel)};
}

std::vector<AudioOutputDeviceInfo> visibleOutputs(const OutputPickerSources& sources) {
    std::vector<AudioOutputDeviceInfo> shown;
    for (const auto& output : sources.outputs) {
        // Identity is the id alone. With no current output this is false for every entry, and the
        // store alone decides.
        const bool isCurrent = sources.current && sources.current->id == output.id;
        if (isCurrent || !sources.visibility.isHidden(output)) shown.push_back(output);
    }
    return shown;
}

std::vector<BluetoothAudioDevice> additionalDevices(const OutputPickerSources& sources) {
    std::vector<BluetoothAudioDevice> shown;
    const auto& hidden = sources.visibility.hiddenNames();
    for (const auto& device : sources.bluetooth.devices) {
        if (!sources.showBluetoothConnections && !device.isConnected) continue;
        if (hidden.contains(OutputDeviceVisibilityStore::deviceKey(device))) continue;
        // Matches against all outputs, not just the visible ones. A connected device whose output
        // was hidden therefore does not come back here as a second row.
        if (BluetoothAudioController::output(device, sources.outputs)) continue;
        shown.push_back(device);
    }
    return shown;
}

BluetoothRowValues bluetoothRowValues(const OutputPickerSources& sources, const BluetoothAudioDevice& device,
                                      const std::optional<AudioOutputDeviceInfo>& output) {
    const PickerBluetoothState& bluetooth = sources.bluetooth;
    BluetoothRowValues row;
    row.device = device;
    row.output = output;
    row.isSelected = output && sources.current && sources.current->id == output->id;
    // An empty pendingAddress compares unequal to any id, so no row is pending while no operation
    // runs.
    row.isPending = bluetooth.pendingAddress == device.id;
    // The first match wins, so a running operation outranks the settled states: the current output
    // being disconnected reads "正在断开…", not "正在使用", though isSelected stays true.
    if (row.isPending && bluetooth.isDisconnecting) {
        row.status = "正在断开…";
    } else if (row.isPending && bluetooth.waitingForAudio) {
        row.status = "等待音频就绪…";
    } else if (row.isPending) {
        row.status = "正在连接…";
    } else if (row.isSelected) {
        row.status = "正在使用";
    } else if (output) {
        row.status = "已连接";
    } else if (device.isConnected) {
        row.status = "已连接，音频未就绪";
    } else {
        row.status = "未连接";
    }
    row.busy = row.isPending;
    // The selected row stays enabled even when control is off. A row with an output needs only
    // controlEnabled, since its audio already exists. A row without one must first connect, so it
    // also needs permission, power and no operation pending on any device.
    if (row.isSelected) {
        row.disabled = false;
    } else if (output) {
        row.disabled = !sources.controlEnabled;
    } else {
        row.disabled = bluetooth.pendingAddress.has_value() || !sources.controlEnabled ||
                       bluetooth.authorization != BluetoothAuthorization::allowedAlways || bluetooth.poweredOff;
    }
    return row;
}

std::vector<PickerMenuEntry> bluetoothActions(const OutputPickerSources& sources, const BluetoothAudioDevice& device) {
    const PickerBluetoothState& bluetooth = sources.bluetooth;
    std::vector<PickerMenuEntry> entries;
    // The two entries are blocked differently. While an operation runs on device A, a connected
    // device B has "断开连接" off, but its "隐藏设备" still depends only on canHide.
    if (device.isConnected) {
        entries.push_back({PickerMenuEntry::Kind::disconnect, "断开连接", !bluetooth.pendingAddress.has_value()});
    }
    const bool pending = bluetooth.pendingAddress == device.id;
    entries.push_back(
        {PickerMenuEntry::Kind::hide, "隐藏设备", !pending && sources.visibility.canHide(device, sources.current)});
    return entries;
}

std::vector<PickerMenuEntry> outputRowMenu(const OutputPickerSources& sources, const AudioOutputDeviceInfo& output) {
    return {{PickerMenuEntry::Kind::hide, "隐藏设备", sources.visibility.canHide(output, sources.current)}};
}

std::pair<std::string, BluetoothFooterAction> bluetoothFooter(BluetoothAuthorization authorization, bool poweredOff) {
    // Permission is decided before power: poweredOff changes the text only once access is allowed,
    // so a denied app with Bluetooth off still shows "允许蓝牙访问".
    switch (authorization) {
    case BluetoothAuthorization::notDetermined: return {"显示已配对的蓝牙设备", BluetoothFooterAction::requestAccess};
    case BluetoothAuthorization::restricted:
    case BluetoothAuthorization::denied: return {"允许蓝牙访问", BluetoothFooterAction::openSettings};
    case BluetoothAuthorization::allowedAlways: break;
    }
    return {poweredOff ? "蓝牙已关闭，前往设置" : "蓝牙设置", BluetoothFooterAction::openSettings};
}

OutputPickerValues outputPickerValues(const OutputPickerSources& sources) {
    OutputPickerValues values;
    for (const auto& output : visibleOutputs(sources)) {
        PickerRowValues row;
        row.output = output;
        row.isSelected = sources.current && sources.current->id == output.id;
        if (output.isBluetooth) {
            const auto& paired = sources.bluetooth.devices;
            auto device = std::find_if(paired.begin(), paired.end(),
                                       [&](const BluetoothAudioDevice& d) { return sameAddress(d.id, output); });
            // Without a paired device at the same address the Bluetooth output stays a plain
            // output row, for example while the device list is empty.
            if (device != paired.end()) row.bluetooth = bluetoothRowValues(sources, *device, output);
        }
        values.rows.push_back(std::move(row));
    }
    for (const auto& device : additionalDevices(sources)) {
        PickerRowValues row;
        // Passing no output means this row is never selected, and its status can only be a pending
        // one, "已连接，音频未就绪" or "未连接".
        row.bluetooth = bluetoothRowValues(sources, device, std::nullopt);
        values.rows.push_back(std::move(row));
    }
    if (values.rows.empty()) {
        // One hidden name is enough to choose the second text; the names are not compared with the
        // devices present.
        values.emptyText = sources.visibility.hiddenNames().empty() ? "没有发现可用的输出设备" : "设备已全部隐藏";
    }
    values.showsFooter = sources.showBluetoothConnections;
    // Filled even when showsFooter is false, so these fields still take part in comparing two
    // OutputPickerValues.
    std::tie(values.footerText, values.footerAction) =
        bluetoothFooter(sources.bluetooth.authorization, sources.bluetooth.poweredOff);
    return values;
}

// --- Steps

void selectOutputStep(PanelContext& panel, const AudioOutputDeviceInfo& tapped) {
    // Read now rather than taken from the row, as the current output may have changed since the
    // tap.
    const auto current = pickerCurrentOutput(panel);
    if (current && current->id == tapped.id) return;
    panel.displayed().selectOutput(tapped, pickerSource);
}

void connectBluetoothStep(PanelContext& panel, const BluetoothAudioDevice& device,
                          const std::optional<AudioOutputDeviceInfo>& output) {
    const auto current = pickerCurrentOutput(panel);
    // Compares addresses because the device carries no output id and the output argument may be
    // empty; a current output that is not Bluetooth never counts as this device.
    if (current && current->isBluetooth && sameAddress(device.id, *current)) return;
    panel.displayed().connectBluetooth(device, output);
}

void disconnectBluetooth(PanelContext& panel, const BluetoothAudioDevice& device) {
    pickerBluetooth(panel).disconnect(device);
}

bool hideOutput(PanelContext& panel, const AudioOutputDeviceInfo& output) {
    // The store gets the output that is current at this moment, not the one the menu was built
    // with.
    return pickerVisibility(panel).hide(output, pickerCurrentOutput(panel));
}

bool hideBluetoothDevice(PanelContext& panel, const BluetoothAudioDevice& device) {
    // Repeats the menu's pending check, since an operation may have started while the menu was
    // open. Only an operation on this same device refuses the hide.
    if (pickerBluetooth(panel).pendingAddress() == device.id) return false;
    return pickerVisibility(panel).hide(device, pickerCurrentOutput(panel));
}

}  // namespace tessaly
