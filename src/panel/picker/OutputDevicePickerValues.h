#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BluetoothAudioController;
class OutputDeviceVisibilityStore;
class PanelContext;

// What the output picker shows, derived anew from the controller (or, in demonstration mode, the
// demonstration model), its Bluetooth controller and the visibility store at every read; and the
// steps its rows carry out, which decide anew when they run. The picker widget only draws these
// values and forwards gestures. Main thread only.

// The published state of a Bluetooth controller, as the picker reads it.
struct PickerBluetoothState {
    std::vector<BluetoothAudioDevice> devices;
    BluetoothAuthorization authorization = BluetoothAuthorization::notDetermined;
    bool poweredOff = false;
    std::optional<std::string> pendingAddress;  // the device an operation runs on
    bool isDisconnecting = false;
    bool waitingForAudio = false;

    static PickerBluetoothState of(const BluetoothAudioController& controller);
};

// What one evaluation reads.
struct OutputPickerSources {
    std::vector<AudioOutputDeviceInfo> outputs;  // in the controller's order
    std::optional<AudioOutputDeviceInfo> current;
    bool controlEnabled = false;
    bool showBluetoothConnections = true;
    PickerBluetoothState bluetooth;
    const OutputDeviceVisibilityStore& visibility;
};
// The demonstration model's outputs, selection, Bluetooth controller and store in demonstration
// mode; the controller's otherwise.
OutputPickerSources outputPickerSources(PanelContext& panel, bool showBluetoothConnections);
// The Bluetooth controller and visibility store the picker uses now (the demonstration model's in
// demonstration mode).
BluetoothAudioController& pickerBluetooth(PanelContext& panel);
OutputDeviceVisibilityStore& pickerVisibility(PanelContext& panel);
// The current output: the demonstration model's selected one, or the first listed output with the
// controller's device identifier.
std::optional<AudioOutputDeviceInfo> pickerCurrentOutput(PanelContext& panel);

// The outputs listed, in the controller's order: the current one always, the others unless hidden.
std::vector<AudioOutputDeviceInfo> visibleOutputs(const OutputPickerSources& sources);
// The paired devices listed after the outputs: connected ones, and the others while
// "showBluetoothConnections" is on; not hidden under their "bluetooth:" key; none whose output is
// listed (those take their output's place).
std::vector<BluetoothAudioDevice> additionalDevices(const OutputPickerSources& sources);

struct BluetoothRowValues {
    BluetoothAudioDevice device;
    std::optional<AudioOutputDeviceInfo> output;
    bool isSelected = false;
    bool isPending = false;
    std::string status;  // a source text
    bool busy = false;
    bool disabled = false;
    friend bool operator==(const BluetoothRowValues&, const BluetoothRowValues&) = default;
};
BluetoothRowValues bluetoothRowValues(const OutputPickerSources& sources, const BluetoothAudioDevice& device,
                                      const std::optional<AudioOutputDeviceInfo>& output);

// One entry of a row's menu ("断开连接", "隐藏设备").
struct PickerMenuEntry {
    enum class Kind { disconnect, hide };
    Kind kind;
    std::string title;  // a source text
    bool enabled = true;
    friend bool operator==(const PickerMenuEntry&, const PickerMenuEntry&) = default;
};
// A Bluetooth row's actions: "断开连接" while connected (off while any operation runs), then
// "隐藏设备" (off for the device being connected or disconnected and for the current output).
std::vector<PickerMenuEntry> bluetoothActions(const OutputPickerSources& sources, const BluetoothAudioDevice& device);
// An output row's menu: "隐藏设备", off for the current output.
std::vector<PickerMenuEntry> outputRowMenu(const OutputPickerSources& sources, const AudioOutputDeviceInfo& output);

struct PickerRowValues {
    // A plain output row (no Bluetooth values), or a Bluetooth row with or without its output.
    std::optional<AudioOutputDeviceInfo> output;
    bool isSelected = false;
    std::optional<BluetoothRowValues> bluetooth;
    friend bool operator==(const PickerRowValues&, const PickerRowValues&) = default;
};

enum class BluetoothFooterAction { requestAccess, openSettings };

struct OutputPickerValues {
    std::vector<PickerRowValues> rows;
    // Shown instead of the rows when there are none: a source text.
    std::optional<std::string> emptyText;
    bool showsFooter = false;
    std::string footerText;  // a source text
    BluetoothFooterAction footerAction = BluetoothFooterAction::openSettings;
    friend bool operator==(const OutputPickerValues&, const OutputPickerValues&) = default;
};
OutputPickerValues outputPickerValues(const OutputPickerSources& sources);
// The footer's text and action for the Bluetooth permission and power state.
std::pair<std::string, BluetoothFooterAction> bluetoothFooter(BluetoothAuthorization authorization, bool poweredOff);

// --- The steps, each deciding anew (demonstration mode included) when it runs

// A tap on an output row, after the collapse: nothing for the current output.
void selectOutputStep(PanelContext& panel, const AudioOutputDeviceInfo& tapped);
// A tap on a Bluetooth row, after the collapse: nothing when the device is the current output; in
// demonstration mode its output becomes the default (nothing without one); otherwise it is
// connected and selected.
void connectBluetoothStep(PanelContext& panel, const BluetoothAudioDevice& device,
                          const std::optional<AudioOutputDeviceInfo>& output);
// "断开连接" of a Bluetooth row.
void disconnectBluetooth(PanelContext& panel, const BluetoothAudioDevice& device);
// "隐藏设备": true when the store took it (the panel then shows its toast).
bool hideOutput(PanelContext& panel, const AudioOutputDeviceInfo& output);
bool hideBluetoothDevice(PanelContext& panel, const BluetoothAudioDevice& device);

}  // namespace tessaly
