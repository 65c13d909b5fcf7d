#pragma once

#include "foundation/Identity.h"

#include <optional>
#include <string>

namespace tessaly {

class SettingsStore;

// What the panel knows of the running program: its identifier and the display name the shell
// shows, when one is configured.
struct PanelBundle {
    std::optional<std::string> identifier{};
    std::optional<std::string> displayName{};
};

namespace DemonstrationMode {

// The name the panel's header shows when no other is configured, and always in demonstration mode.
inline constexpr const char* defaultDisplayName = identity::displayName;

// On when the identifier ends with ".dev" and "storeDemoMode" holds true (a Bool; a value of
// another type reads as absent). A missing identifier is not a development build. Evaluated anew
// at every call.
bool isOn(const std::optional<std::string>& bundleIdentifier, const SettingsStore& defaults);

// The configured display name, else identity::displayName, which demonstration mode always shows.
std::string appDisplayName(const PanelBundle& bundle, const SettingsStore& defaults);

}  // namespace DemonstrationMode
}  // namespace tessaly
