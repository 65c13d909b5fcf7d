/*
 * Turns an equaliser curve into the forms its users need: cleaned, limited, shown as ten sliders,
 * edited by slider, and stored as JSON. Operations on an existing tone work on a copy and leave
 * the original as it was. Normalising is the shared base of limiting and of reading JSON, while
 * the check for a graphic tone decides whether slider values come straight from the bands or from
 * evaluating the filters.
 */
#include "model/tone/ToneParameters.h"

#include "model/tone/ToneCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace tessaly {

ToneParameters ToneParameters::withBassAndTreble(double bass, double treble) {
    ToneParameters tone;
    auto shelf = [&](std::string_view id, EqualizerFilterType type, double frequency, double gain) {
        // A zero or non-finite gain adds no band, so bass 0 and treble 0 give a tone equal to the
        // flat one.
        if (!std::isfinite(gain) || gain == 0) return;
        tone.bands.push_back(EqualizerBand{
            .id = std::string(id), .enabled = true, .type = type, .frequency = frequency,
            .gain = std::clamp(gain, -12.0, 12.0), .q = 0.707});
    };
    shelf(bassBandID, EqualizerFilterType::lowShelf, 180, bass);
    shelf(trebleBandID, EqualizerFilterType::highShelf, 4000, treble);
    return tone;
}

ToneParameters ToneParameters::normalized() const {
    ToneParameters tone = *this;
    tone.bands.clear();
    std::unordered_set<std::string> seen;
    // The cut to ten comes before repeats are dropped, so a repeat uses up a place: of twelve
    // bands whose third repeats the first id, nine remain and the last two are lost.
    const std::size_t considered = std::min(bands.size(), maximumBandCount);
    for (std::size_t i = 0; i < considered; ++i) {
        if (seen.insert(bands[i].id).second) tone.bands.push_back(bands[i].normalized());
    }
    // NaN would pass through std::clamp unchanged, hence the separate finite check.
    tone.preamp = std::isfinite(preamp) ? std::clamp(preamp, minimumPreamp, maximumPreamp) : 0;
    return tone;
}

ToneParameters ToneParameters::limited(double limit) const {
    ToneParameters tone = normalized();
    // The limit must not be negative, because std::clamp requires its lower bound not to exceed
    // the upper one.
    for (EqualizerBand& band : tone.bands) band.gain = std::clamp(band.gain, -limit, limit);
    return tone;
}

bool ToneParameters::isGraphic() const {
    if (bands.size() != graphicBandCount) return false;
    for (std::size_t i = 0; i < graphicBandCount; ++i) {
        const EqualizerBand& band = bands[i];
        // Exact comparison works because graphic bands are built from these same constants. Ids
        // and gains play no part.
        if (!band.enabled || band.type != EqualizerFilterType::bell || band.frequency != graphicFrequencies[i] ||
            band.q != graphicQ) {
            return false;
        }
    }
    return true;
}

std::array<double, ToneParameters::graphicBandCount> ToneParameters::graphicGains(double sampleRate) const {
    std::array<double, graphicBandCount> gains{};
    if (isGraphic()) {
        for (std::size_t i = 0; i < graphicBandCount; ++i) gains[i] = bands[i].gain;
        return gains;
    }
    std::vector<ToneCoefficients> sections;
    for (const EqualizerBand& band : bands) {
        if (band.enabled) sections.push_back(ToneCoefficients::band(band, sampleRate));
    }
    if (sections.empty()) return gains;
    // An output whose rate could not be read reports 0; evaluate at the rate the bands were
    // designed for rather than dividing by zero.
    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : ToneCoefficients::fallbackSampleRate;
    for (std::size_t i = 0; i < graphicBandCount; ++i) {
        // Keeps the frequency just below half the sample rate: at 16000 Hz both the 8000 and 16000
        // sliders are evaluated at 7984 Hz.
        const double omega = 2 * std::numbers::pi * std::min(graphicFrequencies[i], 0.499 * rate) / rate;
        double level = 0;
        // Filters in series multiply their power responses, so their decibels add: two sections of
        // power 4 give about 6 + 6 = 12 dB.
        for (const ToneCoefficients& section : sections) level += 10 * std::log10(section.powerResponse(omega));
        gains[i] = std::clamp(level, EqualizerBand::minimumGain, EqualizerBand::maximumGain);
    }
    return gains;
}

std::array<double, ToneParameters::graphicBandCount> ToneParameters::graphicGains(double sampleRate,
                                                                                  double limit) const {
    auto gains = limited(limit).graphicGains(sampleRate);
    // Limiting the bands is not enough, since overlapping ones add up: two +12 dB bells at one
    // frequency reach about 24 dB, shown as 12.
    for (double& gain : gains) gain = std::clamp(gain, -limit, limit);
    return gains;
}

ToneParameters ToneParameters::settingGraphicGain(int index, double gain, double sampleRate, double limit) const {
    if (index < 0 || index >= static_cast<int>(graphicBandCount) || !std::isfinite(gain)) return *this;
    ToneParameters tone = *this;
    if (!isGraphic()) {
        const auto sliders = graphicGains(sampleRate, limit);
        tone.bands.clear();
        for (std::size_t i = 0; i < graphicBandCount; ++i) {
            // Each band needs its own id, as normalising would drop repeats. Preamp and switches
            // carry over from the copied tone.
            tone.bands.push_back(EqualizerBand{.id = uuid::makeV4(), .enabled = true, .type = EqualizerFilterType::bell,
                                               .frequency = graphicFrequencies[i], .gain = sliders[i], .q = graphicQ});
        }
    }
    tone.bands[static_cast<std::size_t>(index)].gain = std::clamp(gain, -limit, limit);
    return tone;
}

OrderedJson ToneParameters::toJson() const {
    OrderedJson bandArray = OrderedJson::array();
    for (const EqualizerBand& band : bands) bandArray.push_back(band.toJson());
    OrderedJson json = OrderedJson::object();
    json["bands"] = std::move(bandArray);
    json["preamp"] = json::finiteNumber(preamp, "preamp");
    json["automaticHeadroom"] = automaticHeadroom;
    json["bypass"] = bypass;
    return json;
}

ToneParameters ToneParameters::fromJson(const Json& json, std::string_view path) {
    ToneParameters tone;
    if (auto bandArray = json::optional<Json>(json, "bands", path)) {
        const std::string bandsPath = json::joinPath(path, "bands");
        if (!bandArray->is_array()) throw JsonReadError(bandsPath, "expected an array");
        for (std::size_t i = 0; i < bandArray->size(); ++i) {
            // Every entry is read before the cut to ten, so even a malformed eleventh band fails
            // the whole tone.
            tone.bands.push_back(EqualizerBand::fromJson((*bandArray)[i], bandsPath + "[" + std::to_string(i) + "]"));
        }
    }
    tone.preamp = json::optional<double>(json, "preamp", path).value_or(0);
    tone.automaticHeadroom = json::optional<bool>(json, "automaticHeadroom", path).value_or(true);
    tone.bypass = json::optional<bool>(json, "bypass", path).value_or(false);
    return tone.normalized();
}

}  // namespace tessaly
