/*
 * Gives each remembered setting its kind, its default and its range, and turns any stored value
 * into a valid one. normalized ties these together: it compares the value's kind with the expected
 * one, falls back on the default, and then clamps, looks up or removes repeats according to the
 * kind. The kind and the default of a setting have to agree, because a default is returned without
 * another check. A setting that neither switch lists is treated as a flag that starts off.
 */
#include "model/devicememory/DeviceAudioSetting.h"

#include "model/applications/ApplicationSortMode.h"
#include "model/applications/InactiveApplicationTimeout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

namespace tessaly::DeviceAudioSettings {
namespace {

using Kind = CodableSetting::Kind;
using enum DeviceAudioSetting;

// The boost default is one float step above the nearest float to 2.2; the whole app uses it.
const float kVolumeBoostDefault = std::bit_cast<float>(std::uint32_t{0x400CCCCE});

// Expects a finite value; normalized filters the others first, because std::clamp would pass a NaN
// through.
float clampedFloat(DeviceAudioSetting setting, float value) {
    switch (setting) {
    case maximumVolume: return std::clamp(value, 0.1f, 1.5f);
    case volumeBoostGain: return std::clamp(value, 1.0f, 4.0f);
    case channelBalance: return std::clamp(value, -1.0f, 1.0f);
    case defaultApplicationVolume: return std::clamp(value, 0.0f, 1.0f);
    case inactiveApplicationTimeout:
        for (auto timeout : kInactiveApplicationTimeouts) {
            // The match is exact and not to the nearest choice: a value between two timeouts gives
            // 0.
            if (value == static_cast<float>(seconds(timeout))) return value;
        }
        return 0;
    default: return value;
    }
}

std::vector<std::string> withoutRepeats(const std::vector<std::string>& list) {
    // The views point into the argument, which does not change during the loop. Views into the
    // result would not do, since its strings move as the vector grows. The first occurrence stays:
    // b, a, b gives b, a.
    std::set<std::string_view> seen;
    std::vector<std::string> result;
    for (const auto& entry : list) {
        if (seen.insert(entry).second) result.push_back(entry);
    }
    return result;
}

std::vector<std::string> sortedWithoutRepeats(std::vector<std::string> list) {
    // std::unique removes adjacent repeats only, so sorting has to come first: b, a, b gives a, b.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace

CodableSetting::Kind kind(DeviceAudioSetting setting) {
    switch (setting) {
    case maximumVolume:
    case volumeBoostGain:
    case channelBalance:
    case defaultApplicationVolume:
    case inactiveApplicationTimeout: return Kind::Float;
    case applicationSortMode: return Kind::String;
    case applicationCustomOrder:
    case pinnedApplications:
    case hiddenApplications: return Kind::Strings;
    default: return Kind::Bool;
    }
}

// The float defaults pass normalized unchanged: 0.85 lies within 0.1 to 1.5, and a timeout of 0
// comes back as 0 whether or not it is a listed choice.
CodableSetting defaultValue(DeviceAudioSetting setting) {
    switch (setting) {
    case maximumVolume: return CodableSetting::ofFloat(0.85f);
    case volumeBoostGain: return CodableSetting::ofFloat(kVolumeBoostDefault);
    case channelBalance: return CodableSetting::ofFloat(0);
    case defaultApplicationVolume: return CodableSetting::ofFloat(1);
    case inactiveApplicationTimeout: return CodableSetting::ofFloat(0);
    case suddenChangeProtectionEnabled:
    case startupFadeInEnabled:
    case lifecycleTransitionEnabled:
    case hideInactiveOnlyAfterExit: return CodableSetting::ofBool(true);
    case applicationSortMode: return CodableSetting::ofString("name");
    case applicationCustomOrder:
    case pinnedApplications:
    case hiddenApplications: return CodableSetting::ofStrings({});
    default: return CodableSetting::ofBool(false);
    }
}

CodableSetting normalized(DeviceAudioSetting setting, const CodableSetting* value) {
    // A maximum volume held as a flag, for example, gives 0.85. Past this line the value has the
    // setting's own kind, so the typed pointers read below are not null.
    if (!value || value->kind() != kind(setting)) return defaultValue(setting);
    switch (value->kind()) {
    case Kind::Bool: return *value;
    case Kind::Float: {
        float number = *value->ifFloat();
        if (!std::isfinite(number)) return defaultValue(setting);
        return CodableSetting::ofFloat(clampedFloat(setting, number));
    }
    case Kind::String:  // the sort mode is the one text setting
        return ApplicationSortModes::fromRawValue(*value->ifString()) ? *value : defaultValue(setting);
    case Kind::Strings:
        // The position of an entry carries meaning in the custom order alone. The other lists are
        // sorted, so two with the same members compare equal.
        if (setting == applicationCustomOrder) {
            return CodableSetting::ofStrings(withoutRepeats(*value->ifStrings()));
        }
        return CodableSetting::ofStrings(sortedWithoutRepeats(*value->ifStrings()));
    }
    return defaultValue(setting);
}

}  // namespace tessaly::DeviceAudioSettings
