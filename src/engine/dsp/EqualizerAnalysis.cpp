/*
 * Turns captured output frames into levels for an equaliser display. A snapshot is first copied
 * from fixed storage into vectors, and the later work reads only that copy. Both level methods
 * start from the same averaged power spectrum, made by windowing, transforming in place and
 * scaling; one converts each bin to decibels, the other sums bins into bands. Unsuitable lengths
 * give an empty spectrum, which reaches callers as an empty result or all-zero bands.
 */
#include "engine/dsp/EqualizerAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

namespace tessaly {

namespace {

// The lower bound keeps out 0, which the bit test alone would accept, and 1, for which the
// window's divisor n - 1 would be zero.
bool isPowerOfTwo(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The Hann window and the transform's twiddle factors of one length. The editors poll 20 times a
// second, so the tables of the analysis' own length are made once; other lengths each time.
struct FourierTables {
    explicit FourierTables(std::size_t n) : window(n), twiddles(n / 2) {
        for (std::size_t i = 0; i < n; ++i) {
            window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        }
        for (std::size_t k = 0; k < n / 2; ++k) {
            twiddles[k] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        }
    }
    std::vector<double> window;
    std::vector<std::complex<double>> twiddles;
};

// Any thread (the shared tables are made once, then only read).
const FourierTables& tablesFor(std::size_t n, std::optional<FourierTables>& own) {
    static const FourierTables standard(EqualizerAnalysisFrames::capacity);
    // The result may refer into own, so the caller must keep own alive for as long as it uses the
    // tables.
    return n == EqualizerAnalysisFrames::capacity ? standard : own.emplace(n);
}

// Iterative radix-2 decimation-in-time transform, in place.
void transform(std::vector<std::complex<double>>& x, const FourierTables& tables) {
    const std::size_t n = x.size();
    // Reorders by bit-reversed index: j follows i as a counter that carries from the top bit down.
    // With n = 8, i = 1 gives j = 4 and i = 3 gives j = 6; swapping only when i < j keeps a pair
    // from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        // The table holds the roots for length n, so shorter butterflies step through it: with n =
        // 8 and length = 4, k = 1 reads twiddles[2].
        const std::size_t stride = n / length;
        for (std::size_t k = 0; k < half; ++k) {
            const std::complex<double> twiddle = tables.twiddles[k * stride];
            for (std::size_t start = 0; start < n; start += length) {
                const std::complex<double> even = x[start + k];
                const std::complex<double> odd = x[start + k + half] * twiddle;
                x[start + k] = even + odd;
                x[start + k + half] = even - odd;
            }
        }
    }
}

// A full-scale sine centred on a bin peaks at about n / 4, half lost to the window's mean and half
// to the split between positive and negative frequency, so its power of n * n / 16 scales to about
// 1.
double powerScale(std::size_t n) { return 16.0 / (static_cast<double>(n) * static_cast<double>(n)); }

// Per bin, the power of the two output channels averaged, at least 1e-12; empty when either
// channel has no power-of-two length. Channels of one length share one transform (left as the
// real part, right as the imaginary part), separated again by the transform's symmetry.
std::vector<double> averagePower(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t n = left.size();
    if (n != right.size()) {
        const std::vector<double> l = EqualizerAnalysis::spectrum(left);
        const std::vector<double> r = EqualizerAnalysis::spectrum(right);
        std::vector<double> power(std::min(l.size(), r.size()));
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::max((l[k] + r[k]) * 0.5, 1e-12);
        return power;
    }
    if (!isPowerOfTwo(n)) return {};
    std::optional<FourierTables> own;
    const FourierTables& tables = tablesFor(n, own);
    std::vector<std::complex<double>> z(n);
    for (std::size_t i = 0; i < n; ++i) z[i] = {left[i] * tables.window[i], right[i] * tables.window[i]};
    transform(z, tables);
    const double scale = powerScale(n);
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        // For real input, bin n - k is the conjugate of bin k, so the sum is twice the left
        // spectrum and the difference twice the right times i; the factor 0.25 undoes the doubling
        // in power. The modulo pairs bin 0 with itself.
        const std::complex<double> mirrored = std::conj(z[(n - k) % n]);
        const double leftPower = std::norm(z[k] + mirrored) * 0.25;
        const double rightPower = std::norm(z[k] - mirrored) * 0.25;
        power[k] = std::max((leftPower + rightPower) * scale * 0.5, 1e-12);
    }
    return power;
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
    std::optional<FourierTables> own;
    const FourierTables& tables = tablesFor(n, own);
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = samples[i] * tables.window[i];
    transform(x, tables);
    const double scale = powerScale(n);
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) power[k] = std::norm(x[k]) * scale;
    return power;
}

std::vector<double> EqualizerAnalysis::decibels() const {
    std::vector<double> levels = averagePower(outputLeft, outputRight);
    for (double& level : levels) level = 10 * std::log10(level);
    return levels;
}

std::array<double, ToneParameters::graphicBandCount> EqualizerAnalysis::graphicLevels() const {
    std::array<double, ToneParameters::graphicBandCount> levels{};
    const std::vector<double> power = averagePower(outputLeft, outputRight);
    if (!std::isfinite(sampleRate) || !(sampleRate > 0) || power.empty()) return levels;
    // At 48000 Hz and 2048 samples a bin is 23.4375 Hz wide, so a band at 1000 Hz would span bins
    // 31 to 60.
    const double binWidth = sampleRate / static_cast<double>(outputLeft.size());
    const auto lastBin = static_cast<double>(power.size() - 1);
    for (std::size_t band = 0; band < levels.size(); ++band) {
        const double f = ToneParameters::graphicFrequencies[band];
        // Bin bounds as doubles first, so that no out-of-range value is converted to an integer.
        const double lo = std::max(std::ceil(f / std::numbers::sqrt2 / binWidth), 1.0);
        const double hi = std::min(lastBin, std::floor(f * std::numbers::sqrt2 / binWidth));
        // A band above the last bin, or too narrow to contain one, stays at 0.
        if (hi < lo) continue;
        double bandPower = 0;
        for (auto k = static_cast<std::size_t>(lo); k <= static_cast<std::size_t>(hi); ++k) bandPower += power[k];
        // A summed power of 0.001 is -30 dB and gives 0.5.
        levels[band] = std::clamp((10 * std::log10(std::max(bandPower, 1e-12)) + 60) / 60, 0.0, 1.0);
    }
    return levels;
}

}  // namespace tessaly
