#pragma once

#include "model/configuration/CodableSetting.h"
#include "model/devicememory/DeviceAudioSetting.h"
#include "model/tone/ToneEqualizerConfiguration.h"

#include <map>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// The sound settings remembered for one output device, and the state of its global equaliser.
// A stored snapshot may lack settings, hold values of the wrong kind or out of range, or carry
// keys that name no setting: read it through value(), never through `values` directly.
struct DeviceSettingsSnapshot {
    // Empty values and the factory equaliser: normalises to systemDefault().
    std::map<std::string, CodableSetting> values{};  // keyed by the setting's raw value
    ToneEqualizerConfiguration tone = ToneEqualizerConfiguration::systemDefault();

    // The stored value made valid; the default when nothing valid is stored.
    CodableSetting value(DeviceAudioSetting setting) const;
    // value() of a setting of that kind (a setting of another kind answers its kind's zero).
    bool boolValue(DeviceAudioSetting setting) const;
    float floatValue(DeviceAudioSetting setting) const;
    std::string stringValue(DeviceAudioSetting setting) const;
    std::vector<std::string> stringsValue(DeviceAudioSetting setting) const;

    // Remembers `value` for the setting as given; reading it normalises it.
    void set(DeviceAudioSetting setting, CodableSetting value);

    // Exactly the 19 settings, each valid, and the tone normalised.
    DeviceSettingsSnapshot normalized() const;
    // The 19 defaults and the factory equaliser.
    static DeviceSettingsSnapshot systemDefault();

    // The current global settings (the 19 keys of the store) with `tone`, normalised. A missing
    // key gives the default; a value of another type is read the way the store's typed getters
    // coerce it, then normalised.
    static DeviceSettingsSnapshot capture(const SettingsStore& defaults, const ToneEqualizerConfiguration& tone);
    // Writes all 19 values, normalised, to their global keys. The tone is not written.
    void writeValues(SettingsStore& defaults) const;

    // {"values": {...}, "tone": {...}}; throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Values as stored, not normalised; unknown setting keys are kept. Both members are required;
    // throws JsonReadError.
    static DeviceSettingsSnapshot fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const DeviceSettingsSnapshot&, const DeviceSettingsSnapshot&) = default;
};

}  // namespace tessaly
