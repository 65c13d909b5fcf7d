/*
 * Writes a typed setting as a small JSON object and reads it back. Both directions share one tag
 * table, whose order has to match Kind and the variant's alternatives, because the tag is looked
 * up by the variant's index.
 */
#include "model/configuration/CodableSetting.h"

#include <array>

namespace tessaly {

namespace {

// The JSON tag of each kind, which is also the name of its payload member; indexed by Kind.
constexpr std::array<std::string_view, 4> tags = {"bool", "float", "string", "strings"};

}  // namespace

OrderedJson CodableSetting::toJson() const {
    const std::string tag(tags[static_cast<std::size_t>(kind())]);
    OrderedJson json = OrderedJson::object();
    json["type"] = tag;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Of the four payload types only a float can hold a value that JSON has no number for,
            // so it takes the checked path.
            if constexpr (std::is_same_v<T, float>) json[tag] = json::finiteFloatNumber(value, tag);
            else json[tag] = value;
        },
        payload_);
    return json;
}

CodableSetting CodableSetting::fromJson(const Json& json, std::string_view path) {
    const std::string tag = json::required<std::string>(json, "type", path);
    if (tag == tags[0]) return ofBool(json::required<bool>(json, tag, path));
    if (tag == tags[1]) return ofFloat(json::required<float>(json, tag, path));
    if (tag == tags[2]) return ofString(json::required<std::string>(json, tag, path));
    if (tag == tags[3]) {
        const std::string listPath = json::joinPath(path, tag);
        const Json list = json::required<Json>(json, tag, path);
        if (!list.is_array()) throw JsonReadError(listPath, "expected an array");
        std::vector<std::string> values;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The index goes into the error path, so a bad third entry is reported at a path
            // ending in [2].
            values.push_back(json::as<std::string>(list[i], listPath + "[" + std::to_string(i) + "]"));
        }
        return ofStrings(std::move(values));
    }
    throw JsonReadError(json::joinPath(path, "type"), "unknown setting type \"" + tag + "\"");
}

}  // namespace tessaly
