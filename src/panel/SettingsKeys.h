#pragma once

#include "foundation/settings/SettingsKey.h"

#include <string>

// The quick panel's settings keys. The panel reads each only when the stored value has the key's
// own type: a value of another type reads as absent.
namespace tessaly::keys {

// The user dismissed the prompt to set up the browser extension.
inline constexpr SettingsKey<bool> browserExtensionPromptDismissed{"browserExtensionPromptDismissed", false};
// Demonstration mode is requested; it takes effect only in development builds.
inline constexpr SettingsKey<bool> storeDemoMode{"storeDemoMode", false};
// The application list keeps a preferred height and scrolls beyond it.
inline constexpr SettingsKey<bool> scrollApplicationVolumeList{"scrollApplicationVolumeList", false};
inline constexpr SettingsKey<bool> dismissedMediaKeyPermissionHint{"dismissedMediaKeyPermissionHint", false};
// The inline equaliser is expanded.
inline constexpr SettingsKey<bool> quickPanelEqualizerExpanded{"quickPanelEqualizerExpanded", false};
// The application the inline equaliser targets; absent for the global equaliser.
inline const SettingsKey<std::string> quickPanelEqualizerApplication{"quickPanelEqualizerApplication"};
// The output picker lists Bluetooth devices to connect.
inline constexpr SettingsKey<bool> showBluetoothConnections{"showBluetoothConnections", true};

inline SettingsKeyTable panelTable() {
    return {"panel/SettingsKeys.h",
            {entry(browserExtensionPromptDismissed), entry(storeDemoMode), entry(scrollApplicationVolumeList),
             entry(dismissedMediaKeyPermissionHint), entry(quickPanelEqualizerExpanded),
             entry(quickPanelEqualizerApplication), entry(showBluetoothConnections)}};
}

}  // namespace tessaly::keys
