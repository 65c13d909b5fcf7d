#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaly {

// How an application list is ordered; stored by its raw text.
enum class ApplicationSortMode { name, volume, custom };

namespace ApplicationSortModes {
inline constexpr std::array<ApplicationSortMode, 3> allCases = {ApplicationSortMode::name, ApplicationSortMode::volume,
                                                                 ApplicationSortMode::custom};
std::string_view rawValue(ApplicationSortMode mode);
// Exactly "name", "volume" or "custom"; anything else gives nothing.
std::optional<ApplicationSortMode> fromRawValue(std::string_view raw);
}  // namespace ApplicationSortModes

}  // namespace tessaly
