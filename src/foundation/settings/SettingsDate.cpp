/*
 * Keeps a date as text under a settings key and parses it back, testing for a stored string
 * directly, so that a number is not first coerced to text.
 */
#include "foundation/settings/SettingsDate.h"

#include "foundation/text/Iso8601.h"

namespace tessaly {

std::optional<WallTime> dateValue(const SettingsStore& store, std::string_view key) {
    auto value = store.object(key);
    if (!value) return std::nullopt;
    const std::string* text = value->ifString();
    if (!text) return std::nullopt;
    return iso8601::parse(*text);
}

void setDate(SettingsStore& store, std::string_view key, WallTime date) {
    store.set(key, iso8601::formatWithMilliseconds(date));
}

}  // namespace tessaly
