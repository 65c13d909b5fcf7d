#include "foundation/text/Json.h"

#include "foundation/text/Uuid.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessaly {

JsonReadError::JsonReadError(std::string path, const std::string& problem)
    : std::runtime_error((path.empty() ? std::string("$") : path) + ": " + problem), path_(std::move(path)) {}

namespace json {

namespace {

// How deeply arrays and objects may nest in a document parse() and tryParse() accept. No document
// of ours comes near it; every reader, encoder and comparison of a parsed value recurses once per
// level, so a deeper document (a few kilobytes of "[") would overflow the stack of whatever walks
// it. Deeper text is refused like malformed text.
constexpr int maximumNestingDepth = 128;

struct TooDeep {};

// The parser itself keeps its own stack; it is what comes after that recurses. The library tells
// the depth of each opening bracket before it descends.
bool refuseDeepNesting(int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maximumNestingDepth) {
        throw TooDeep{};
    }
    return true;
}

}  // namespace

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), refuseDeepNesting);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax errors: a number outside double range ("1e400") is the library's
        // out_of_range, and callers rely on this one error type for every unreadable text.
        throw JsonReadError("$", std::string("malformed JSON: ") + error.what());
    } catch (const TooDeep&) {
        throw JsonReadError("$", "nested deeper than " + std::to_string(maximumNestingDepth) + " levels");
    }
}

std::optional<Json> tryParse(std::string_view text) {
    try {
        Json result = Json::parse(text.begin(), text.end(), refuseDeepNesting, false);
        if (result.is_discarded()) return std::nullopt;
        return result;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

template <typename T>
static std::string shortest(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string shortestText(float value) { return shortest(value); }
std::string shortestText(double value) { return shortest(value); }

double floatNumber(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double parsed = 0;
    std::from_chars(buffer, result.ptr, parsed);
    return parsed;
}

double finiteNumber(double value, std::string_view path) {
    if (!std::isfinite(value)) throw JsonWriteError(std::string(path.empty() ? "$" : path) + ": number is not finite");
    return value;
}

double finiteFloatNumber(float value, std::string_view path) {
    return floatNumber(static_cast<float>(finiteNumber(value, path)));
}

std::string joinPath(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return std::string(path) + "." + std::string(key);
}

namespace {

const char* typeName(const Json& value) { return value.type_name(); }

template <typename T> constexpr const char* expectedName() {
    if constexpr (std::is_same_v<T, bool>) return "a bool";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_floating_point_v<T>) return "a number";
    else return "an integer";
}

}  // namespace

template <typename T> T as(const Json& value, std::string_view path) {
    auto fail = [&]() -> JsonReadError {
        return JsonReadError(std::string(path), std::string("expected ") + expectedName<T>() + ", found " + typeName(value));
    };
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw fail();
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw fail();
        return value.get<std::string>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) throw fail();
        // A number beyond the type's range (1e300 for a float) would read as an
        // infinity: a gain or volume that no writer meant.
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
            throw JsonReadError(std::string(path), "number out of range");
        }
        return static_cast<T>(number);
    } else {
        static_assert(std::is_integral_v<T>);
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                auto u = value.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    throw JsonReadError(std::string(path), "integer out of range");
                }
                return static_cast<T>(u);
            }
            auto i = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
                    throw JsonReadError(std::string(path), "integer out of range");
                }
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                    throw JsonReadError(std::string(path), "integer out of range");
                }
            }
            return static_cast<T>(i);
        }
        if (value.is_number_float()) {
            // The range is [min, 2^digits): both ends are exact doubles, unlike a 64-bit max,
            // which rounds up to 2^63 (2^64), where the conversion would be undefined.
            const double end = std::ldexp(1.0, std::numeric_limits<T>::digits);
            const double start = std::is_signed_v<T> ? -end : 0.0;
            double d = value.get<double>();
            if (std::isfinite(d) && std::floor(d) == d && d >= start && d < end) return static_cast<T>(d);
        }
        throw fail();
    }
}

template <typename T> T required(const Json& object, std::string_view key, std::string_view path) {
    std::string memberPath = joinPath(path, key);
    if (!object.is_object()) throw JsonReadError(std::string(path), "expected an object");
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) throw JsonReadError(memberPath, "required member is missing");
    return as<T>(*it, memberPath);
}

template <typename T> std::optional<T> optional(const Json& object, std::string_view key, std::string_view path) {
    if (!object.is_object()) throw JsonReadError(std::string(path), "expected an object");
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::nullopt;
    return as<T>(*it, joinPath(path, key));
}

std::string uuidValue(const Json& value, std::string_view path) {
    auto text = as<std::string>(value, path);
    auto canonical = uuid::normalized(text);
    if (!canonical) throw JsonReadError(std::string(path), "not a UUID: \"" + text + "\"");
    return *canonical;
}

std::string requiredUuid(const Json& object, std::string_view key, std::string_view path) {
    return uuidValue(required<Json>(object, key, path), joinPath(path, key));
}

#define TESSALY_JSON_INSTANTIATE(T)                                                     \
    template T as<T>(const Json&, std::string_view);                                    \
    template T required<T>(const Json&, std::string_view, std::string_view);            \
    template std::optional<T> optional<T>(const Json&, std::string_view, std::string_view);

TESSALY_JSON_INSTANTIATE(bool)
TESSALY_JSON_INSTANTIATE(std::string)
TESSALY_JSON_INSTANTIATE(double)
TESSALY_JSON_INSTANTIATE(float)
TESSALY_JSON_INSTANTIATE(int)
TESSALY_JSON_INSTANTIATE(unsigned)
TESSALY_JSON_INSTANTIATE(long)
TESSALY_JSON_INSTANTIATE(unsigned long)
TESSALY_JSON_INSTANTIATE(long long)
TESSALY_JSON_INSTANTIATE(unsigned long long)
TESSALY_JSON_INSTANTIATE(Json)
#undef TESSALY_JSON_INSTANTIATE

}  // namespace json
}  // namespace tessaly
