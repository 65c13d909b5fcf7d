#pragma once

#include "model/configuration/CodableSetting.h"
#include "foundation/EnumRawValues.h"

namespace tessaly {

// The sound settings that are remembered per output device. Each raw value is at once the
// settings-store key of the global setting and its key in a remembered snapshot. Every walk over
// all settings follows the order of allCases.
enum class DeviceAudioSetting {
    maximumVolumeEnabled,
    maximumVolume,
    volumeBoostEnabled,
    volumeBoostGain,
    suddenChangeProtectionEnabled,
    startupFadeInEnabled,
    lifecycleTransitionEnabled,
    nightModeEnabled,
    channelBalance,
    monoOutputEnabled,
    swapChannelsEnabled,
    defaultApplicationVolume,
    muteNewApplications,
    hideInactiveOnlyAfterExit,
    inactiveApplicationTimeout,
    applicationSortMode,
    applicationCustomOrder,
    pinnedApplications,
    hiddenApplications,
};

namespace DeviceAudioSettings {

inline constexpr EnumRawValues<DeviceAudioSetting, 19> rawValues{{{
    {DeviceAudioSetting::maximumVolumeEnabled, "maximumVolumeEnabled"},
    {DeviceAudioSetting::maximumVolume, "maximumVolume"},
    {DeviceAudioSetting::volumeBoostEnabled, "volumeBoostEnabled"},
    {DeviceAudioSetting::volumeBoostGain, "volumeBoostGain"},
    {DeviceAudioSetting::suddenChangeProtectionEnabled, "suddenChangeProtectionEnabled"},
    {DeviceAudioSetting::startupFadeInEnabled, "startupFadeInEnabled"},
    {DeviceAudioSetting::lifecycleTransitionEnabled, "lifecycleTransitionEnabled"},
    {DeviceAudioSetting::nightModeEnabled, "nightModeEnabled"},
    {DeviceAudioSetting::channelBalance, "channelBalance"},
    {DeviceAudioSetting::monoOutputEnabled, "monoOutputEnabled"},
    {DeviceAudioSetting::swapChannelsEnabled, "swapChannelsEnabled"},
    {DeviceAudioSetting::defaultApplicationVolume, "defaultApplicationVolume"},
    {DeviceAudioSetting::muteNewApplications, "muteNewApplications"},
    {DeviceAudioSetting::hideInactiveOnlyAfterExit, "hideInactiveOnlyAfterExit"},
    {DeviceAudioSetting::inactiveApplicationTimeout, "inactiveApplicationTimeout"},
    {DeviceAudioSetting::applicationSortMode, "applicationSortMode"},
    {DeviceAudioSetting::applicationCustomOrder, "applicationCustomOrder"},
    {DeviceAudioSetting::pinnedApplications, "pinnedApplications"},
    {DeviceAudioSetting::hiddenApplications, "hiddenApplications"},
}}};
inline constexpr auto allCases = rawValues.allCases();
constexpr std::string_view rawValue(DeviceAudioSetting setting) { return rawValues.rawValue(setting); }
constexpr std::optional<DeviceAudioSetting> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }

CodableSetting::Kind kind(DeviceAudioSetting setting);
CodableSetting defaultValue(DeviceAudioSetting setting);

// A valid value of the setting for any input: `value` is null when nothing is stored. A value of
// another kind, or a float that is not finite, gives the default; numbers are clamped to the
// setting's range, the timeout snaps to one of its choices, an unknown sort mode becomes "name",
// lists lose repeated entries (the custom order keeps its order, the others are sorted).
CodableSetting normalized(DeviceAudioSetting setting, const CodableSetting* value);

}  // namespace DeviceAudioSettings

}  // namespace tessaly
