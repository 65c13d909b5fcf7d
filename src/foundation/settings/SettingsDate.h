#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/settings/SettingsStore.h"

#include <optional>
#include <string_view>

namespace tessaly {

// Dates in the settings store. The store has no date type of its own, so a date is kept as an
// ISO 8601 text in UTC with milliseconds ("2026-12-14T04:47:46.123Z"). Reading is lenient: an
// absent key, a value of another type or a text that is not such a date answers nullopt.
std::optional<WallTime> dateValue(const SettingsStore& store, std::string_view key);
void setDate(SettingsStore& store, std::string_view key, WallTime date);

}  // namespace tessaly
