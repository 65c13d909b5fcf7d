#pragma once

#include "foundation/settings/SettingsKey.h"

#include <string>
#include <vector>

// The browser-tab settings keys.
namespace tessaly::keys {

// The raw values of the browsers whose extension has ever connected, sorted ascending. Only ever
// grows.
inline const SettingsKey<std::vector<std::string>> browserExtensionConnectionHistory{"browserExtensionConnectionHistory"};

// The Chromium-family set-up was completed; a disconnect of the browsers clears it.
inline constexpr SettingsKey<bool> browserChromeSetupCompleted{"browserChromeSetupCompleted"};

inline SettingsKeyTable browserTable() {
    return {"browser/SettingsKeys.h", {entry(browserExtensionConnectionHistory), entry(browserChromeSetupCompleted)}};
}

}  // namespace tessaly::keys
