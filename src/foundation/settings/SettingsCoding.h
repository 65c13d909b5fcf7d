#pragma once

#include "foundation/settings/SettingsValue.h"

#include <nlohmann/json.hpp>

namespace tessaly::SettingsCoding {

// Lossless mapping between SettingsValue and JSON for the settings file.
// Plain JSON carries bools, integers, finite doubles (always written with a fraction or
// exponent), strings, arrays and objects. Tagged single-member objects carry the rest:
// {"$data": "<base64>"}, {"$double": "nan" | "inf" | "-inf"}, and {"$dict": {...}} for a
// dictionary whose only key starts with "$".
nlohmann::json encode(const SettingsValue& value);
// Throws JsonReadError for JSON it cannot map (null, a malformed tag).
SettingsValue decode(const nlohmann::json& json);

// Plain conversion for values that come from or go to other JSON documents (configuration
// export, world files): no tags; data becomes base64 text; non-finite doubles become null.
nlohmann::json toPlainJson(const SettingsValue& value);
// null and anything unmappable give nullopt.
std::optional<SettingsValue> fromPlainJson(const nlohmann::json& json);

}  // namespace tessaly::SettingsCoding
