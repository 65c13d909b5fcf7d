#pragma once

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "foundation/EnumRawValues.h"

#include <string>
#include <string_view>

namespace tessaly {

// The filter shape of one equaliser band; its JSON form is the case name.
enum class EqualizerFilterType { bell, lowShelf, highShelf, lowCut, highCut };

namespace EqualizerFilterTypes {
inline constexpr EnumRawValues<EqualizerFilterType, 5> rawValues{{{
    {EqualizerFilterType::bell, "bell"},
    {EqualizerFilterType::lowShelf, "lowShelf"},
    {EqualizerFilterType::highShelf, "highShelf"},
    {EqualizerFilterType::lowCut, "lowCut"},
    {EqualizerFilterType::highCut, "highCut"},
}}};
inline constexpr auto allCases = rawValues.allCases();
constexpr std::string_view rawValue(EqualizerFilterType type) { return rawValues.rawValue(type); }
constexpr std::optional<EqualizerFilterType> fromRawValue(std::string_view raw) { return rawValues.fromRawValue(raw); }
}  // namespace EqualizerFilterTypes

// One filter band of a tone. A band made without values is an enabled 1 kHz bell at 0 dB with a
// fresh identifier. A disabled band stays in its tone but does not touch the sound.
struct EqualizerBand {
    static constexpr double defaultFrequency = 1000;
    static constexpr double defaultGain = 0;
    static constexpr double defaultQ = 0.707;
    static constexpr double minimumFrequency = 20, maximumFrequency = 20000;
    static constexpr double minimumGain = -24, maximumGain = 24;
    static constexpr double minimumQ = 0.1, maximumQ = 18;

    std::string id = uuid::makeV4();  // canonical upper-case UUID text
    bool enabled = true;
    EqualizerFilterType type = EqualizerFilterType::bell;
    double frequency = defaultFrequency;  // Hz
    double gain = defaultGain;            // dB
    double q = defaultQ;

    // Frequency, gain and q brought into range; a non-finite number becomes its default.
    EqualizerBand normalized() const;

    // All six members, in declaration order. Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Every member is required; an id that is not a UUID or an unknown type fails. Values are not
    // clamped here: the tone that holds the band normalises it.
    static EqualizerBand fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const EqualizerBand&, const EqualizerBand&) = default;
};

}  // namespace tessaly
