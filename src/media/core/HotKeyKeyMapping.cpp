/*
 * Converts keys between Qt codes and X keysyms, and turns keysyms into the names used in trigger
 * text. Runs that keep the same order in both systems (letters, printable ASCII, function keys)
 * are converted by arithmetic, and the rest through namedKeys, which fromQt and qtKey search in
 * opposite directions, so one row serves both. keysymName works from separate tables keyed by
 * keysym, and portalTrigger puts the modifier words in front of its result. A key added to
 * namedKeys therefore needs a row in keyNames as well, or portalTrigger gives nothing for it.
 */
#include "media/core/HotKeyKeyMapping.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::HotKeyKeyMapping {
namespace {

// Keys whose keysym is not their Qt value.
constexpr std::array<std::pair<int, std::uint32_t>, 22> namedKeys{{
    {Qt::Key_Left, 0xFF51},      {Qt::Key_Up, 0xFF52},        {Qt::Key_Right, 0xFF53},    {Qt::Key_Down, 0xFF54},
    {Qt::Key_Home, 0xFF50},      {Qt::Key_End, 0xFF57},       {Qt::Key_PageUp, 0xFF55},   {Qt::Key_PageDown, 0xFF56},
    {Qt::Key_Return, 0xFF0D},    {Qt::Key_Enter, 0xFF8D},     {Qt::Key_Escape, 0xFF1B},   {Qt::Key_Tab, 0xFF09},
    {Qt::Key_Backspace, 0xFF08}, {Qt::Key_Delete, 0xFFFF},    {Qt::Key_Insert, 0xFF63},   {Qt::Key_Print, 0xFF61},
    {Qt::Key_Pause, 0xFF13},     {Qt::Key_VolumeUp, 0x1008FF13}, {Qt::Key_VolumeDown, 0x1008FF11},
    {Qt::Key_VolumeMute, 0x1008FF12}, {Qt::Key_MediaPlay, 0x1008FF14}, {Qt::Key_MediaNext, 0x1008FF17},
}};
// The XKB names of the keys above and of the printable ASCII keysyms that are not letters or digits.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 22> keyNames{{
    {0xFF51, "Left"},      {0xFF52, "Up"},       {0xFF53, "Right"},         {0xFF54, "Down"},
    {0xFF50, "Home"},      {0xFF57, "End"},      {0xFF55, "Prior"},         {0xFF56, "Next"},
    {0xFF0D, "Return"},    {0xFF8D, "KP_Enter"}, {0xFF1B, "Escape"},        {0xFF09, "Tab"},
    {0xFF08, "BackSpace"}, {0xFFFF, "Delete"},   {0xFF63, "Insert"},        {0xFF61, "Print"},
    {0xFF13, "Pause"},     {0x1008FF13, "XF86AudioRaiseVolume"}, {0x1008FF11, "XF86AudioLowerVolume"},
    {0x1008FF12, "XF86AudioMute"}, {0x1008FF14, "XF86AudioPlay"}, {0x1008FF17, "XF86AudioNext"},
}};
// keysymName finds these by position, so they must stay in ASCII order: a name inserted, dropped
// or moved would shift the ones after it. The 95 printable characters less 10 digits and 52
// letters leave 33.
constexpr std::array<std::string_view, 33> punctuationNames{
    "space",      "exclam",   "quotedbl",    "numbersign", "dollar",    "percent", "ampersand",
    "apostrophe", "parenleft", "parenright", "asterisk",   "plus",      "comma",   "minus",
    "period",     "slash",    "colon",       "semicolon",  "less",      "equal",   "greater",
    "question",   "at",       "bracketleft", "backslash",  "bracketright", "asciicircum", "underscore",
    "grave",      "braceleft", "bar",        "braceright", "asciitilde"};
// F1 to F35 are consecutive in both Qt and X, so an offset from F1 converts them. F35 is 0xFFBE +
// 34 = 0xFFE0; a larger count would run into the modifier keysyms, which start with the left Shift
// key at 0xFFE1.
constexpr std::uint32_t f1Keysym = 0xFFBE;
constexpr int functionKeys = 35;

}  // namespace

std::optional<KeyAndModifiers> fromQt(int key, Qt::KeyboardModifiers modifiers) {
    std::optional<std::uint32_t> keysym;
    // Letters must be tested before the printable range, which contains them: Qt::Key_C is 0x43
    // and has to become 'c' 0x63, while the next branch would keep the upper-case 0x43.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) keysym = static_cast<std::uint32_t>(key - Qt::Key_A + 'a');
    else if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) keysym = static_cast<std::uint32_t>(key);
    else if (key >= Qt::Key_F1 && key < Qt::Key_F1 + functionKeys) keysym = f1Keysym + static_cast<std::uint32_t>(key - Qt::Key_F1);
    else {
        for (const auto& [qt, x] : namedKeys) {
            if (qt == key) keysym = x;
        }
    }
    if (!keysym) return std::nullopt;
    HotKeyModifiers mapped;
    if (modifiers & Qt::MetaModifier) mapped.rawValue |= HotKeyModifiers::command;
    if (modifiers & Qt::AltModifier) mapped.rawValue |= HotKeyModifiers::option;
    if (modifiers & Qt::ControlModifier) mapped.rawValue |= HotKeyModifiers::control;
    if (modifiers & Qt::ShiftModifier) mapped.rawValue |= HotKeyModifiers::shift;
    return KeyAndModifiers{*keysym, mapped};
}

std::optional<int> qtKey(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return static_cast<int>(Qt::Key_A + (keysym - 'a'));
    // Upper-case keysyms are accepted too and give the same Qt key as the lower-case ones, so 'A'
    // 0x41 sent through here and back through fromQt returns as 'a' 0x61.
    if (keysym >= 'A' && keysym <= 'Z') return static_cast<int>(keysym);
    if (keysym >= Qt::Key_Space && keysym <= Qt::Key_AsciiTilde) return static_cast<int>(keysym);
    if (keysym >= f1Keysym && keysym < f1Keysym + functionKeys) return static_cast<int>(Qt::Key_F1 + (keysym - f1Keysym));
    for (const auto& [qt, x] : namedKeys) {
        if (x == keysym) return qt;
    }
    return std::nullopt;
}

Qt::KeyboardModifiers qtModifiers(HotKeyModifiers modifiers) {
    Qt::KeyboardModifiers mapped;
    if (modifiers.contains(HotKeyModifiers::command)) mapped |= Qt::MetaModifier;
    if (modifiers.contains(HotKeyModifiers::option)) mapped |= Qt::AltModifier;
    if (modifiers.contains(HotKeyModifiers::control)) mapped |= Qt::ControlModifier;
    if (modifiers.contains(HotKeyModifiers::shift)) mapped |= Qt::ShiftModifier;
    return mapped;
}

std::optional<std::string> keysymName(std::uint32_t keysym) {
    const bool letter = (keysym >= 'a' && keysym <= 'z') || (keysym >= 'A' && keysym <= 'Z');
    if (letter || (keysym >= '0' && keysym <= '9')) return std::string(1, static_cast<char>(keysym));
    if (keysym >= 0x20 && keysym <= 0x7E) {
        // The printable ASCII keysyms in order, the digits, letters and their gaps left out.
        std::uint32_t index = keysym - 0x20;
        // Each block of digits or letters that lies below the keysym is taken off the index. For
        // '[' 0x5B the index starts at 59 and loses 10 and 26, giving 23, "bracketleft"; '~' loses
        // all three blocks and ends at 32, the last entry.
        if (keysym > '9') index -= 10;
        if (keysym > 'Z') index -= 26;
        if (keysym > 'z') index -= 26;
        if (index < punctuationNames.size()) return std::string(punctuationNames[index]);
        return std::nullopt;
    }
    if (keysym >= f1Keysym && keysym < f1Keysym + functionKeys) return "F" + std::to_string(keysym - f1Keysym + 1);
    for (const auto& [code, name] : keyNames) {
        if (code == keysym) return std::string(name);
    }
    return std::nullopt;
}

// The key is looked up first, so an unnamed one gives nothing rather than a trigger of modifiers
// alone. Raw modifiers 9 (command and shift) with 'a' give "SHIFT+LOGO+a"; no modifiers give just
// the key's name.
std::optional<std::string> portalTrigger(const HotKeyDefinition& definition) {
    std::optional<std::string> key = keysymName(definition.keyCode);
    if (!key) return std::nullopt;
    std::string trigger;
    if (definition.modifiers.contains(HotKeyModifiers::control)) trigger += "CTRL+";
    if (definition.modifiers.contains(HotKeyModifiers::option)) trigger += "ALT+";
    if (definition.modifiers.contains(HotKeyModifiers::shift)) trigger += "SHIFT+";
    if (definition.modifiers.contains(HotKeyModifiers::command)) trigger += "LOGO+";
    return trigger + *key;
}

}  // namespace tessaly::HotKeyKeyMapping
