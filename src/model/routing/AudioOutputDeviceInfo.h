#pragma once

#include "foundation/EnumRawValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// How an output connects, as the device memory groups outputs; stored by its raw text.
enum class DeviceMemoryConnectionKind { builtIn, wired, bluetooth, other };

namespace DeviceMemoryConnectionKinds {
inline constexpr EnumRawValues<DeviceMemoryConnectionKind, 4> rawValues{{{
    {DeviceMemoryConnectionKind::builtIn, "builtIn"},
    {DeviceMemoryConnectionKind::wired, "wired"},
    {DeviceMemoryConnectionKind::bluetooth, "bluetooth"},
    {DeviceMemoryConnectionKind::other, "other"},
}}};
inline constexpr auto allCases = rawValues.allCases();
constexpr std::string_view rawValue(DeviceMemoryConnectionKind kind) { return rawValues.rawValue(kind); }
// Exactly the four raw texts (case-sensitive); anything else gives nothing.
constexpr std::optional<DeviceMemoryConnectionKind> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }
// The status text's Chinese source text ("已连接", "未接入", ...); views translate it.
std::string_view statusKey(DeviceMemoryConnectionKind kind, bool connected);
// The class of a transport type (four-character code): built-in, wired buses, Bluetooth, other.
DeviceMemoryConnectionKind resolve(std::uint32_t transport);
}  // namespace DeviceMemoryConnectionKinds

// One output device as the controller lists it.
struct AudioOutputDeviceInfo {
    std::uint32_t id = 0;  // the audio system's device object
    std::string uid{};     // persistent unique identifier
    std::string name{};
    std::string connection{};  // localised transport label
    double sampleRate = 0;     // Hz; 0 when it could not be read
    bool supportsNativeVolume = false;
    std::string systemImage{};  // icon name of the transport
    bool isBluetooth = false;
    bool isSoftwareOutput = false;  // virtual or aggregate: never offered as a routing target
    DeviceMemoryConnectionKind memoryConnectionKind = DeviceMemoryConnectionKind::other;

    // "<connection> · 48.0 kHz · 原生音量" (or "软件音量"), the line under an output's name; the
    // rate is written the user's way ("48,0 kHz" in German).
    std::string detailText() const;
    // The same line's parts, for a view that breaks it between them.
    std::vector<std::string> detailParts() const;

    friend bool operator==(const AudioOutputDeviceInfo&, const AudioOutputDeviceInfo&) = default;
};

}  // namespace tessaly
