/*
 * Holds the key, kind, default and range of each per-device sound setting, and turns any stored
 * value into a valid one. Keys and kinds come from one table indexed by the enum value; defaults
 * and ranges are chosen by switches. normalized ties them together: it compares the value's kind
 * with the table, then clamps or cleans the value, and falls back to defaultValue where nothing
 * can be kept.
 */
#include "model/DeviceAudioSetting.h"

#include "model/ApplicationSortMode.h"
#include "model/InactiveApplicationTimeout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

namespace tessaly {
namespace {

using Kind = CodableSetting::Kind;

struct SettingTraits {
    std::string_view key;
    Kind kind;
};

// Rows must stand in the order of the DeviceAudioSetting enumerators, because traits() indexes by
// their number. A swapped pair would exchange keys and kinds, and a row left out at the end would
// still compile, with an empty key.
constexpr std::array<SettingTraits, kDeviceAudioSettingCount> kTraits = {{
    {"maximumVolumeEnabled", Kind::Bool},
    {"maximumVolume", Kind::Float},
    {"volumeBoostEnabled", Kind::Bool},
    {"volumeBoostGain", Kind::Float},
    {"suddenChangeProtectionEnabled", Kind::Bool},
    {"startupFadeInEnabled", Kind::Bool},
    {"lifecycleTransitionEnabled", Kind::Bool},
    {"nightModeEnabled", Kind::Bool},
    {"channelBalance", Kind::Float},
    {"monoOutputEnabled", Kind::Bool},
    {"swapChannelsEnabled", Kind::Bool},
    {"defaultApplicationVolume", Kind::Float},
    {"muteNewApplications", Kind::Bool},
    {"hideInactiveOnlyAfterExit", Kind::Bool},
    {"inactiveApplicationTimeout", Kind::Float},
    {"applicationSortMode", Kind::String},
    {"applicationCustomOrder", Kind::Strings},
    {"pinnedApplications", Kind::Strings},
    {"hiddenApplications", Kind::Strings},
}};

const SettingTraits& traits(DeviceAudioSetting setting) { return kTraits[static_cast<std::size_t>(setting)]; }

// The boost default is one float step above the nearest float to 2.2; the whole app uses it.
const float kVolumeBoostDefault = std::bit_cast<float>(std::uint32_t{0x400CCCCE});

// Expects a finite value: comparisons with NaN are false, so std::clamp would hand it back.
// normalized rejects such values first.
float clampedFloat(DeviceAudioSetting setting, float value) {
    switch (setting) {
    case DeviceAudioSetting::maximumVolume: return std::clamp(value, 0.1f, 1.5f);
    case DeviceAudioSetting::volumeBoostGain: return std::clamp(value, 1.0f, 4.0f);
    case DeviceAudioSetting::channelBalance: return std::clamp(value, -1.0f, 1.0f);
    case DeviceAudioSetting::defaultApplicationVolume: return std::clamp(value, 0.0f, 1.0f);
    case DeviceAudioSetting::inactiveApplicationTimeout:
        for (auto timeout : kInactiveApplicationTimeouts) {
            // Only an exact match is kept; a value between two choices becomes 0, not the nearer
            // choice.
            if (value == static_cast<float>(seconds(timeout))) return value;
        }
        return 0;
    default: return value;
    }
}

// Keeps the first of each entry: {b, a, b} becomes {b, a}. The set holds views into `list`, which
// outlives it.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& list) {
    std::set<std::string_view> seen;
    std::vector<std::string> result;
    for (const auto& entry : list) {
        if (seen.insert(entry).second) result.push_back(entry);
    }
    return result;
}

std::vector<std::string> sortedWithoutRepeats(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace

std::string_view rawValue(DeviceAudioSetting setting) { return traits(setting).key; }

std::optional<DeviceAudioSetting> deviceAudioSettingFromRawValue(std::string_view key) {
    for (auto setting : kDeviceAudioSettings) {
        if (traits(setting).key == key) return setting;
    }
    return std::nullopt;
}

CodableSetting::Kind kind(DeviceAudioSetting setting) { return traits(setting).kind; }

// Settings without a case of their own get false, which suits only Bool settings. A new setting of
// another kind needs its own case, or its default would not match kind(setting).
CodableSetting defaultValue(DeviceAudioSetting setting) {
    switch (setting) {
    case DeviceAudioSetting::maximumVolume: return CodableSetting::ofFloat(0.85f);
    case DeviceAudioSetting::volumeBoostGain: return CodableSetting::ofFloat(kVolumeBoostDefault);
    case DeviceAudioSetting::channelBalance: return CodableSetting::ofFloat(0);
    case DeviceAudioSetting::defaultApplicationVolume: return CodableSetting::ofFloat(1);
    case DeviceAudioSetting::inactiveApplicationTimeout: return CodableSetting::ofFloat(0);
    case DeviceAudioSetting::suddenChangeProtectionEnabled:
    case DeviceAudioSetting::startupFadeInEnabled:
    case DeviceAudioSetting::lifecycleTransitionEnabled:
    case DeviceAudioSetting::hideInactiveOnlyAfterExit: return CodableSetting::ofBool(true);
    case DeviceAudioSetting::applicationSortMode: return CodableSetting::ofString("name");
    case DeviceAudioSetting::applicationCustomOrder:
    case DeviceAudioSetting::pinnedApplications:
    case DeviceAudioSetting::hiddenApplications: return CodableSetting::ofStrings({});
    default: return CodableSetting::ofBool(false);
    }
}

CodableSetting normalized(DeviceAudioSetting setting, const CodableSetting* value) {
    // Once past this check, the kind matches, so the ifFloat, ifString and ifStrings results below
    // can be dereferenced.
    if (!value || value->kind() != kind(setting)) return defaultValue(setting);
    switch (value->kind()) {
    case Kind::Bool: return *value;
    case Kind::Float: {
        float number = *value->ifFloat();
        // Infinity goes to the default too; clamping it would turn a maximumVolume of infinity
        // into 1.5 instead of 0.85.
        if (!std::isfinite(number)) return defaultValue(setting);
        return CodableSetting::ofFloat(clampedFloat(setting, number));
    }
    case Kind::String:  // the sort mode is the one text setting
        return ApplicationSortModes::fromRawValue(*value->ifString()) ? *value : defaultValue(setting);
    case Kind::Strings:
        // Here the order is the content, so it must survive. Pinned and hidden lists only say what
        // belongs to them, and sorting gives equal sets the same value.
        if (setting == DeviceAudioSetting::applicationCustomOrder) {
            return CodableSetting::ofStrings(withoutRepeats(*value->ifStrings()));
        }
        return CodableSetting::ofStrings(sortedWithoutRepeats(*value->ifStrings()));
    }
    return defaultValue(setting);
}

}  // namespace tessaly
