/*
 * Handles a named tone's identity, display name and stored form, leaving the curve's own JSON to
 * the tone. What is written here reads back through the same four keys.
 */
#include "model/tone/TonePreset.h"

#include "foundation/L10n.h"

#include <algorithm>

namespace tessaly {

// Compares the exact id text; the custom placeholder is not in the list and answers false.
bool TonePreset::isBuiltIn() const { return std::ranges::find(builtInIDs, id) != builtInIDs.end(); }

std::string TonePreset::shownName() const { return localizedName ? L10n::text(name) : name; }

OrderedJson TonePreset::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id;
    json["name"] = name;
    json["tone"] = tone.toJson();
    json["localizedName"] = localizedName;
    return json;
}

TonePreset TonePreset::fromJson(const Json& json, std::string_view path) {
    // The tone member must exist, but its own members may be missing, so an empty object reads as
    // the flat tone.
    return TonePreset{
        .id = json::requiredUuid(json, "id", path),
        .name = json::required<std::string>(json, "name", path),
        .tone = ToneParameters::fromJson(json::required<Json>(json, "tone", path), json::joinPath(path, "tone")),
        .localizedName = json::required<bool>(json, "localizedName", path),
    };
}

}  // namespace tessaly
