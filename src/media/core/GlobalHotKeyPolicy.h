#pragma once

#include "foundation/settings/SettingsValue.h"
#include "media/core/GlobalHotKeyAction.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// The modifier keys of a shortcut: raw bits command 1, option 2, control 4, shift 8. Any higher
// bit makes a definition invalid.
struct HotKeyModifiers {
    static constexpr std::uint32_t command = 1;
    static constexpr std::uint32_t option = 2;
    static constexpr std::uint32_t control = 4;
    static constexpr std::uint32_t shift = 8;

    std::uint32_t rawValue = 0;

    bool contains(std::uint32_t option) const { return (rawValue & option) != 0; }
    // The classic modifier mask: command 256, option 2048, control 4096, shift 512.
    std::uint32_t carbonValue() const;
    // The names of the keys present as Linux desktops write them, in the order control, option,
    // shift, command, each followed by "+": "Ctrl+Alt+" goes in front of the key's label.
    std::string displayPrefix() const;

    friend bool operator==(const HotKeyModifiers&, const HotKeyModifiers&) = default;
};

// One shortcut: the key's code as key events report it, its modifiers and its label.
struct HotKeyDefinition {
    std::uint32_t keyCode = 0;
    HotKeyModifiers modifiers{};
    std::string keyDisplay{};

    friend bool operator==(const HotKeyDefinition&, const HotKeyDefinition&) = default;
};

using HotKeyShortcuts = std::map<GlobalHotKeyAction, HotKeyDefinition>;

// What the settings show for one action.
struct GlobalHotKeyStatus {
    // `unavailable`: the desktop lets no shortcut reach the app (no X11 display here).
    enum class Kind { duplicate, unassigned, active, invalid, registrationFailed, unavailable };
    Kind kind = Kind::unassigned;
    GlobalHotKeyAction duplicateOf = GlobalHotKeyAction::masterVolumeUp;  // only for duplicate

    static GlobalHotKeyStatus duplicate(GlobalHotKeyAction action) { return {Kind::duplicate, action}; }
    friend bool operator==(const GlobalHotKeyStatus& a, const GlobalHotKeyStatus& b) {
        return a.kind == b.kind && (a.kind != Kind::duplicate || a.duplicateOf == b.duplicateOf);
    }
};

struct HotKeyValidationResult {
    enum class Kind { valid, invalid, duplicate };
    Kind kind = Kind::valid;
    GlobalHotKeyAction duplicateOf = GlobalHotKeyAction::masterVolumeUp;  // only for duplicate

    friend bool operator==(const HotKeyValidationResult& a, const HotKeyValidationResult& b) {
        return a.kind == b.kind && (a.kind != Kind::duplicate || a.duplicateOf == b.duplicateOf);
    }
};

// Pure rules of the global hot keys; callable from any thread.
namespace GlobalHotKeyPolicy {

// Empty label, an unknown modifier bit, or none of command, option and control: invalid; the same
// key code and modifiers on another action: duplicate; else valid.
HotKeyValidationResult validate(const HotKeyDefinition& definition, GlobalHotKeyAction action,
                                const HotKeyShortcuts& shortcuts);

// The application an application-volume key acts on: the foreground one when it plays sound, else
// the first (in text order) playing identifier that extends it with "." (a helper process playing
// under its own identifier); nothing otherwise.
std::optional<std::string> foregroundTargetBundleID(const std::optional<std::string>& foregroundBundleID,
                                                    const std::vector<std::string>& audioApplicationBundleIDs);

// The output an output-cycle key selects among `count` candidates, `offset` away from the current
// one (wrapping in either direction); see the tests for the edge rules.
std::optional<std::int64_t> deviceTargetIndex(std::optional<std::int64_t> currentIndex, std::int64_t count,
                                              std::int64_t offset);

// The stored shortcuts: a value that is not a JSON object gives none; each member is decoded on
// its own, and one that is not an object or lacks or mistypes a field is dropped alone (logged);
// entries of unknown actions are ignored; an invalid entry, or one whose combination an earlier
// action (in action order) took, is skipped.
HotKeyShortcuts decodeShortcuts(const Bytes& bytes);
Bytes encodeShortcuts(const HotKeyShortcuts& shortcuts);
// Whether stored bytes are a JSON object at all (what the manager keeps aside when they are not).
bool isShortcutDocument(const Bytes& bytes);
HotKeyShortcuts loadShortcuts(const SettingsStore& defaults);
void saveShortcuts(SettingsStore& defaults, const HotKeyShortcuts& shortcuts);

}  // namespace GlobalHotKeyPolicy

}  // namespace tessaly
