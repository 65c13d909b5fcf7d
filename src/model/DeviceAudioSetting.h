#pragma once

#include "model/CodableSetting.h"

#include <array>
#include <optional>
#include <string_view>

namespace tessaly {

// The sound settings that are remembered per output device. Each raw value is at once the
// settings-store key of the global setting and its key in a remembered snapshot. Every walk over
// all settings follows the order of kDeviceAudioSettings.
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

inline constexpr std::size_t kDeviceAudioSettingCount = 19;

inline constexpr std::array<DeviceAudioSetting, kDeviceAudioSettingCount> kDeviceAudioSettings = [] {
    std::array<DeviceAudioSetting, kDeviceAudioSettingCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<DeviceAudioSetting>(i);
    return all;
}();

std::string_view rawValue(DeviceAudioSetting setting);
std::optional<DeviceAudioSetting> deviceAudioSettingFromRawValue(std::string_view rawValue);

CodableSetting::Kind kind(DeviceAudioSetting setting);
CodableSetting defaultValue(DeviceAudioSetting setting);

// A valid value of the setting for any input: `value` is null when nothing is stored. A value of
// another kind, or a float that is not finite, gives the default; numbers are clamped to the
// setting's range, the timeout snaps to one of its choices, an unknown sort mode becomes "name",
// lists lose repeated entries (the custom order keeps its order, the others are sorted).
CodableSetting normalized(DeviceAudioSetting setting, const CodableSetting* value);

}  // namespace tessaly
