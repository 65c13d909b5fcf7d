#include "engine/dsp/EqualizerAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tessaly {

namespace {

bool isPowerOfTwo(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Iterative radix-2 decimation-in-time transform, in place.
void transform(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        for (std::size_t k = 0; k < half; ++k) {
            const std::complex<double> twiddle =
                std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length));
            for (std::size_t start = 0; start < n; start += length) {
                const std::complex<double> even = x[start + k];
                const std::complex<double> odd = x[start + k + half] * twiddle;
                x[start + k] = even + odd;
                x[start + k + half] = even - odd;
            }
        }
    }
}

}  // namespace

EqualizerAnalysis EqualizerAnalysis::of(const EqualizerAnalysisFrames& frames, double sampleRate, float peak) {
    EqualizerAnalysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.sequence = frames.sequence;
    std::vector<float>* channels[] = {&analysis.inputLeft, &analysis.inputRight, &analysis.outputLeft,
                                      &analysis.outputRight};
    for (std::size_t c = 0; c < frames.channels.size(); ++c) {
        channels[c]->assign(frames.channels[c].begin(), frames.channels[c].end());
    }
    analysis.peak = peak;
    return analysis;
}

std::vector<double> EqualizerAnalysis::spectrum(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (!isPowerOfTwo(n)) return {};
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        x[i] = samples[i] * window;
    }
    transform(x);
    const double scale = 16.0 / (static_cast<double>(n) * static_cast<double>(n));
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) power[k] = std::norm(x[k]) * scale;
    return power;
}

std::vector<double> EqualizerAnalysis::decibels() const {
    const std::vector<double> left = spectrum(outputLeft);
    const std::vector<double> right = spectrum(outputRight);
    std::vector<double> levels(std::min(left.size(), right.size()));
    for (std::size_t k = 0; k < levels.size(); ++k) {
        levels[k] = 10 * std::log10(std::max((left[k] + right[k]) * 0.5, 1e-12));
    }
    return levels;
}

std::array<double, ToneParameters::graphicBandCount> EqualizerAnalysis::graphicLevels() const {
    std::array<double, ToneParameters::graphicBandCount> levels{};
    const std::vector<double> d = decibels();
    if (!std::isfinite(sampleRate) || !(sampleRate > 0) || d.empty()) return levels;
    const double binWidth = sampleRate / static_cast<double>(outputLeft.size());
    const auto lastBin = static_cast<double>(d.size() - 1);
    for (std::size_t band = 0; band < levels.size(); ++band) {
        const double f = ToneParameters::graphicFrequencies[band];
        // Bin bounds as doubles first, so that no out-of-range value is converted to an integer.
        const double lo = std::max(std::ceil(f / std::numbers::sqrt2 / binWidth), 1.0);
        const double hi = std::min(lastBin, std::floor(f * std::numbers::sqrt2 / binWidth));
        if (hi < lo) continue;
        double power = 0;
        for (auto k = static_cast<std::size_t>(lo); k <= static_cast<std::size_t>(hi); ++k) {
            power += std::pow(10.0, d[k] / 10);
        }
        levels[band] = std::clamp((10 * std::log10(std::max(power, 1e-12)) + 60) / 60, 0.0, 1.0);
    }
    return levels;
}

}  // namespace tessaly
