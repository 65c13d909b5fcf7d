#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaly {

using Bytes = std::vector<std::uint8_t>;

// One value of the settings domain: the property-list types the user-defaults store holds.
// Integers and doubles stay apart; NaN and infinities are ordinary doubles.
class SettingsValue {
public:
    using Array = std::vector<SettingsValue>;
    using Dictionary = std::map<std::string, SettingsValue>;
    enum class Type { Bool, Integer, Double, String, Data, Array, Dictionary };

    SettingsValue(bool value) : storage_(value) {}
    SettingsValue(int value) : storage_(std::int64_t{value}) {}
    SettingsValue(std::int64_t value) : storage_(value) {}
    SettingsValue(std::uint32_t value) : storage_(std::int64_t{value}) {}
    SettingsValue(double value) : storage_(value) {}
    SettingsValue(float value) : storage_(static_cast<double>(value)) {}
    SettingsValue(std::string value) : storage_(std::move(value)) {}
    SettingsValue(const char* value) : storage_(std::string(value)) {}
    SettingsValue(Bytes value) : storage_(std::move(value)) {}
    SettingsValue(Array value) : storage_(std::move(value)) {}
    SettingsValue(Dictionary value) : storage_(std::move(value)) {}

    static SettingsValue stringArray(const std::vector<std::string>& values);

    Type type() const { return static_cast<Type>(storage_.index()); }

    const bool* ifBool() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* ifDouble() const { return std::get_if<double>(&storage_); }
    const std::string* ifString() const { return std::get_if<std::string>(&storage_); }
    const Bytes* ifData() const { return std::get_if<Bytes>(&storage_); }
    const Array* ifArray() const { return std::get_if<Array>(&storage_); }
    const Dictionary* ifDictionary() const { return std::get_if<Dictionary>(&storage_); }

    bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }

    // The platform's coercions, written down once:
    // - bool: a bool; a number is true when non-zero; a string "YES"/"true"/"1"... as the platform
    //   parses it (leading "Y", "y", "T", "t" or a non-zero number); anything else is absent.
    // - integer: an integer; a double truncated toward zero (non-finite counts as absent); a bool
    //   as 0/1; a string holding a number.
    // - double: any number; a bool as 0/1; a string holding a number ("0.5").
    // - string: a string; a number in its shortest decimal form. Other types are absent.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toDouble() const;
    std::optional<std::string> toString() const;

    // Equality treats NaN as equal to NaN so that a stored NaN counts as unchanged.
    friend bool operator==(const SettingsValue& a, const SettingsValue& b);

private:
    std::variant<bool, std::int64_t, double, std::string, Bytes, Array, Dictionary> storage_;
};

}  // namespace tessaly
