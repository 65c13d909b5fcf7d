#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaly {

using Json = nlohmann::json;
// Keeps members in insertion order, for documents whose member order is part of the format.
using OrderedJson = nlohmann::ordered_json;

// A document or member that does not have the shape a reader expects. `path` names where
// ("presets[2].name"); what() carries "<path>: <problem>".
class JsonReadError : public std::runtime_error {
public:
    JsonReadError(std::string path, const std::string& problem);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A value that JSON cannot carry, met while encoding (a NaN or infinite number). Encoders throw
// it instead of writing null into a member that readers require.
class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// Parses text; throws JsonReadError (path "$") for malformed text, a number outside double range
// included. Accepts bare top-level values.
Json parse(std::string_view text);
std::optional<Json> tryParse(std::string_view text);

// The double whose shortest decimal text is the float's shortest round-trip text, so that a
// Float member is written as 0.1 and not 0.10000000149011612. Non-finite values pass through.
double floatNumber(float value);
// `value` when finite; throws JsonWriteError naming `path` otherwise.
double finiteNumber(double value, std::string_view path);
// floatNumber(value) when finite; throws JsonWriteError naming `path` otherwise.
double finiteFloatNumber(float value, std::string_view path);
// Shortest round-trip text of a float or a double ("0.1", "1e-07", "nan" and "inf" for
// non-finite values).
std::string shortestText(float value);
std::string shortestText(double value);

// Strict member readers. `required` throws when the member is absent, null or of another type;
// `optional` answers nullopt when it is absent or null and throws when it is of another type.
// Supported types: bool, std::string, double, float, integer types (a JSON integer, or a float
// with no fraction), Json. Numbers accept integers and floats for double/float.
template <typename T> T required(const Json& object, std::string_view key, std::string_view path = {});
template <typename T> std::optional<T> optional(const Json& object, std::string_view key, std::string_view path = {});
// Converts a value itself, with `path` naming it in errors.
template <typename T> T as(const Json& value, std::string_view path);

// A UUID member or value in its canonical upper-case form; text that is not a UUID throws.
std::string uuidValue(const Json& value, std::string_view path);
std::string requiredUuid(const Json& object, std::string_view key, std::string_view path = {});

// Writes `value` under `key` only when present (optionals absent from documents).
template <typename T, typename J>
void putOptional(J& object, const std::string& key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}
template <typename J>
void putOptional(J& object, const std::string& key, const std::optional<float>& value) {
    if (value) object[key] = floatNumber(*value);
}

std::string joinPath(std::string_view path, std::string_view key);

}  // namespace json
}  // namespace tessaly
