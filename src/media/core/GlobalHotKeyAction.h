#pragma once

#include "foundation/EnumRawValues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaly {

// The seven actions a global hot key can carry out, in their fixed order; the raw value is the
// case name.
enum class GlobalHotKeyAction {
    masterVolumeUp,
    masterVolumeDown,
    masterMute,
    foregroundApplicationVolumeUp,
    foregroundApplicationVolumeDown,
    previousOutputDevice,
    nextOutputDevice,
};

namespace GlobalHotKeyActions {

inline constexpr EnumRawValues<GlobalHotKeyAction, 7> rawValues{{{
    {GlobalHotKeyAction::masterVolumeUp, "masterVolumeUp"},
    {GlobalHotKeyAction::masterVolumeDown, "masterVolumeDown"},
    {GlobalHotKeyAction::masterMute, "masterMute"},
    {GlobalHotKeyAction::foregroundApplicationVolumeUp, "foregroundApplicationVolumeUp"},
    {GlobalHotKeyAction::foregroundApplicationVolumeDown, "foregroundApplicationVolumeDown"},
    {GlobalHotKeyAction::previousOutputDevice, "previousOutputDevice"},
    {GlobalHotKeyAction::nextOutputDevice, "nextOutputDevice"},
}}};

inline constexpr std::array<GlobalHotKeyAction, 7> allCases = rawValues.allCases();
inline constexpr std::string_view rawValue(GlobalHotKeyAction action) { return rawValues.rawValue(action); }
inline constexpr std::optional<GlobalHotKeyAction> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }

// The id the action is registered under: its position plus one.
inline constexpr std::uint32_t hotKeyID(GlobalHotKeyAction action) { return static_cast<std::uint32_t>(action) + 1; }
// The action registered under `id`; nothing for any other id.
inline constexpr std::optional<GlobalHotKeyAction> fromHotKeyID(std::uint32_t id) {
    if (id < 1 || id > allCases.size()) return std::nullopt;
    return allCases[id - 1];
}

// The action's title in the settings' key list (a Chinese source text for L10n).
std::string_view title(GlobalHotKeyAction action);

}  // namespace GlobalHotKeyActions

}  // namespace tessaly
