#pragma once

#include "foundation/Clock.h"
#include "foundation/SettingsDate.h"
#include "foundation/SettingsStore.h"

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaly {

// One key of the settings store: its spelling, its type, what a reader gets when the key is absent
// or holds a value that does not coerce, an optional normaliser (a clamp, a snap to the known
// values) and whether the configuration export carries it.
//
// Each subsystem declares its keys once, in its key table (<subsystem>/SettingsKeys.h, namespace
// `keys`); call sites name the key, never its spelling. Keys of a literal type are constexpr;
// text, list and dictionary keys are plain `inline const`.
//
// The value types and the store getter behind each:
//   bool                               boolValue (the platform's lenient coercion)
//   any integer type                   integerValue; a value outside the type's range is absent
//   double, float                      doubleValue
//   std::string                        stringValue (a number reads as its decimal text)
//   Bytes                              dataValue
//   std::vector<std::string>           stringArrayValue (any non-text element: absent)
//   std::map<std::string, std::string> stringDictionaryValue (any non-text value: absent)
//   SettingsValue::Array, ::Dictionary arrayValue, dictionaryValue
//   WallTime                           dateValue (ISO 8601 text)
//   SettingsValue                      object (the stored value as it is)
template <class T>
struct SettingsKey {
    std::string_view name;
    T fallback{};
    T (*normalise)(T) = nullptr;
    bool portable = false;
};

// Keys that share a prefix and end in a part known only at run time ("softwareUpdates.available."
// followed by the update channel). One declaration covers them all.
template <class T>
struct SettingsKeyFamily {
    std::string_view prefix;
    T fallback{};
    T (*normalise)(T) = nullptr;
    bool portable = false;

    std::string nameFor(std::string_view suffix) const {
        std::string name(prefix);
        name += suffix;
        return name;
    }
};

// A key's name (or a family's prefix) and export flag, whatever its type: what a key table lists.
struct SettingsKeyEntry {
    std::string_view name;
    bool portable = false;
    bool isPrefix = false;
};

// One subsystem's key table: the header that declares it and its keys.
struct SettingsKeyTable {
    std::string_view header;  // "model/SettingsKeys.h"
    std::vector<SettingsKeyEntry> keys;
};

template <class T>
constexpr SettingsKeyEntry entry(const SettingsKey<T>& key) {
    return {key.name, key.portable, false};
}

template <class T>
constexpr SettingsKeyEntry entry(const SettingsKeyFamily<T>& family) {
    return {family.prefix, family.portable, true};
}

namespace settings_key_detail {

template <class T>
std::optional<T> decode(const SettingsStore& store, std::string_view name) {
    if constexpr (std::same_as<T, bool>) {
        return store.boolValue(name);
    } else if constexpr (std::integral<T>) {
        auto value = store.integerValue(name);
        if (!value || !std::in_range<T>(*value)) return std::nullopt;
        return static_cast<T>(*value);
    } else if constexpr (std::floating_point<T>) {
        auto value = store.doubleValue(name);
        if (!value) return std::nullopt;
        return static_cast<T>(*value);
    } else if constexpr (std::same_as<T, std::string>) {
        return store.stringValue(name);
    } else if constexpr (std::same_as<T, Bytes>) {
        return store.dataValue(name);
    } else if constexpr (std::same_as<T, std::vector<std::string>>) {
        return store.stringArrayValue(name);
    } else if constexpr (std::same_as<T, std::map<std::string, std::string>>) {
        return store.stringDictionaryValue(name);
    } else if constexpr (std::same_as<T, SettingsValue::Array>) {
        return store.arrayValue(name);
    } else if constexpr (std::same_as<T, SettingsValue::Dictionary>) {
        return store.dictionaryValue(name);
    } else if constexpr (std::same_as<T, WallTime>) {
        return dateValue(store, name);
    } else if constexpr (std::same_as<T, SettingsValue>) {
        return store.object(name);
    } else {
        static_assert(sizeof(T) == 0, "no settings coding for this key type");
    }
}

template <class T>
void encode(SettingsStore& store, std::string_view name, const T& value) {
    if constexpr (std::same_as<T, bool>) {
        store.set(name, SettingsValue(value));
    } else if constexpr (std::integral<T>) {
        store.set(name, SettingsValue(static_cast<std::int64_t>(value)));
    } else if constexpr (std::floating_point<T>) {
        store.set(name, SettingsValue(static_cast<double>(value)));
    } else if constexpr (std::same_as<T, std::vector<std::string>>) {
        store.set(name, SettingsValue::stringArray(value));
    } else if constexpr (std::same_as<T, std::map<std::string, std::string>>) {
        SettingsValue::Dictionary dictionary;
        for (const auto& [entryKey, text] : value) dictionary.emplace(entryKey, SettingsValue(text));
        store.set(name, SettingsValue(std::move(dictionary)));
    } else if constexpr (std::same_as<T, WallTime>) {
        setDate(store, name, value);
    } else {
        store.set(name, SettingsValue(value));
    }
}

}  // namespace settings_key_detail

// The stored value coerced to the key's type and normalised; nullopt when the key is absent or its
// value does not coerce (the fallback is not applied).
template <class T>
std::optional<T> readOptional(const SettingsStore& store, const SettingsKey<T>& key) {
    auto value = settings_key_detail::decode<T>(store, key.name);
    if (value && key.normalise) value = key.normalise(std::move(*value));
    return value;
}

// The stored value coerced and normalised, or the key's fallback.
template <class T>
T read(const SettingsStore& store, const SettingsKey<T>& key) {
    auto value = readOptional(store, key);
    return value ? std::move(*value) : key.fallback;
}

// Stores the value as given (no normaliser runs on the way in). The key alone decides the type.
template <class T>
void write(SettingsStore& store, const SettingsKey<T>& key, const std::type_identity_t<T>& value) {
    settings_key_detail::encode<T>(store, key.name, value);
}

template <class T>
void remove(SettingsStore& store, const SettingsKey<T>& key) {
    store.remove(key.name);
}

template <class T>
bool contains(const SettingsStore& store, const SettingsKey<T>& key) {
    return store.contains(key.name);
}

// The same for one member of a family. `suffix` completes the name.
template <class T>
std::optional<T> readOptional(const SettingsStore& store, const SettingsKeyFamily<T>& family, std::string_view suffix) {
    const std::string name = family.nameFor(suffix);
    return readOptional(store, SettingsKey<T>{name, family.fallback, family.normalise, family.portable});
}

template <class T>
T read(const SettingsStore& store, const SettingsKeyFamily<T>& family, std::string_view suffix) {
    auto value = readOptional(store, family, suffix);
    return value ? std::move(*value) : family.fallback;
}

template <class T>
void write(SettingsStore& store, const SettingsKeyFamily<T>& family, std::string_view suffix,
           const std::type_identity_t<T>& value) {
    settings_key_detail::encode<T>(store, family.nameFor(suffix), value);
}

template <class T>
void remove(SettingsStore& store, const SettingsKeyFamily<T>& family, std::string_view suffix) {
    store.remove(family.nameFor(suffix));
}

}  // namespace tessaly
