/*
 * Holds the rules for global shortcuts: which definitions are acceptable, how they are stored as
 * JSON, and which application or output device an action should hit. Validation and decoding share
 * the same two tests, well-formedness and equal combination, so a stored document cannot bring in
 * what a new definition would be refused for. Apart from loading, saving and the log, the
 * functions work on their arguments alone.
 */
#include "media/core/GlobalHotKeyPolicy.h"

#include "foundation/Log.h"

#include "foundation/text/Json.h"
#include "media/core/SettingsKeys.h"

#include <algorithm>
#include <limits>

namespace tessaly {

// Each modifier adds its own bit: control with option gives 4096 + 2048 = 6144, and no modifier
// gives 0.
std::uint32_t HotKeyModifiers::carbonValue() const {
    std::uint32_t mask = 0;
    if (contains(command)) mask |= 256;
    if (contains(option)) mask |= 2048;
    if (contains(control)) mask |= 4096;
    if (contains(shift)) mask |= 512;
    return mask;
}

// The order is fixed, whatever order the keys were pressed in. Each part ends in a plus sign so
// that a key name can follow directly: control and shift give "Ctrl+Shift+".
std::string HotKeyModifiers::displayPrefix() const {
    std::string prefix;
    if (contains(control)) prefix += "Ctrl+";
    if (contains(option)) prefix += "Alt+";
    if (contains(shift)) prefix += "Shift+";
    if (contains(command)) prefix += "Super+";
    return prefix;
}

namespace GlobalHotKeyPolicy {
namespace {

// Shift alone is not enough: command, option or control must take part. Values of 16 and above
// carry bits beyond the lowest four and are refused.
bool isWellFormed(const HotKeyDefinition& definition) {
    if (definition.keyDisplay.empty()) return false;
    if (definition.modifiers.rawValue >= 16) return false;
    return definition.modifiers.contains(HotKeyModifiers::command) ||
           definition.modifiers.contains(HotKeyModifiers::option) ||
           definition.modifiers.contains(HotKeyModifiers::control);
}

// keyDisplay is left out: two definitions with different labels still collide when key code and
// modifiers agree.
bool sameCombination(const HotKeyDefinition& a, const HotKeyDefinition& b) {
    return a.keyCode == b.keyCode && a.modifiers == b.modifiers;
}

}  // namespace

HotKeyValidationResult validate(const HotKeyDefinition& definition, GlobalHotKeyAction action,
                                const HotKeyShortcuts& shortcuts) {
    if (!isWellFormed(definition)) return {HotKeyValidationResult::Kind::invalid};
    for (const auto& [other, existing] : shortcuts) {
        // The action's own entry is skipped, so setting the same shortcut again is valid.
        if (other != action && sameCombination(existing, definition)) {
            return {HotKeyValidationResult::Kind::duplicate, other};
        }
    }
    return {HotKeyValidationResult::Kind::valid};
}

std::optional<std::string> foregroundTargetBundleID(const std::optional<std::string>& foregroundBundleID,
                                                    const std::vector<std::string>& audioApplicationBundleIDs) {
    if (!foregroundBundleID) return std::nullopt;
    const auto& ids = audioApplicationBundleIDs;
    if (std::find(ids.begin(), ids.end(), *foregroundBundleID) != ids.end()) return foregroundBundleID;
    // The dot stops at a name boundary: "org.demo" finds "org.demo.helper" but not
    // "org.demonstration". Among several matches the smallest id wins, so the order of the list
    // does not matter.
    const std::string prefix = *foregroundBundleID + ".";
    std::optional<std::string> smallest;
    for (const std::string& id : ids) {
        if (id.starts_with(prefix) && (!smallest || id < *smallest)) smallest = id;
    }
    return smallest;
}

std::optional<std::int64_t> deviceTargetIndex(std::optional<std::int64_t> currentIndex, std::int64_t count,
                                              std::int64_t offset) {
    if (count < 1) return std::nullopt;
    // With no current device, stepping back starts at the last one and stepping forward at the
    // first. Otherwise the index wraps: of 3 devices, index 0 with offset -1 gives (0 - 1 + 3) % 3
    // = 2, and index 2 with offset 1 gives 0.
    if (!currentIndex) return offset < 0 ? count - 1 : 0;
    // The unsigned comparison sends a negative index to the first candidate as well.
    if (count == 1 || static_cast<std::uint64_t>(*currentIndex) >= static_cast<std::uint64_t>(count)) return 0;
    // C++'s remainder takes the sign of the dividend, as the rule asks.
    return ((*currentIndex + offset % count) + count) % count;
}

// Works in two passes: members are first read by name, then taken up in the fixed order of the
// actions. Names that match no action are ignored, and text that cannot be parsed gives no
// shortcuts.
HotKeyShortcuts decodeShortcuts(const Bytes& bytes) {
    std::map<std::string, HotKeyDefinition> stored;
    Json document;
    try {
        document = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonReadError&) {
        return {};
    }
    if (!document.is_object()) return {};
    // Each member on its own: a bad one costs only itself, never the others.
    for (const auto& [name, entry] : document.items()) {
        try {
            if (!entry.is_object()) throw JsonReadError(name, "not an object");
            HotKeyDefinition definition;
            definition.keyCode = json::required<std::uint32_t>(entry, "keyCode", name);
            definition.modifiers.rawValue = json::required<std::uint32_t>(entry, "modifiers", name);
            definition.keyDisplay = json::required<std::string>(entry, "keyDisplay", name);
            stored.emplace(name, std::move(definition));
        } catch (const JsonReadError& error) {
            Logger("GlobalHotKeys").error(std::string("Stored shortcut dropped: ") + error.what());
        }
    }
    HotKeyShortcuts shortcuts;
    for (GlobalHotKeyAction action : GlobalHotKeyActions::allCases) {
        const auto found = stored.find(std::string(GlobalHotKeyActions::rawValue(action)));
        if (found == stored.end() || !isWellFormed(found->second)) continue;
        // When two stored actions share a combination, the earlier one in allCases keeps it and
        // the later one is left without a shortcut.
        const bool taken = std::any_of(shortcuts.begin(), shortcuts.end(),
                                       [&](const auto& accepted) { return sameCombination(accepted.second, found->second); });
        if (!taken) shortcuts.emplace(action, found->second);
    }
    return shortcuts;
}

Bytes encodeShortcuts(const HotKeyShortcuts& shortcuts) {
    Json document = Json::object();
    for (const auto& [action, definition] : shortcuts) {
        document[std::string(GlobalHotKeyActions::rawValue(action))] = {
            {"keyCode", definition.keyCode}, {"modifiers", definition.modifiers.rawValue}, {"keyDisplay", definition.keyDisplay}};
    }
    // Writes compact text. The replace handler puts a substitute character in place of invalid
    // UTF-8 in a key label, where the default handler would throw and the save would fail.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

HotKeyShortcuts loadShortcuts(const SettingsStore& defaults) {
    const auto bytes = readOptional(defaults, keys::globalHotKeyDefinitions);
    return bytes ? decodeShortcuts(*bytes) : HotKeyShortcuts{};
}

void saveShortcuts(SettingsStore& defaults, const HotKeyShortcuts& shortcuts) {
    write(defaults, keys::globalHotKeyDefinitions, encodeShortcuts(shortcuts));
}

}  // namespace GlobalHotKeyPolicy

}  // namespace tessaly

namespace tessaly::keys {

SettingsKeyTable mediaCoreTable() {
    return {"media/core/SettingsKeys.h", {entry(globalHotKeyDefinitions), entry(globalHotKeyDefinitionsUnreadable)}};
}

}  // namespace tessaly::keys

namespace tessaly::GlobalHotKeyPolicy {

// Looks only at the outermost value: "{}" passes, while "[]" and broken text do not. An object
// full of bad members passes too, since decodeShortcuts drops those one by one.
bool isShortcutDocument(const Bytes& bytes) {
    try {
        return json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).is_object();
    } catch (const JsonReadError&) {
        return false;
    }
}

}  // namespace tessaly::GlobalHotKeyPolicy
