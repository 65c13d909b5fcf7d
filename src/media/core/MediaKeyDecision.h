#pragma once

// The keys the media-key agent and the passive observer act on, and the desktop's settings
// programs while which the agent stands aside. Plain C++ without Qt: the agent program includes it.

#include "media/core/MediaKeyMonitoring.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaly::MediaKeyDecision {

// X keysyms of the volume keys.
inline constexpr std::uint32_t raiseVolumeKeysym = 0x1008FF13;  // XF86AudioRaiseVolume
inline constexpr std::uint32_t lowerVolumeKeysym = 0x1008FF11;  // XF86AudioLowerVolume
inline constexpr std::uint32_t muteKeysym = 0x1008FF12;         // XF86AudioMute
inline constexpr std::array<std::uint32_t, 3> volumeKeysyms{raiseVolumeKeysym, lowerVolumeKeysym, muteKeysym};

// What one key event means: the word the agent writes (empty for none) and whether the key is
// kept from every other client.
struct Decision {
    std::string_view word;
    bool swallowed = false;
    friend bool operator==(const Decision&, const Decision&) = default;
};

// A press (repeats are presses too) of a volume key gives its word; its release gives none; both
// are swallowed. Every other key passes untouched.
constexpr Decision decide(std::uint32_t keysym, bool isPress) {
    std::string_view word;
    switch (keysym) {
    case raiseVolumeKeysym: word = "up"; break;
    case lowerVolumeKeysym: word = "down"; break;
    case muteKeysym: word = "mute"; break;
    default: return {};
    }
    return {isPress ? word : std::string_view{}, true};
}

// The action of a key word; nothing for any other text (exact, case-sensitive).
constexpr std::optional<MediaKeyAction> actionForWord(std::string_view word) {
    if (word == "up") return MediaKeyAction::volumeUp;
    if (word == "down") return MediaKeyAction::volumeDown;
    if (word == "mute") return MediaKeyAction::toggleMute;
    return std::nullopt;
}

// The desktop's settings programs (they record shortcuts, which a grab of the keys would block),
// by application identifier or window class.
inline constexpr std::array<std::string_view, 6> settingsPrograms{
    "com.apple.systempreferences", "gnome-control-center", "org.gnome.Settings",
    "systemsettings",              "org.kde.systemsettings", "xfce4-settings-manager",
};

constexpr bool isSettingsProgram(std::string_view identifier) {
    for (std::string_view program : settingsPrograms) {
        if (program == identifier) return true;
    }
    return false;
}

}  // namespace tessaly::MediaKeyDecision
