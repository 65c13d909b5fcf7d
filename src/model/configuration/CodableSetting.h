#pragma once

#include "foundation/Json.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

// One typed value of a setting (a flag, a 32-bit number, a text or a list of texts) in a
// self-describing JSON form: {"type": "float", "float": 0.85}. Remembered device settings and the
// configuration export carry settings in it.
class CodableSetting {
public:
    enum class Kind { Bool, Float, String, Strings };

    static CodableSetting ofBool(bool value) { return CodableSetting(value); }
    static CodableSetting ofFloat(float value) { return CodableSetting(value); }
    static CodableSetting ofString(std::string value) { return CodableSetting(std::move(value)); }
    static CodableSetting ofStrings(std::vector<std::string> value) { return CodableSetting(std::move(value)); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const bool* ifBool() const { return std::get_if<bool>(&payload_); }
    const float* ifFloat() const { return std::get_if<float>(&payload_); }
    const std::string* ifString() const { return std::get_if<std::string>(&payload_); }
    const std::vector<std::string>* ifStrings() const { return std::get_if<std::vector<std::string>>(&payload_); }

    // The tag and the one payload member of its kind. Throws JsonWriteError for a non-finite float.
    OrderedJson toJson() const;
    // Reads "type" first: an unknown tag, a missing payload for the tag or a payload of another JSON
    // type throws JsonReadError. Payloads of other kinds and unknown members are ignored.
    static CodableSetting fromJson(const Json& json, std::string_view path = {});

    // Same kind and equal payloads (floats by float equality: a NaN is unequal to itself).
    friend bool operator==(const CodableSetting&, const CodableSetting&) = default;

private:
    using Payload = std::variant<bool, float, std::string, std::vector<std::string>>;
    explicit CodableSetting(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

}  // namespace tessaly
