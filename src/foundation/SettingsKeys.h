#pragma once

#include "foundation/SettingsKey.h"

#include <string>
#include <vector>

// The settings keys of the foundation layer.
namespace tessaly::keys {

// The language the user pinned the app to, an `AppLanguage` raw value ("system" when none).
inline const SettingsKey<std::string> selectedAppLanguage{"selectedAppLanguage", "system"};
// The preferred languages the platform consults at launch; absent means the system's own.
inline const SettingsKey<std::vector<std::string>> preferredLanguages{"AppleLanguages"};

inline SettingsKeyTable foundationTable() {
    return {"foundation/SettingsKeys.h", {entry(selectedAppLanguage), entry(preferredLanguages)}};
}

}  // namespace tessaly::keys
