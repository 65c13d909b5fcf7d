#pragma once

#include "model/backend/AudioDiagnostics.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "settings/devices/DevicesPanePresentation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the Diagnostics tab shows, as plain functions of the controller's state.
namespace DiagnosticsPresentation {

// One label/value row: the label is a source text (the row looks it up), the value is shown as
// given.
struct Row {
    std::string label{};
    std::string value{};
    SettingsValueTone tone = SettingsValueTone::secondary;
    friend bool operator==(const Row&, const Row&) = default;
};

// "当前输出": device, processing mode, sample rate ("—" at or below 0, else "48.0 kHz" written
// the user's way), channels ("—" below 1).
std::vector<Row> currentOutputRows(const std::string& deviceName, const AudioDiagnostics& diagnostics);
// "处理状态": the tap, buffer, added latency (written the user's way), protected transitions and
// recovery; "最近错误" only with an error.
std::vector<Row> processingRows(const AudioDiagnostics& diagnostics);

// The current output's entry of `outputs` (the one whose id is `deviceID`).
std::optional<AudioOutputDeviceInfo> currentOutput(const std::vector<AudioOutputDeviceInfo>& outputs, std::uint32_t deviceID);

// "设备音量记忆" of the current output; the section is shown only while the controller's device
// volume memory is on.
struct DeviceMemorySection {
    std::string systemImage{};  // the current output's, "speaker.wave.2" when it is not listed
    std::string name{};
    std::string status{};  // "已记住" or "尚未记住"
    bool resetEnabled = false;
    friend bool operator==(const DeviceMemorySection&, const DeviceMemorySection&) = default;
};
std::optional<DeviceMemorySection> deviceMemorySection(bool deviceVolumeMemoryEnabled, bool hasCurrentDeviceMemory,
                                                       const std::optional<AudioOutputDeviceInfo>& current,
                                                       const std::string& deviceName);

// The device the reset applies to: the current output's UID, else the last read UID, else none.
std::optional<std::string> resetKey(const std::optional<AudioOutputDeviceInfo>& current,
                                    const std::optional<std::string>& currentDeviceUID);

}  // namespace DiagnosticsPresentation

}  // namespace tessaly
