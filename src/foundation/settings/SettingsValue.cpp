/*
 * Implements the coercions between value types, and equality. Each coercion tries the accessors in
 * turn; these return null unless the stored type matches, so at most one branch applies and a type
 * without a branch ends in nullopt. Strings are read as numbers by one shared helper.
 */
#include "foundation/settings/SettingsValue.h"

#include "foundation/text/Json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tessaly {
namespace {

// Takes the number at the start and ignores what follows: "12px" gives 12. Blank text, or text
// where strtod consumes nothing, such as "abc", gives nullopt.
std::optional<double> parseNumber(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) return std::nullopt;
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    return value;
}

}  // namespace

SettingsValue SettingsValue::stringArray(const std::vector<std::string>& values) {
    Array array;
    array.reserve(values.size());
    for (const auto& value : values) array.emplace_back(value);
    return SettingsValue(std::move(array));
}

std::optional<bool> SettingsValue::toBool() const {
    if (auto b = ifBool()) return *b;
    if (auto i = ifInteger()) return *i != 0;
    if (auto d = ifDouble()) return *d != 0.0;  // NaN is non-zero, as the platform reads it
    if (auto s = ifString()) {
        std::size_t start = s->find_first_not_of(" \t\n");
        if (start == std::string::npos) return false;
        char c = (*s)[start];
        // Letters are tested before numbers. "no" matches none of them, fails as a number and is
        // false, so a string always yields a bool and never nullopt.
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        if (auto number = parseNumber(*s)) return *number != 0.0;
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> SettingsValue::toInteger() const {
    auto fromDouble = [](double d) -> std::optional<std::int64_t> {
        // Casting a double outside the target's range is undefined, so the bounds sit just inside
        // the 64-bit limits of about 9.22e18. Numbers read from strings pass through here too:
        // "-2.7" gives -2.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    };
    if (auto i = ifInteger()) return *i;
    if (auto d = ifDouble()) return fromDouble(*d);
    if (auto b = ifBool()) return *b ? 1 : 0;
    if (auto s = ifString()) {
        if (auto number = parseNumber(*s)) return fromDouble(*number);
    }
    return std::nullopt;
}

std::optional<double> SettingsValue::toDouble() const {
    if (auto d = ifDouble()) return *d;
    if (auto i = ifInteger()) return static_cast<double>(*i);
    if (auto b = ifBool()) return *b ? 1.0 : 0.0;
    if (auto s = ifString()) return parseNumber(*s);
    return std::nullopt;
}

std::optional<std::string> SettingsValue::toString() const {
    if (auto s = ifString()) return *s;
    if (auto i = ifInteger()) return std::to_string(*i);
    if (auto d = ifDouble()) return json::shortestText(*d);
    return std::nullopt;
}

bool operator==(const SettingsValue& a, const SettingsValue& b) {
    // Comparing types first keeps 1 and 1.0 apart and makes the dereference of b's double below
    // valid.
    if (a.type() != b.type()) return false;
    if (auto d = a.ifDouble()) {
        double e = *b.ifDouble();
        return (*d == e) || (std::isnan(*d) && std::isnan(e));
    }
    // Arrays and dictionaries compare their elements with this same operator, so a NaN nested
    // inside them also equals itself.
    return a.storage_ == b.storage_;
}

}  // namespace tessaly
