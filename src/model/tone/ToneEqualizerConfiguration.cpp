/*
 * Builds, repairs, writes and reads the equaliser state. Reading fills a configuration from JSON,
 * derives the switches that older documents lack, moves edited built-in presets aside where no
 * selection was stored, and ends in the normalisation. The normalisation rebuilds the preset list
 * from scratch and only then drops assignments and a selection that point outside it, so that
 * order matters. The factory state serves both as the fallback for other schema versions and as
 * the reference for spotting edited built-in presets.
 */
#include "model/tone/ToneEqualizerConfiguration.h"

#include "foundation/L10n.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace tessaly {

namespace {

TonePreset factoryDefaultPreset() {
    return TonePreset{.id = std::string(TonePreset::defaultID), .name = "默认", .tone = ToneParameters::flat(),
                      .localizedName = true};
}

// The id under which an edited built-in preset is kept as a user preset: the built-in id with its
// fifteenth byte set to 0x01 (…0001 becomes …0101).
std::string upgradedPresetID(const std::string& builtInID) {
    // Offset 32 is the ninth digit of the last group in a 36-character UUID text. The id must have
    // at least 32 characters, or replace throws.
    std::string id = builtInID;
    id.replace(32, 2, "01");
    return id;
}

// Supplies the range switch for documents that lack it. The limit itself still counts as standard:
// 12 or -12 does not trigger it, 12.5 does.
bool hasGainBeyondStandardRange(const std::vector<TonePreset>& presets) {
    for (const TonePreset& preset : presets) {
        for (const EqualizerBand& band : preset.tone.bands) {
            if (std::fabs(band.gain) > ToneEqualizerConfiguration::standardGainLimit) return true;
        }
    }
    return false;
}

// Documents written before the selection was stored kept edits of the built-in presets under the
// built-in ids. Each edited one gets its factory preset back, and the edit moves to a user preset
// appended after the list.
void upgradeEditedBuiltIns(std::vector<TonePreset>& presets) {
    const std::vector<TonePreset> factory = ToneEqualizerConfiguration::systemDefault().presets;
    std::vector<TonePreset> kept;
    for (TonePreset& preset : presets) {
        auto builtIn = std::ranges::find(factory, preset.id, &TonePreset::id);
        // User presets and untouched built-in presets stay as they are; a difference that the
        // comparison sees, in the name as well as the tone, counts as an edit.
        if (builtIn == factory.end() || *builtIn == preset) continue;
        kept.push_back(TonePreset{.id = upgradedPresetID(preset.id),
                                  .name = preset.shownName() + " · " + L10n::text("自定义均衡器"),
                                  .tone = preset.tone,
                                  .localizedName = false});
        preset = *builtIn;
    }
    // Appended only after the loop, because growing the vector inside it would invalidate the
    // iteration.
    presets.insert(presets.end(), kept.begin(), kept.end());
}

}  // namespace

// Changing a preset here also affects old documents: an untouched built-in preset stored without a
// selection would then differ from the factory one and be kept as an edited copy.
ToneEqualizerConfiguration ToneEqualizerConfiguration::systemDefault() {
    ToneEqualizerConfiguration configuration;
    configuration.presets = {
        factoryDefaultPreset(),
        TonePreset{.id = std::string(TonePreset::builtInIDs[1]), .name = "低音增强",
                   .tone = ToneParameters::withBassAndTreble(4, 0), .localizedName = true},
        TonePreset{.id = std::string(TonePreset::builtInIDs[2]), .name = "清晰明亮",
                   .tone = ToneParameters::withBassAndTreble(0, 3), .localizedName = true},
        TonePreset{.id = std::string(TonePreset::builtInIDs[3]), .name = "柔和听感",
                   .tone = ToneParameters::withBassAndTreble(0, -3), .localizedName = true},
    };
    return configuration;
}

ToneEqualizerConfiguration ToneEqualizerConfiguration::normalized() const {
    const double limit = gainLimit();
    ToneEqualizerConfiguration result = *this;
    // The list restarts with the factory default, so a stored default preset is skipped below,
    // whatever its tone.
    result.presets = {factoryDefaultPreset()};

    std::optional<TonePreset> placeholder;
    std::unordered_set<std::string> seen;
    std::size_t furtherCount = 0;
    for (const TonePreset& preset : presets) {
        if (preset.id == TonePreset::customID && !placeholder) placeholder = preset;
        if (preset.id == TonePreset::defaultID || preset.id == TonePreset::customID) continue;
        // The first preset with an id wins. Duplicates are dropped before the count, so they use
        // up none of the 36 places.
        if (!seen.insert(preset.id).second) continue;
        // The loop goes on instead of stopping, since the placeholder may still follow the 36th
        // preset. Built-in presets other than the default take places too.
        if (furtherCount == maximumFurtherPresetCount) continue;
        ++furtherCount;
        TonePreset kept = preset;
        kept.tone = preset.tone.limited(limit);
        kept.name = text::leadingCharacters(preset.name, maximumNameCharacters);
        result.presets.push_back(std::move(kept));
    }
    if (placeholder) {
        placeholder->tone = placeholder->tone.limited(limit);
        result.presets.push_back(std::move(*placeholder));
    }

    // Checked against the finished list, so a preset dropped above as surplus also loses its
    // assignments, and a selection of it returns to the default.
    auto listed = [&](const std::string& id) { return std::ranges::find(result.presets, id, &TonePreset::id) != result.presets.end(); };
    std::erase_if(result.assignments, [&](const auto& entry) { return !listed(entry.second); });
    if (!listed(result.selectedPresetID)) result.selectedPresetID = std::string(TonePreset::defaultID);
    return result;
}

OrderedJson ToneEqualizerConfiguration::toJson() const {
    OrderedJson presetArray = OrderedJson::array();
    for (const TonePreset& preset : presets) presetArray.push_back(preset.toJson());
    OrderedJson assignmentObject = OrderedJson::object();
    for (const auto& [bundleID, presetID] : assignments) assignmentObject[bundleID] = presetID;

    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = schemaVersion;
    json["extendedRangeEnabled"] = extendedRangeEnabled;
    json["applicationOverridesEnabled"] = applicationOverridesEnabled;
    json["enabled"] = enabled;
    json["presets"] = std::move(presetArray);
    json["assignments"] = std::move(assignmentObject);
    json["selectedPresetID"] = selectedPresetID;
    return json;
}

ToneEqualizerConfiguration ToneEqualizerConfiguration::fromJson(const Json& json, std::string_view path) {
    // A missing version differs from 2 as well and gives the factory state.
    if (json::optional<std::int64_t>(json, "schemaVersion", path) != schemaVersion) return systemDefault();

    ToneEqualizerConfiguration configuration;
    configuration.enabled = json::required<bool>(json, "enabled", path);

    const std::string presetsPath = json::joinPath(path, "presets");
    const Json presetArray = json::required<Json>(json, "presets", path);
    if (!presetArray.is_array()) throw JsonReadError(presetsPath, "expected an array");
    for (std::size_t i = 0; i < presetArray.size(); ++i) {
        configuration.presets.push_back(TonePreset::fromJson(presetArray[i], presetsPath + "[" + std::to_string(i) + "]"));
    }

    const std::string assignmentsPath = json::joinPath(path, "assignments");
    const Json assignmentObject = json::required<Json>(json, "assignments", path);
    if (!assignmentObject.is_object()) throw JsonReadError(assignmentsPath, "expected an object");
    for (const auto& [bundleID, presetID] : assignmentObject.items()) {
        configuration.assignments[bundleID] = json::uuidValue(presetID, json::joinPath(assignmentsPath, bundleID));
    }

    // Must be settled before the normalisation, which takes its gain limit from this switch.
    // Without the derived value, a 15 dB gain in an older document would be limited to the 12 dB
    // range.
    configuration.extendedRangeEnabled = json::optional<bool>(json, "extendedRangeEnabled", path)
                                             .value_or(hasGainBeyondStandardRange(configuration.presets));
    // Where the switch is missing, existing assignments turn it on, so they keep their effect.
    configuration.applicationOverridesEnabled = json::optional<bool>(json, "applicationOverridesEnabled", path)
                                                    .value_or(!configuration.assignments.empty());

    // Absent and null differ: an absent member marks the older form and starts the upgrade, while
    // null only leaves the default preset selected.
    if (!json.contains("selectedPresetID")) {
        upgradeEditedBuiltIns(configuration.presets);
    } else if (const Json& selected = json.at("selectedPresetID"); !selected.is_null()) {
        configuration.selectedPresetID = json::uuidValue(selected, json::joinPath(path, "selectedPresetID"));
    }
    return configuration.normalized();
}

ToneEqualizerConfiguration ToneEqualizerConfiguration::fromJsonText(std::string_view text) {
    return fromJson(json::parse(text));
}

}  // namespace tessaly
