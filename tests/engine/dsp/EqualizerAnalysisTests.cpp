/*
 * Feeds generated sines through the equalizer's analysis and checks the power spectrum, the
 * averaged decibels and the ten graphic band levels. Input that cannot be transformed must give an
 * empty spectrum and zero levels.
 */
#include "engine/dsp/EqualizerAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly {
namespace {

// Both channels hold the same full-scale sine. The frame count is passed on unchecked, so tests
// can also ask for lengths that the analysis refuses.
EqualizerAnalysis sineAnalysis(double hertz, double sampleRate, std::size_t frames) {
    EqualizerAnalysis analysis;
    analysis.sampleRate = sampleRate;
    for (std::size_t i = 0; i < frames; ++i) {
        analysis.outputLeft.push_back(
            static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / sampleRate)));
    }
    analysis.outputRight = analysis.outputLeft;
    return analysis;
}

TEST(EqualizerAnalysis, FullScaleSineLightsOnlyItsBand) {
    const auto levels = sineAnalysis(1000, 48000, 2048).graphicLevels();
    for (std::size_t band = 0; band < levels.size(); ++band) {
        EXPECT_EQ(levels[band], band == 5 ? 1.0 : 0.0) << ToneParameters::graphicFrequencies[band];
    }
}

TEST(EqualizerAnalysis, SineCentredOnABinReadsAboutOne) {
    // One bin is 48000 / 2048 = 23.4375 Hz wide, so bin 64 is 1500 Hz and exactly 64 periods fit
    // the window. A 1000 Hz sine would fall between bins 42 and 43.
    const std::vector<float> samples = sineAnalysis(48000.0 / 2048 * 64, 48000, 2048).outputLeft;
    const std::vector<double> power = EqualizerAnalysis::spectrum(samples);
    ASSERT_EQ(power.size(), 1024u);
    EXPECT_NEAR(power[64], 1.0, 0.01);
    EXPECT_LT(power[200], 1e-9);
}

// The two channels share one transform; each must come out as if transformed alone.
TEST(EqualizerAnalysis, DifferentChannelsAverageAsTheirOwnSpectra) {
    EqualizerAnalysis analysis = sineAnalysis(1000, 48000, 2048);
    const EqualizerAnalysis right = sineAnalysis(6000, 48000, 2048);
    // The right channel differs in pitch and level, and the small sawtooth adds some power
    // elsewhere, so leakage from one channel into the other would show.
    for (std::size_t i = 0; i < 2048; ++i) analysis.outputRight[i] = 0.3f * right.outputLeft[i] + 0.01f * float(i % 7);
    const std::vector<double> left = EqualizerAnalysis::spectrum(analysis.outputLeft);
    const std::vector<double> alone = EqualizerAnalysis::spectrum(analysis.outputRight);
    const std::vector<double> decibels = analysis.decibels();
    ASSERT_EQ(decibels.size(), 1024u);
    for (std::size_t k = 0; k < decibels.size(); ++k) {
        // The floor of 1e-12, or -120 dB, stands in for empty bins, whose logarithm would be minus
        // infinity.
        const double expected = std::max((left[k] + alone[k]) * 0.5, 1e-12);
        EXPECT_NEAR(std::pow(10, decibels[k] / 10), expected, 1e-12 + 1e-6 * expected) << k;
    }
}

TEST(EqualizerAnalysis, UnusableInputGivesTenZeros) {
    const std::array<double, 10> zeros{};
    EXPECT_EQ(sineAnalysis(1000, 48000, 0).graphicLevels(), zeros);
    EqualizerAnalysis silence;
    silence.outputLeft.assign(2048, 0.0f);
    silence.outputRight = silence.outputLeft;
    EXPECT_EQ(silence.graphicLevels(), zeros);
    EXPECT_EQ(sineAnalysis(1000, 48000, 1000).graphicLevels(), zeros);  // not a power of two
    // One frame is a power of two, yet still too short to use.
    EXPECT_EQ(sineAnalysis(1000, 48000, 1).graphicLevels(), zeros);
    EXPECT_TRUE(EqualizerAnalysis::spectrum(std::vector<float>(1000, 0.5f)).empty());

    // At 8 kHz the two top bands lie beyond the last bin.
    const auto low = sineAnalysis(1000, 8000, 2048).graphicLevels();
    EXPECT_EQ(low[5], 1.0);
    EXPECT_EQ(low[8], 0.0);
    EXPECT_EQ(low[9], 0.0);
}

}  // namespace
}  // namespace tessaly
