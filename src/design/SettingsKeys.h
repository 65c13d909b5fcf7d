#pragma once

#include "foundation/SettingsKey.h"

#include <string>

// The settings keys of the design layer.
namespace tessaly::keys {

// The appearance choice, an `AppTheme` raw value: "dark", "light" or "system".
inline const SettingsKey<std::string> appTheme{"appTheme", "dark"};
// True hides the status icon.
inline constexpr SettingsKey<bool> hideStatusBarIcon{"hideStatusBarIcon", false};

inline SettingsKeyTable designTable() {
    return {"design/SettingsKeys.h", {entry(appTheme), entry(hideStatusBarIcon)}};
}

}  // namespace tessaly::keys
