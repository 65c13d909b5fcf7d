/*
 * Sorts outputs into connection classes by transport code, picks the status text for a class, and
 * builds the line shown under an output's name. The line has one source: detailText() joins what
 * detailParts() returns, so a change to the parts shows in both.
 */
#include "model/routing/AudioOutputDeviceInfo.h"

#include "foundation/l10n/L10n.h"

#include <cmath>

namespace tessaly {

namespace {

// Packs the characters with the first one in the highest byte, so "usb " gives 0x75736220. The
// array size of 5 counts the terminating zero, so a literal must have exactly four characters,
// trailing space included. Being constexpr lets the results serve as case labels.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

}  // namespace

namespace DeviceMemoryConnectionKinds {

std::string_view statusKey(DeviceMemoryConnectionKind kind, bool connected) {
    switch (kind) {
    case DeviceMemoryConnectionKind::builtIn: return connected ? "内置" : "当前不可用";
    case DeviceMemoryConnectionKind::wired: return connected ? "已接入" : "未接入";
    case DeviceMemoryConnectionKind::bluetooth: return connected ? "已连接" : "未连接";
    case DeviceMemoryConnectionKind::other: return connected ? "已连接" : "当前不可用";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return "当前不可用";
}

DeviceMemoryConnectionKind resolve(std::uint32_t transport) {
    switch (transport) {
    case fourCharCode("bltn"): return DeviceMemoryConnectionKind::builtIn;
    case fourCharCode("1394"):
    case fourCharCode("dprt"):
    case fourCharCode("hdmi"):
    case fourCharCode("pci "):
    case fourCharCode("thun"):
    case fourCharCode("usb "): return DeviceMemoryConnectionKind::wired;
    case fourCharCode("blue"):
    case fourCharCode("blea"): return DeviceMemoryConnectionKind::bluetooth;
    default: return DeviceMemoryConnectionKind::other;
    }
}

}  // namespace DeviceMemoryConnectionKinds

std::vector<std::string> AudioOutputDeviceInfo::detailParts() const {
    // A rate of 44100 is shown as 44.1 with one decimal in kHz, and 800 as 800 with none in Hz.
    const bool kilohertz = sampleRate >= 1000;
    const double shown = std::isfinite(sampleRate) ? sampleRate : 0;
    return {connection, L10n::decimal(kilohertz ? shown / 1000 : shown, kilohertz ? 1 : 0) + (kilohertz ? " kHz" : " Hz"),
            L10n::text(supportsNativeVolume ? "原生音量" : "软件音量")};
}

std::string AudioOutputDeviceInfo::detailText() const {
    std::string text;
    // The separator depends on the text so far, not on the position, so an empty connection label
    // leaves no leading dot.
    for (const std::string& part : detailParts()) text += (text.empty() ? "" : " · ") + part;
    return text;
}

}  // namespace tessaly
