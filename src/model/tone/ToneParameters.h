#pragma once

#include "model/tone/EqualizerBand.h"

#include <array>
#include <vector>

namespace tessaly {

// The equaliser curve of one audio stream: up to ten bands applied in list order, a preamplifier
// and two switches. A plain value shared by the engine, the controller, the stores and the editor.
struct ToneParameters {
    static constexpr std::size_t maximumBandCount = 10;
    static constexpr double minimumPreamp = -36, maximumPreamp = 12;
    static constexpr std::size_t graphicBandCount = 10;
    static constexpr std::array<double, graphicBandCount> graphicFrequencies = {
        31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    static constexpr double graphicQ = 1.4;
    static constexpr std::string_view bassBandID = "00000000-0000-4000-8000-000000000011";
    static constexpr std::string_view trebleBandID = "00000000-0000-4000-8000-000000000012";

    std::vector<EqualizerBand> bands{};
    double preamp = 0;  // dB, applied before the filters
    bool automaticHeadroom = true;
    bool bypass = false;

    // No bands, preamp 0, headroom on, not bypassed: the tone of the default preset and of a
    // disabled equaliser.
    static ToneParameters flat() { return {}; }

    // The short-hand tone of a 180 Hz low shelf (bass) and a 4 kHz high shelf (treble), each
    // present only when finite and non-zero, gains clamped to +-12 dB, with fixed band ids.
    static ToneParameters withBassAndTreble(double bass, double treble);

    // First ten bands, later repeats of an id dropped, every band normalised, preamp in range.
    ToneParameters normalized() const;
    // Normalised, then every band gain clamped to +-limit dB (the preamp is not limited).
    ToneParameters limited(double limit) const;

    // Exactly the ten graphic bands in order: enabled bells at the graphic frequencies with q 1.4.
    bool isGraphic() const;
    // The tone's level in dB at each graphic frequency, without the preamp. A graphic tone answers
    // its band gains unchanged; any other curve is evaluated from its biquads, clamped to +-24.
    std::array<double, graphicBandCount> graphicGains(double sampleRate) const;
    // The same for the tone limited to +-limit, each value clamped to +-limit.
    std::array<double, graphicBandCount> graphicGains(double sampleRate, double limit) const;
    // A graphic tone with slider `index` set to `gain` clamped to +-limit. A non-graphic tone is
    // first replaced by ten fresh graphic bands approximating its curve. An index outside 0...9 or
    // a non-finite gain leaves the tone unchanged.
    ToneParameters settingGraphicGain(int index, double gain, double sampleRate, double limit) const;

    // All four members, as stored. Throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Missing or null members read as flat's; the result is normalised. A band that fails to read
    // fails the tone (JsonReadError).
    static ToneParameters fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const ToneParameters&, const ToneParameters&) = default;
};

}  // namespace tessaly
