#pragma once

#include "model/tone/TonePreset.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The equaliser's whole state: on or off, the presets, the selected preset, the preset of each
// application and two switches. Stored as one JSON document (schema version 2) under the setting
// keys::toneEqualizerConfiguration, in remembered device settings and in device audio profiles.
struct ToneEqualizerConfiguration {
    static constexpr std::int64_t schemaVersion = 2;
    static constexpr std::size_t maximumFurtherPresetCount = 36;  // besides default and placeholder
    static constexpr std::size_t maximumNameCharacters = 64;
    static constexpr double standardGainLimit = 12;
    static constexpr double extendedGainLimit = 24;

    bool enabled = false;
    std::vector<TonePreset> presets{};  // default first, then the user's order, then the placeholder
    std::string selectedPresetID = std::string(TonePreset::defaultID);
    std::map<std::string, std::string> assignments{};  // bundle identifier -> preset id
    bool applicationOverridesEnabled = false;
    bool extendedRangeEnabled = false;

    // The factory state: the default and three built-in presets, equaliser off, default selected.
    static ToneEqualizerConfiguration systemDefault();

    double gainLimit() const { return extendedRangeEnabled ? extendedGainLimit : standardGainLimit; }

    // The consistent form: the factory default preset first, at most 36 further presets with
    // unique ids, names of at most 64 characters and gains within the range, then the placeholder;
    // assignments and the selection only name presets of the list.
    ToneEqualizerConfiguration normalized() const;

    // The stored document, members in their written order. Throws JsonWriteError for a non-finite
    // number.
    OrderedJson toJson() const;
    std::string toJsonText() const { return toJson().dump(); }
    // Reads a stored document: a schema version other than 2 gives systemDefault; a document that
    // predates the "selectedPresetID" member has edited built-in presets restored and kept as user
    // presets. The result is normalised. Throws JsonReadError for any other defect.
    static ToneEqualizerConfiguration fromJson(const Json& json, std::string_view path = {});
    static ToneEqualizerConfiguration fromJsonText(std::string_view text);

    friend bool operator==(const ToneEqualizerConfiguration&, const ToneEqualizerConfiguration&) = default;
};

}  // namespace tessaly
