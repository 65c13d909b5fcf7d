/*
 * Checks the tone processor's output, its fades between tones and the ring it keeps for analysis.
 * Tones are prepared first and then handed over: one handed over during a fade waits, and a later
 * one takes its place. Filters, fades and the ring carry state from frame to frame, so the tests
 * depend on exact frame counts and use separate processors for comparison.
 */
#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/dsp/ToneProcessor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessaly {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

ToneParameters bell(double frequency, double gain, bool headroom = true) {
    ToneParameters tone;
    tone.bands.push_back(EqualizerBand{.frequency = frequency, .gain = gain, .q = 1.4});
    tone.automaticHeadroom = headroom;
    return tone;
}

// Switching the headroom off leaves a plain factor, 10^(dB/20), that the fade test can predict.
ToneParameters preamp(double decibels) {
    ToneParameters tone;
    tone.preamp = decibels;
    tone.automaticHeadroom = false;
    return tone;
}

// Ignores the first half of the run, where the filter and the peak guard are still settling. The
// processor's state moves on by all the frames.
float loudestSine(ToneProcessor& processor, double hertz, int frames) {
    float loudest = 0;
    for (int f = 0; f < frames; ++f) {
        const auto x = static_cast<float>(std::sin(2 * std::numbers::pi * hertz * f / processor.sampleRate()));
        const StereoFrame out = processor.processStereo(x, x);
        if (f > frames / 2) loudest = std::max({loudest, std::fabs(out.left), std::fabs(out.right)});
    }
    return loudest;
}

TEST(ToneProcessor, UnusableRatesRunAt48kHzAndFadeOver50ms) {
    struct Case {
        double rate;
        double used;
        std::int64_t fade;
    };
    // The fade is 50 ms of the rate in use: 48000 * 0.05 = 2400 and 44100 * 0.05 = 2205. The 4000
    // Hz case shows that a finite rate can be refused too.
    for (const Case& c : {Case{0, 48000, 2400}, Case{4000, 48000, 2400},
                          Case{std::numeric_limits<double>::infinity(), 48000, 2400}, Case{44100, 44100, 2205}}) {
        const ToneProcessor processor(ToneParameters::flat(), c.rate);
        EXPECT_EQ(processor.sampleRate(), c.used);
        EXPECT_EQ(processor.rampFrames(), c.fade);
    }
    EXPECT_EQ(EqualizerPeakGuard(48000).holdFrames, 1440);
}

TEST(ToneProcessor, WhichTonesPassUnchangedAndWhichLimit) {
    ToneParameters bypassed = bell(1000, 12);
    bypassed.bypass = true;
    ToneProcessor bypass(bypassed, 48000);
    // Bypass lets 1.5 through unlimited although headroom is on, but a NaN still becomes 0.
    EXPECT_EQ(bypass.processStereo(1.5f, nan), (StereoFrame{1.5f, 0}));

    ToneProcessor flat(ToneParameters::flat(), 48000);
    EXPECT_EQ(flat.processStereo(1.5f, -0.25f), (StereoFrame{1.5f, -0.25f}));

    ToneProcessor limited(bell(1000, 6), 48000);
    // A bell of 6 dB doubles a full-scale sine to about 2.0, as the unlimited case below shows;
    // with headroom on it has to stay within 1.0.
    EXPECT_LE(loudestSine(limited, 1000, 9600), 1.0f);
    ToneProcessor unlimited(bell(1000, 6, false), 48000);
    EXPECT_NEAR(loudestSine(unlimited, 1000, 9600), 2.0f, 0.05f);

    ToneParameters lowCut;
    // A gain of 0 does not make a low cut neutral: it still filters, and its phase shift can raise
    // peaks, so the guard is needed.
    lowCut.bands.push_back(EqualizerBand{.type = EqualizerFilterType::lowCut, .frequency = 40, .gain = 0});
    EXPECT_TRUE(ToneProcessor::prepare(lowCut, 48000).bank->protectsPeaks());
    EXPECT_FALSE(ToneProcessor::prepare(ToneParameters::flat(), 48000).bank->protectsPeaks());
}

TEST(ToneProcessor, FadesToANewToneAndLetsOnlyTheLatestWaitingToneFollow) {
    ToneProcessor processor(preamp(0), 48000);
    const std::int64_t fade = processor.rampFrames();
    // The same tone again does nothing.
    ToneProcessor::Retired retired = processor.setPreparedTone(ToneProcessor::prepare(preamp(0), 48000));
    EXPECT_FALSE(processor.isFading());

    // A starts to fade in at once, B has to wait, and C replaces B in the single waiting place.
    processor.setPreparedTone(ToneProcessor::prepare(preamp(20 * std::log10(2.0)), 48000));  // A: x2
    processor.setPreparedTone(ToneProcessor::prepare(preamp(20 * std::log10(3.0)), 48000));  // B: x3
    processor.setPreparedTone(ToneProcessor::prepare(preamp(20 * std::log10(1.5)), 48000));  // C: x1.5
    // The target is the tone asked for last, even while the fade to A is still running.
    EXPECT_EQ(processor.target(), preamp(20 * std::log10(1.5)).normalized());

    EXPECT_FLOAT_EQ(processor.processStereo(0.1f, 0.1f).left, 0.1f);  // first fade frame: old bank alone
    // Starts at 1 because the first fade frame was already taken by the check above.
    for (std::int64_t f = 1; f < fade; ++f) processor.processStereo(0.1f, 0.1f);
    // This frame ends the first fade and is also the first of the fade to C, where the old tone is
    // still heard alone.
    EXPECT_FLOAT_EQ(processor.processStereo(0.1f, 0.1f).left, 0.2f);  // after the fade: A alone
    float heard = 0;
    for (std::int64_t f = 1; f < fade; ++f) {
        heard = processor.processStereo(0.1f, 0.1f).left;
        // A blend of A and C stays between 0.15 and 0.2; any part of B would pull it towards 0.3.
        EXPECT_LE(heard, 0.2f + 1e-6f);
        EXPECT_GE(heard, 0.15f - 1e-6f);
    }
    EXPECT_FLOAT_EQ(processor.processStereo(0.1f, 0.1f).left, 0.15f);  // C follows A; B was never heard
    EXPECT_FALSE(processor.isFading());
}

TEST(ToneProcessor, NonFiniteInputSilencesOnlyItsChannel) {
    ToneProcessor processor(bell(1000, 6, false), 48000);
    const StereoFrame out = processor.processStereo(nan, 0.5f);
    EXPECT_EQ(out.left, 0.0f);
    EXPECT_NE(out.right, 0.0f);
    // The filters are recursive, so a NaN that got into their state would spoil every later frame.
    EXPECT_TRUE(std::isfinite(processor.processStereo(0.5f, 0.5f).left));
}

TEST(ToneProcessor, BlocksGiveBitIdenticalResultsToFrameByFrame) {
    ToneParameters graphic;
    for (std::size_t i = 0; i < ToneParameters::graphicBandCount; ++i) {
        graphic.bands.push_back(EqualizerBand{.frequency = ToneParameters::graphicFrequencies[i],
                                              .gain = static_cast<double>(i % 5) * 3 - 6, .q = 1.4});
    }
    ToneParameters cut = bell(3000, -12);
    cut.bands.push_back(EqualizerBand{.type = EqualizerFilterType::lowCut, .frequency = 80});
    ToneProcessor frameByFrame(graphic, 48000);
    ToneProcessor inBlocks(graphic, 48000);
    // Turns the analysis ring on in both processors; otherwise the final comparison would have
    // nothing to look at.
    frameByFrame.analysisSnapshot(true);
    inBlocks.analysisSnapshot(true);
    ToneProcessor::BlockScratch scratch;

    std::vector<float> left(12000), right(12000);
    for (std::size_t f = 0; f < left.size(); ++f) {
        left[f] = static_cast<float>(0.9 * std::sin(0.031 * static_cast<double>(f)) + 0.3 * std::sin(0.7 * static_cast<double>(f)));
        right[f] = static_cast<float>(0.8 * std::cos(0.013 * static_cast<double>(f)));
    }
    left[500] = nan;
    // The sizes run from a single frame to 256 and do not divide the fade length, so fades begin
    // and end inside blocks.
    const std::size_t chunks[] = {1, 7, 256, 100, 3, 255, 64};
    std::size_t f = 0;
    for (std::size_t round = 0; f < left.size(); ++round) {
        // Round 5 starts at frame 1 + 7 + 256 + 100 + 3 = 367. Two fades of 2400 frames end near
        // frame 5167, well before the 12000 frames run out, and the NaN at frame 500 falls into
        // the first fade.
        if (round == 5) {  // a fade, a waiting tone that is replaced, and one that follows
            for (ToneProcessor* p : {&frameByFrame, &inBlocks}) {
                p->setPreparedTone(ToneProcessor::prepare(cut, 48000));
                p->setPreparedTone(ToneProcessor::prepare(ToneParameters::flat(), 48000));
                p->setPreparedTone(ToneProcessor::prepare(graphic.limited(3), 48000));
            }
        }
        const std::size_t count = std::min(chunks[round % std::size(chunks)], left.size() - f);
        const auto block = inBlocks.processBlock(&left[f], &right[f], 1, count, scratch);
        for (std::size_t i = 0; i < count; ++i) {
            const StereoFrame expected = frameByFrame.processStereo(left[f + i], right[f + i]);
            // Comparing bits is stricter than comparing floats, which would accept -0 for 0.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(block[i]), std::bit_cast<std::uint64_t>(expected)) << "frame " << f + i;
        }
        f += count;
    }
    EXPECT_FALSE(inBlocks.isFading());
    EXPECT_EQ(inBlocks.analysisSnapshot(true)->outputLeft, frameByFrame.analysisSnapshot(true)->outputLeft);
}

TEST(ToneProcessor, AnalysisRingKeepsTheLastFramesInOrderAndReportsThePeakOnce) {
    ToneProcessor processor(ToneParameters::flat(), 48000);
    EXPECT_FALSE(processor.analysisSnapshot(false).has_value());
    EXPECT_EQ(processor.analysisSnapshot(true)->peak, 0.0f);  // turns the ring on
    for (int f = 0; f < 3000; ++f) {
        // Each frame gets a value of its own below 1, so a sample tells which frame it came from.
        const float x = static_cast<float>(f) / 4000;
        processor.processStereo(x, -x);
    }
    const EqualizerAnalysis first = *processor.analysisSnapshot(true);
    EXPECT_EQ(first.sequence, 3000u);
    ASSERT_EQ(first.outputLeft.size(), 2048u);
    // Of 3000 frames the last 2048 remain, so the oldest is frame 3000 - 2048 = 952.
    EXPECT_EQ(first.inputLeft.front(), 952.0f / 4000);
    EXPECT_EQ(first.outputRight.back(), -2999.0f / 4000);
    EXPECT_EQ(first.peak, 2999.0f / 4000);
    // Reading the peak resets it, and no frame was processed since the last snapshot.
    EXPECT_EQ(processor.analysisSnapshot(true)->peak, 0.0f);
}

}  // namespace
}  // namespace tessaly
