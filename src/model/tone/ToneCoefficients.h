#pragma once

#include "model/tone/EqualizerBand.h"

namespace tessaly {

// The normalised coefficients of one second-order section (a0 divided out):
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// Computed off the render thread, once per prepared tone; the tone processor and the graphic
// slider conversion share this one design.
struct ToneCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    static constexpr ToneCoefficients identity() { return {}; }

    // The rate a tone is designed and drawn at where an output reports none that can be used.
    static constexpr double fallbackSampleRate = 48000;

    // The design of one band at a sample rate (bandwidth always given as q). The band is normalised
    // first; a disabled band is the identity; a rate below 8000 Hz or not finite is taken as
    // `fallbackSampleRate`, and the frequency is kept at or below 0.45 of the rate.
    static ToneCoefficients band(const EqualizerBand& band, double sampleRate);

    // Power response |H|^2 at the angular frequency omega (radians per sample), floored at 1e-18.
    double powerResponse(double omega) const;

    friend bool operator==(const ToneCoefficients&, const ToneCoefficients&) = default;
};

}  // namespace tessaly
