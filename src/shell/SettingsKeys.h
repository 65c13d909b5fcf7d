#pragma once

#include "foundation/settings/SettingsKey.h"

// The settings keys of the app shell.
namespace tessaly::keys {

// The onboarding step to open at: 0 the welcome, 1 the audio permission step.
inline constexpr SettingsKey<std::int64_t> permissionIntroductionStep{"permissionIntroductionStep", 0};

inline SettingsKeyTable shellTable() { return {"shell/SettingsKeys.h", {entry(permissionIntroductionStep)}}; }

}  // namespace tessaly::keys
