#pragma once

#include "foundation/settings/SettingsKey.h"

// The settings keys of the app shell.
namespace tessaly::keys {

// The onboarding step to open at: 0 the welcome, 1 the audio permission step.
inline constexpr SettingsKey<std::int64_t> permissionIntroductionStep{"permissionIntroductionStep", 0};

// Set once the first-time setup has asked the desktop for the key permission; it asks only once.
inline constexpr SettingsKey<bool> onboardingKeyboardAuthorizationAttempted{"onboardingKeyboardAuthorizationAttempted", false};

inline SettingsKeyTable shellTable() {
    return {"shell/SettingsKeys.h", {entry(permissionIntroductionStep), entry(onboardingKeyboardAuthorizationAttempted)}};
}

}  // namespace tessaly::keys
