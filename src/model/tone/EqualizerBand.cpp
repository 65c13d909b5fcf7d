/*
 * Brings a band's numbers into range and converts bands to and from JSON. The conversions do not
 * call normalized(), so a finite number outside its range passes through them unchanged.
 */
#include "model/tone/EqualizerBand.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Finiteness is tested first because std::clamp would let NaN through. An infinite value takes the
// fallback, not the nearer limit: a gain of 30 becomes 24, but an infinite gain becomes 0.
double finiteClamped(double value, double fallback, double low, double high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

}  // namespace

EqualizerBand EqualizerBand::normalized() const {
    EqualizerBand band = *this;
    band.frequency = finiteClamped(frequency, defaultFrequency, minimumFrequency, maximumFrequency);
    band.gain = finiteClamped(gain, defaultGain, minimumGain, maximumGain);
    band.q = finiteClamped(q, defaultQ, minimumQ, maximumQ);
    return band;
}

OrderedJson EqualizerBand::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id;
    json["enabled"] = enabled;
    json["type"] = std::string(EqualizerFilterTypes::rawValue(type));
    // The local variable `json` does not hide the namespace here, because a name before :: is
    // never looked up as a variable.
    json["frequency"] = json::finiteNumber(frequency, "frequency");
    json["gain"] = json::finiteNumber(gain, "gain");
    json["q"] = json::finiteNumber(q, "q");
    return json;
}

EqualizerBand EqualizerBand::fromJson(const Json& json, std::string_view path) {
    bool enabled = json::required<bool>(json, "enabled", path);
    auto typeText = json::required<std::string>(json, "type", path);
    auto type = EqualizerFilterTypes::fromRawValue(typeText);
    // Thrown before the id and the numbers are read, so an unknown type is reported ahead of
    // errors in those.
    if (!type) throw JsonReadError(json::joinPath(path, "type"), "unknown filter type \"" + typeText + "\"");
    return EqualizerBand{
        .id = json::requiredUuid(json, "id", path),
        .enabled = enabled,
        .type = *type,
        .frequency = json::required<double>(json, "frequency", path),
        .gain = json::required<double>(json, "gain", path),
        .q = json::required<double>(json, "q", path),
    };
}

}  // namespace tessaly
