#pragma once

#include "foundation/SettingsKey.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class SettingsStore;

// Virtual outputs that never count as the user's own output, and the user's last real output as
// the output history remembers it.
namespace TemporaryOutputRoutePolicy {

// A remote-desktop program's virtual output.
inline constexpr std::string_view remoteDesktopOutputUID = "ToDeskOutputDriver2ch_UID";

// The remote-desktop output and the product's own virtual output (release and development forms).
extern const std::array<std::string_view, 3> temporaryOutputUIDs;

// History keys, in the order they are consulted. The controller's output history keeps the first
// and the last up to date; the middle one is only read.
extern const std::array<const SettingsKey<std::string>*, 3> historyKeys;

// Exact string comparison against `temporaryOutputUIDs`.
bool isTemporary(std::string_view uid);

// The first history value that is a non-empty string and not a temporary output; nullopt when none.
std::optional<std::string> restorationUID(const SettingsStore& defaults);

}  // namespace TemporaryOutputRoutePolicy
}  // namespace tessaly
