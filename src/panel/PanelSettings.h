#pragma once

#include "foundation/settings/SettingsKey.h"

#include <optional>
#include <string>

namespace tessaly::panel_settings {

// The stored value when it is of the key's own type; anything else reads as absent (no coercion of
// numbers or texts).
inline bool read(const SettingsStore& store, const SettingsKey<bool>& key) {
    const auto value = store.object(key.name);
    const bool* stored = value ? value->ifBool() : nullptr;
    return stored ? *stored : key.fallback;
}

inline std::optional<std::string> readOptional(const SettingsStore& store, const SettingsKey<std::string>& key) {
    const auto value = store.object(key.name);
    const std::string* stored = value ? value->ifString() : nullptr;
    return stored ? std::optional<std::string>(*stored) : std::nullopt;
}

}  // namespace tessaly::panel_settings
