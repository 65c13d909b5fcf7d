#pragma once

#include "foundation/settings/SettingsKey.h"
#include "model/SettingsKeys.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

// The audio controller's settings keys: its sound options, the application-list settings it reads
// at construction and its master volume. Keys the model layer declares (pinned and hidden
// applications, "deviceVolumes", the output history, the device memory switch) are used from there.
namespace tessaly::keys {

namespace controller_normalise {
inline float boostGain(float gain) { return std::isfinite(gain) ? std::clamp(gain, 1.0f, 4.0f) : 1.0f; }
inline float maximumVolume(float value) { return std::isnan(value) ? 0.1f : std::clamp(value, 0.1f, 1.5f); }
inline float balance(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }
inline float unitVolume(float value) { return std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, 1.0f); }
}  // namespace controller_normalise

// The boost gain a fresh installation starts with: one step above the float nearest 2.2.
inline constexpr float defaultVolumeBoostGain = std::bit_cast<float>(std::uint32_t{0x400CCCCE});

inline const SettingsKey<std::map<std::string, std::string>> applicationOutputDeviceUIDs{"applicationOutputDeviceUIDs"};
inline const SettingsKey<SettingsValue::Dictionary> independentOutputMuted{"independentOutputMuted"};
inline constexpr SettingsKey<bool> hasCompletedPermissionIntroduction{"hasCompletedPermissionIntroduction", false};
// Its mere presence marks an installation that has run audio before.
inline constexpr SettingsKey<float> softwareVolume{"softwareVolume", 0};
// Direct output is never used; construction stores false every time.
inline constexpr SettingsKey<bool> highFidelityBypassEnabled{"highFidelityBypassEnabled", false};

inline constexpr SettingsKey<bool> maximumVolumeEnabled{"maximumVolumeEnabled", false, nullptr, true};
inline constexpr SettingsKey<bool> volumeBoostEnabled{"volumeBoostEnabled", false, nullptr, true};
inline constexpr SettingsKey<float> volumeBoostGain{"volumeBoostGain", defaultVolumeBoostGain,
                                                    controller_normalise::boostGain, true};
inline constexpr SettingsKey<float> maximumVolume{"maximumVolume", 0.85f, controller_normalise::maximumVolume, true};
inline constexpr SettingsKey<bool> deviceSwitchProtectionEnabled{"deviceSwitchProtectionEnabled", true, nullptr, true};
inline constexpr SettingsKey<bool> suddenChangeProtectionEnabled{"suddenChangeProtectionEnabled", true, nullptr, true};
inline constexpr SettingsKey<bool> lifecycleTransitionEnabled{"lifecycleTransitionEnabled", true, nullptr, true};
inline constexpr SettingsKey<bool> startupFadeInEnabled{"startupFadeInEnabled", true, nullptr, true};
inline constexpr SettingsKey<bool> nightModeEnabled{"nightModeEnabled", false, nullptr, true};
inline constexpr SettingsKey<float> channelBalance{"channelBalance", 0, controller_normalise::balance, true};
inline constexpr SettingsKey<bool> monoOutputEnabled{"monoOutputEnabled", false, nullptr, true};
inline constexpr SettingsKey<bool> swapChannelsEnabled{"swapChannelsEnabled", false, nullptr, true};
inline const SettingsKey<std::string> outputArrivalBehavior{"outputArrivalBehavior", {}, nullptr, true};
// The former form of the arrival choice, still read when "outputArrivalBehavior" is missing.
inline constexpr SettingsKey<bool> automaticDeviceSwitchEnabled{"automaticDeviceSwitchEnabled", false, nullptr, true};
inline const SettingsKey<std::string> preferredOutputDeviceUID{"preferredOutputDeviceUID", {}, nullptr, true};
inline constexpr SettingsKey<bool> hideInactiveOnlyAfterExit{"hideInactiveOnlyAfterExit", true, nullptr, true};
inline constexpr SettingsKey<float> defaultApplicationVolume{"defaultApplicationVolume", 1,
                                                             controller_normalise::unitVolume, true};
inline constexpr SettingsKey<bool> muteNewApplications{"muteNewApplications", false, nullptr, true};
inline const SettingsKey<std::vector<std::string>> applicationCustomOrder{"applicationCustomOrder", {}, nullptr, true};
inline const SettingsKey<std::string> applicationSortMode{"applicationSortMode", "name", nullptr, true};
inline const SettingsKey<std::vector<std::string>> excludedHotKeyOutputDeviceUIDs{"excludedHotKeyOutputDeviceUIDs"};

// The volume an output without a mute control returns to when it is unmuted.
// The user switched the media keys off in the settings; missing is false.
inline constexpr SettingsKey<bool> websiteMediaKeysManuallyDisabled{"websiteMediaKeysManuallyDisabled", false};
inline constexpr SettingsKey<float> volumeBeforeMute{"volumeBeforeMute", 0};
// Every output that has been given a start volume, sorted ascending.
inline const SettingsKey<std::vector<std::string>> knownOutputDeviceUIDs{"knownOutputDeviceUIDs"};

// What the controller does when its output goes away ("wait", "builtIn", "previous").
inline const SettingsKey<std::string> outputDisconnectBehavior{"audioDriverKitDisconnectBehavior"};
// The former "fall back to the built-in output" choice became a preferred output once.
inline constexpr SettingsKey<bool> defaultOutputSelectionMigrated{"defaultOutputSelectionMigrated", false};

// Every key above, for the check that no two tables declare one name.
SettingsKeyTable controllerTable();

}  // namespace tessaly::keys
