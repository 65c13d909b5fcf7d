/*
 * Turns one equaliser band into the coefficients of a second-order filter section and evaluates
 * the power of such a section at a given frequency. The design normalises the band first, derives
 * terms shared by the filter types from frequency, gain and q, picks the formulas for the type and
 * divides them by a0. The power response works on those divided coefficients alone, so it needs
 * neither the band nor the sample rate.
 */
#include "model/tone/ToneCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly {

ToneCoefficients ToneCoefficients::band(const EqualizerBand& input, double sampleRate) {
    const EqualizerBand band = input.normalized();
    if (!band.enabled) return identity();

    const double fs = std::isfinite(sampleRate) && sampleRate >= 8000 ? sampleRate : fallbackSampleRate;
    // The cap keeps omega at or below 0.9 pi, short of the Nyquist frequency, where the sine and
    // with it alpha would vanish. At 44100 Hz it lies at 19845 Hz.
    const double f = std::min(band.frequency, 0.45 * fs);
    const double omega = 2 * std::numbers::pi * f / fs;
    const double c = std::cos(omega);
    const double s = std::sin(omega);
    // The square root of the linear amplitude, hence 40 and not 20: a 12 dB bell has A of about 2
    // and a peak amplitude A * A of about 4. The cut filters do not use it.
    const double A = std::pow(10.0, band.gain / 40);
    const double alpha = s / (2 * band.q);
    const double rootA2Alpha = 2 * std::sqrt(A) * alpha;

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (band.type) {
    case EqualizerFilterType::bell:
        b0 = 1 + alpha * A;
        b1 = -2 * c;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * c;
        a2 = 1 - alpha / A;
        break;
    case EqualizerFilterType::lowShelf:
        b0 = A * ((A + 1) - (A - 1) * c + rootA2Alpha);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - rootA2Alpha);
        a0 = (A + 1) + (A - 1) * c + rootA2Alpha;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - rootA2Alpha;
        break;
    case EqualizerFilterType::highShelf:
        b0 = A * ((A + 1) + (A - 1) * c + rootA2Alpha);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - rootA2Alpha);
        a0 = (A + 1) - (A - 1) * c + rootA2Alpha;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - rootA2Alpha;
        break;
    case EqualizerFilterType::lowCut:
        b0 = (1 + c) / 2;
        b1 = -(1 + c);
        b2 = (1 + c) / 2;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    case EqualizerFilterType::highCut:
        b0 = (1 - c) / 2;
        b1 = 1 - c;
        b2 = (1 - c) / 2;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double ToneCoefficients::powerResponse(double omega) const {
    const double c1 = std::cos(omega), c2 = std::cos(2 * omega);
    const double s1 = std::sin(omega), s2 = std::sin(2 * omega);
    const double numeratorReal = b0 + b1 * c1 + b2 * c2;
    const double numeratorImaginary = -b1 * s1 - b2 * s2;
    const double denominatorReal = 1 + a1 * c1 + a2 * c2;
    const double denominatorImaginary = -a1 * s1 - a2 * s2;
    const double numerator = numeratorReal * numeratorReal + numeratorImaginary * numeratorImaginary;
    const double denominator = denominatorReal * denominatorReal + denominatorImaginary * denominatorImaginary;
    // The inner floor prevents a division by zero; the outer one keeps a logarithm of the result
    // finite, as 1e-18 is -180 dB.
    return std::max(numerator / std::max(denominator, 1e-18), 1e-18);
}

}  // namespace tessaly
