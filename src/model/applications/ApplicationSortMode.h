#pragma once

#include "foundation/EnumRawValues.h"

namespace tessaly {

// How an application list is ordered; stored by its raw text.
enum class ApplicationSortMode { name, volume, custom };

namespace ApplicationSortModes {
inline constexpr EnumRawValues<ApplicationSortMode, 3> rawValues{{{
    {ApplicationSortMode::name, "name"},
    {ApplicationSortMode::volume, "volume"},
    {ApplicationSortMode::custom, "custom"},
}}};
inline constexpr auto allCases = rawValues.allCases();
constexpr std::string_view rawValue(ApplicationSortMode mode) { return rawValues.rawValue(mode); }
// Exactly "name", "volume" or "custom"; anything else gives nothing.
constexpr std::optional<ApplicationSortMode> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }
}  // namespace ApplicationSortModes

}  // namespace tessaly
