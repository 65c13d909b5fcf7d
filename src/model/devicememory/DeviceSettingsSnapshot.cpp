/*
 * Holds one set of sound settings as a loosely typed map and makes it valid on the way out. The
 * typed getters, normalisation and the write to the global keys all pass through value(), which
 * leaves the choice between stored value and default to DeviceAudioSettings. Capturing goes the
 * other way, from the store's global keys into a normalised snapshot. The JSON functions bypass
 * value() and carry the map unchanged, so a decoded snapshot may still hold invalid or unknown
 * entries.
 */
#include "model/devicememory/DeviceSettingsSnapshot.h"

#include "foundation/SettingsStore.h"

namespace tessaly {

CodableSetting DeviceSettingsSnapshot::value(DeviceAudioSetting setting) const {
    auto entry = values.find(std::string(DeviceAudioSettings::rawValue(setting)));
    // A null pointer tells the normaliser that nothing is stored for this setting.
    return DeviceAudioSettings::normalized(setting, entry == values.end() ? nullptr : &entry->second);
}

bool DeviceSettingsSnapshot::boolValue(DeviceAudioSetting setting) const {
    auto result = value(setting);
    // ifBool() tests the kind first, so asking for a setting of another kind answers false instead
    // of dereferencing an empty result.
    return result.ifBool() && *result.ifBool();
}

float DeviceSettingsSnapshot::floatValue(DeviceAudioSetting setting) const {
    auto result = value(setting);
    return result.ifFloat() ? *result.ifFloat() : 0.0f;
}

std::string DeviceSettingsSnapshot::stringValue(DeviceAudioSetting setting) const {
    auto result = value(setting);
    return result.ifString() ? *result.ifString() : std::string();
}

std::vector<std::string> DeviceSettingsSnapshot::stringsValue(DeviceAudioSetting setting) const {
    auto result = value(setting);
    return result.ifStrings() ? *result.ifStrings() : std::vector<std::string>();
}

void DeviceSettingsSnapshot::set(DeviceAudioSetting setting, CodableSetting value) {
    values.insert_or_assign(std::string(DeviceAudioSettings::rawValue(setting)), std::move(value));
}

DeviceSettingsSnapshot DeviceSettingsSnapshot::normalized() const {
    DeviceSettingsSnapshot result;
    // The result starts with an empty map and is filled from the known settings alone, so an
    // unknown key in `values` is not carried over and a missing setting gains an entry.
    for (auto setting : DeviceAudioSettings::allCases) result.set(setting, value(setting));
    result.tone = tone.normalized();
    return result;
}

DeviceSettingsSnapshot DeviceSettingsSnapshot::systemDefault() {
    DeviceSettingsSnapshot result;
    for (auto setting : DeviceAudioSettings::allCases) result.set(setting, DeviceAudioSettings::defaultValue(setting));
    result.tone = ToneEqualizerConfiguration::systemDefault();
    return result;
}

DeviceSettingsSnapshot DeviceSettingsSnapshot::capture(const SettingsStore& defaults,
                                                       const ToneEqualizerConfiguration& tone) {
    DeviceSettingsSnapshot captured;
    captured.tone = tone;
    for (auto setting : DeviceAudioSettings::allCases) {
        auto key = DeviceAudioSettings::rawValue(setting);
        // Without this check a missing key would be captured as whatever the typed getter falls
        // back to, for example an empty string, rather than being left out for normalisation to
        // fill.
        if (!defaults.contains(key)) continue;  // normalising fills in the default
        CodableSetting current = [&] {
            // The setting's declared kind picks the getter, not the type found in the store, so
            // the captured value has the kind the setting expects. The store's double is narrowed
            // to float here.
            switch (DeviceAudioSettings::kind(setting)) {
            case CodableSetting::Kind::Bool: return CodableSetting::ofBool(defaults.boolForKey(key));
            case CodableSetting::Kind::Float:
                return CodableSetting::ofFloat(static_cast<float>(defaults.doubleForKey(key)));
            case CodableSetting::Kind::String:
                return CodableSetting::ofString(defaults.stringValue(key).value_or(""));
            case CodableSetting::Kind::Strings:
                return CodableSetting::ofStrings(defaults.stringArrayValue(key).value_or(std::vector<std::string>{}));
            }
            // Reached only if kind() yields none of the four enumerators; it also gives the lambda
            // a return on every path.
            return DeviceAudioSettings::defaultValue(setting);
        }();
        captured.set(setting, std::move(current));
    }
    return captured.normalized();
}

void DeviceSettingsSnapshot::writeValues(SettingsStore& defaults) const {
    for (auto setting : DeviceAudioSettings::allCases) {
        auto current = value(setting);
        auto key = DeviceAudioSettings::rawValue(setting);
        // The switch follows the kind of the value itself, so the accessor dereferenced in each
        // case is the one that holds a value.
        switch (current.kind()) {
        case CodableSetting::Kind::Bool: defaults.set(key, *current.ifBool()); break;
        case CodableSetting::Kind::Float: defaults.set(key, *current.ifFloat()); break;
        case CodableSetting::Kind::String: defaults.set(key, *current.ifString()); break;
        case CodableSetting::Kind::Strings: defaults.set(key, SettingsValue::stringArray(*current.ifStrings())); break;
        }
    }
}

OrderedJson DeviceSettingsSnapshot::toJson() const {
    OrderedJson encodedValues = OrderedJson::object();
    // Writes the map as it stands, without normalising, so unknown keys survive a decode and
    // encode round trip.
    for (const auto& [key, setting] : values) encodedValues[key] = setting.toJson();
    OrderedJson result;
    result["values"] = std::move(encodedValues);
    result["tone"] = tone.toJson();
    return result;
}

DeviceSettingsSnapshot DeviceSettingsSnapshot::fromJson(const Json& json, std::string_view path) {
    auto valuesPath = json::joinPath(path, "values");
    // Kept in a named variable because items() only refers to the JSON value, which must outlive
    // the loop.
    auto storedValues = json::required<Json>(json, "values", path);
    if (!storedValues.is_object()) throw JsonReadError(valuesPath, "expected an object");
    DeviceSettingsSnapshot result;
    for (const auto& [key, stored] : storedValues.items()) {
        // The key is not checked against the known settings; the extended path lets a read error
        // point at the exact entry, such as one key below "values".
        result.values.emplace(key, CodableSetting::fromJson(stored, json::joinPath(valuesPath, key)));
    }
    result.tone = ToneEqualizerConfiguration::fromJson(json::required<Json>(json, "tone", path),
                                                       json::joinPath(path, "tone"));
    return result;
}

}  // namespace tessaly
