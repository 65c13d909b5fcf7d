/*
 * Converts settings values to JSON and back in two dialects that share one recursive writer. The
 * tagged dialect wraps what plain JSON would lose in a one-member object whose key starts with
 * "$", and its reader takes such an object for a tag, so writer and reader have to change
 * together. The plain dialect writes no tags and reads "$" keys as ordinary dictionary keys.
 * Failure differs as well: the tagged reader throws JsonReadError, while the plain reader gives up
 * the whole value once one nested element cannot be mapped.
 */
#include "foundation/settings/SettingsCoding.h"

#include "foundation/text/Json.h"

#include <QByteArray>

#include <cmath>

namespace tessaly::SettingsCoding {
namespace {

std::string base64(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Aborting on errors makes a stray character fail the decoding. Qt's default skips such
// characters, which would turn damaged text into different bytes without a sign of it.
std::optional<Bytes> fromBase64(const std::string& text) {
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return Bytes(result.decoded.begin(), result.decoded.end());
}

// The size test comes before begin(), so an empty object is never dereferenced.
bool isTagged(const nlohmann::json& json) {
    return json.is_object() && json.size() == 1 && json.begin().key().starts_with("$");
}

// Tagged for the settings file; plain (base64 text for data, null for non-finite numbers)
// for other documents.
nlohmann::json toJson(const SettingsValue& value, bool tagged) {
    using Type = SettingsValue::Type;
    switch (value.type()) {
    case Type::Bool: return *value.ifBool();
    case Type::Integer: return *value.ifInteger();
    case Type::Double: {
        double d = *value.ifDouble();
        if (std::isfinite(d)) return d;
        if (!tagged) return nullptr;
        // The double braces matter: nlohmann turns a list of pairs that start with a string into
        // an object, whereas a single pair of braces would give a two-element array.
        if (std::isnan(d)) return {{"$double", "nan"}};
        return {{"$double", d > 0 ? "inf" : "-inf"}};
    }
    case Type::String: return *value.ifString();
    case Type::Data:
        if (!tagged) return base64(*value.ifData());
        return {{"$data", base64(*value.ifData())}};
    case Type::Array: {
        auto result = nlohmann::json::array();
        for (const auto& element : *value.ifArray()) result.push_back(toJson(element, tagged));
        return result;
    }
    case Type::Dictionary: {
        auto result = nlohmann::json::object();
        for (const auto& [key, element] : *value.ifDictionary()) result[key] = toJson(element, tagged);
        // Escapes a dictionary that would look like a tag. {"$data": "x"} is written as {"$dict":
        // {"$data": "x"}}, since unwrapped it would be decoded as base64 data. {"$a": 1, "$b": 2}
        // has two members, cannot be mistaken for a tag and stays as it is.
        if (tagged && isTagged(result)) return {{"$dict", result}};
        return result;
    }
    }
    return nullptr;
}

}  // namespace

nlohmann::json encode(const SettingsValue& value) { return toJson(value, true); }

SettingsValue decode(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean: return json.get<bool>();
    case nlohmann::json::value_t::number_integer: return json.get<std::int64_t>();
    // The nlohmann parser gives non-negative integers this type, so an ordinary 5 arrives here and
    // not in the case above. Only values past INT64_MAX, such as 9223372036854775808, become
    // doubles, rounded to the nearest one.
    case nlohmann::json::value_t::number_unsigned: {
        auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(u);
        return static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: return json.get<double>();
    case nlohmann::json::value_t::string: return json.get<std::string>();
    case nlohmann::json::value_t::array: {
        SettingsValue::Array array;
        for (const auto& element : json) array.push_back(decode(element));
        return array;
    }
    case nlohmann::json::value_t::object: {
        if (isTagged(json)) {
            const auto& tag = json.begin().key();
            const auto& body = json.begin().value();
            if (tag == "$data" && body.is_string()) {
                if (auto bytes = fromBase64(body.get<std::string>())) return *bytes;
                throw JsonReadError("$data", "invalid base64");
            }
            // Any other text leaves this block without returning and reaches the throw below, as
            // does a known tag whose body has the wrong type.
            if (tag == "$double" && body.is_string()) {
                auto text = body.get<std::string>();
                if (text == "nan") return std::nan("");
                if (text == "inf") return HUGE_VAL;
                if (text == "-inf") return -HUGE_VAL;
            }
            // The members are walked here instead of calling decode(body), because the body itself
            // looks like a tag and would be unwrapped a second time. Each element still goes
            // through decode, so tags deeper down are resolved.
            if (tag == "$dict" && body.is_object()) {
                SettingsValue::Dictionary dictionary;
                for (const auto& [key, element] : body.items()) dictionary.emplace(key, decode(element));
                return dictionary;
            }
            throw JsonReadError(tag, "unknown or malformed tagged value");
        }
        SettingsValue::Dictionary dictionary;
        for (const auto& [key, element] : json.items()) dictionary.emplace(key, decode(element));
        return dictionary;
    }
    default: throw JsonReadError("$", std::string("cannot store ") + json.type_name());
    }
}

// Not reversible through fromPlainJson: data comes back as a string, and a NaN written as null
// makes the value that contains it nullopt.
nlohmann::json toPlainJson(const SettingsValue& value) { return toJson(value, false); }

std::optional<SettingsValue> fromPlainJson(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
    // Only scalars are handed to decode. Containers are walked below, so decode's tag handling and
    // its exceptions stay out of the plain path.
    case nlohmann::json::value_t::string: return decode(json);
    case nlohmann::json::value_t::array: {
        SettingsValue::Array array;
        for (const auto& element : json) {
            auto converted = fromPlainJson(element);
            // [1, null] gives nullopt, not [1]: dropping the element would shift the ones after
            // it.
            if (!converted) return std::nullopt;
            array.push_back(*converted);
        }
        return array;
    }
    case nlohmann::json::value_t::object: {
        SettingsValue::Dictionary dictionary;
        for (const auto& [key, element] : json.items()) {
            auto converted = fromPlainJson(element);
            if (!converted) return std::nullopt;
            dictionary.emplace(key, *converted);
        }
        return dictionary;
    }
    default: return std::nullopt;
    }
}

}  // namespace tessaly::SettingsCoding
