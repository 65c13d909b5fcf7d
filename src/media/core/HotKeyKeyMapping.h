#pragma once

#include "media/core/GlobalHotKeyPolicy.h"

#include <QtCore/qnamespace.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// The one conversion between Qt's keys and the stored shortcut form: `HotKeyDefinition.keyCode`
// is an X keysym (letters lower case: "a" 0x61, F5 0xFFC2, Left 0xFF51) and the modifiers map
// Meta/Super ↔ command, Alt ↔ option, Control ↔ control, Shift ↔ shift. Any thread.
namespace HotKeyKeyMapping {

struct KeyAndModifiers {
    std::uint32_t keysym = 0;
    HotKeyModifiers modifiers{};
    friend bool operator==(const KeyAndModifiers&, const KeyAndModifiers&) = default;
};

// Nothing for a key without a keysym here (modifier keys alone, unknown keys).
std::optional<KeyAndModifiers> fromQt(int key, Qt::KeyboardModifiers modifiers);
// The Qt key of a keysym; nothing for one that has none here.
std::optional<int> qtKey(std::uint32_t keysym);
Qt::KeyboardModifiers qtModifiers(HotKeyModifiers modifiers);
// The keysym's name as XKB writes it ("a", "F5", "Up", "comma", "XF86AudioRaiseVolume"); nothing
// for a keysym the recorder never gives.
std::optional<std::string> keysymName(std::uint32_t keysym);
// The shortcut as the XDG shortcuts format writes a trigger: "CTRL+ALT+SHIFT+LOGO+" in that order,
// then the key's name ("CTRL+ALT+Up"); nothing when the key has no name here.
std::optional<std::string> portalTrigger(const HotKeyDefinition& definition);

}  // namespace HotKeyKeyMapping

}  // namespace tessaly
