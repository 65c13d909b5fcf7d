/*
 * Checks the volume boost at three levels: the per-frame gain ramp of nextGain, whole buffers
 * through applyVolumeBoost, and the scale that maps an intensity to a gain and a displayed
 * percent. One processor carries gain, step, cached rate and attenuation from call to call, so the
 * order of calls within a test matters. The limiter shows only through the attenuation and the
 * sample values.
 */
#include "engine/dsp/VolumeBoostProcessor.h"

#include "RenderTestBuffers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

using test::TestBuffers;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(VolumeBoost, GainMovesOneStepPerFrameTowardTheTarget) {
    VolumeBoostProcessor boost = VolumeBoostProcessor::startingAt(1);
    EXPECT_FLOAT_EQ(boost.nextGain(4, 0, 48000), 1 + 1.0f / 4800);
    // At 48 kHz a step is 1/4800, so going from 1 to 4 takes 3 * 4800 = 14400 calls. Rounding adds
    // up over that many additions, hence the tolerance before the exact landing below.
    for (int frame = 1; frame < 14400; ++frame) boost.nextGain(4, 0, 48000);
    EXPECT_NEAR(boost.gain, 4.0f, 1e-3f);
    EXPECT_EQ(boost.nextGain(4, 0, 48000), 4.0f);  // the last step lands exactly on the target

    // A rate of 0 falls back to 48000, so the first step equals the one above.
    VolumeBoostProcessor unknownRate = VolumeBoostProcessor::startingAt(1);
    unknownRate.nextGain(4, 0, 0);
    EXPECT_EQ(unknownRate.cachedRate, 48000);
    EXPECT_EQ(unknownRate.gain, boost.step + 1);
}

TEST(VolumeBoost, LimiterKeepsABoostedSineAtOrBelowTheCeiling) {
    constexpr double rate = 48000;
    VolumeBoostProcessor boost = VolumeBoostProcessor::startingAt(2);
    float loudest = 0;
    bool reachedCeiling = false;
    for (int cycle = 0; cycle < 20; ++cycle) {
        TestBuffers buffers = TestBuffers::interleaved(2, 512);
        // The start frame advances with the cycle, so the sine runs on without a phase jump.
        // Boosted by 2 it would peak at 2.0, far above the ceiling.
        buffers.fillSine(1000, rate, 1.0, static_cast<std::size_t>(cycle) * 512);
        applyVolumeBoost(buffers.list(), 2, boost, rate);
        for (float x : buffers.samples()) {
            loudest = std::max(loudest, std::fabs(x));
            reachedCeiling |= x == 0.98f || x == -0.98f;
        }
    }
    EXPECT_LE(loudest, 0.98f);
    // Staying below the ceiling is not enough: a limiter that attenuates too much would pass that
    // check as well.
    EXPECT_TRUE(reachedCeiling);

    // Silence afterwards: the attenuation releases toward 1 with the 100 ms constant.
    const float limited = boost.attenuation;
    // 4800 frames are one time constant, so the distance to 1 shrinks to about 0.368 of itself:
    // from 0.5 the attenuation would reach about 0.816.
    TestBuffers silence = TestBuffers::interleaved(2, 4800);
    applyVolumeBoost(silence.list(), 2, boost, rate);
    EXPECT_NEAR(boost.attenuation, 1 - (1 - limited) * std::exp(-1.0f), 1e-3f);
}

TEST(VolumeBoost, SwitchingOffRampsDownRecoversLinearlyThenSkips) {
    VolumeBoostProcessor boost = VolumeBoostProcessor::startingAt(1.5f);
    boost.attenuation = 0.5f;
    // The gain needs 0.5 * 4800 = 2400 frames to fall from 1.5 to 1, exactly this buffer.
    TestBuffers buffers = TestBuffers::interleaved(2, 2400);  // 50 ms: the gain is back at 1
    applyVolumeBoost(buffers.list(), 1, boost, 48000);
    EXPECT_EQ(boost.gain, 1.0f);
    const float before = boost.attenuation;
    boost.nextGain(1, 0.9f, 48000);
    EXPECT_FLOAT_EQ(boost.attenuation, before + boost.step);  // linear, whatever the peak

    while (boost.attenuation < 1) boost.nextGain(1, 0, 48000);
    // With target, gain and attenuation at 1 nothing is left to do. The NaN serves as a marker: a
    // running stage would replace it with 0.
    TestBuffers untouched = TestBuffers::interleaved(2, 64);
    untouched.samples()[3] = nan;
    applyVolumeBoost(untouched.list(), 1, boost, 48000);
    EXPECT_TRUE(std::isnan(untouched.samples()[3]));  // stage skipped entirely
}

TEST(VolumeBoost, NonFiniteSamplesBecomeZeroAndDoNotDriveTheLimiter) {
    VolumeBoostProcessor boost = VolumeBoostProcessor::startingAt(2);
    TestBuffers buffers = TestBuffers::planar(2, 1);
    buffers.at(0, 0) = nan;
    // Shares its frame with the NaN. Coming out at exactly twice its value shows that the
    // attenuation stayed at 1.
    buffers.at(0, 1) = 0.25f;
    applyVolumeBoost(buffers.list(), 2, boost, 48000);
    EXPECT_EQ(buffers.at(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(buffers.at(0, 1), 0.5f);
}

TEST(VolumeBoostScale, IntensityAndDisplayedPercent) {
    struct GainCase {
        float intensity;
        float factor;
    };
    // Between 1 and 1.5 the gain rises by 6 per unit of intensity: 1.1 gives 1 + 0.1 * 6 = 1.6.
    // Outside that range it stays at 1 or 4, and NaN gives no boost.
    for (const GainCase& c : {GainCase{0.5f, 1}, GainCase{1, 1}, GainCase{1.1f, 1.6f}, GainCase{1.25f, 2.5f},
                              GainCase{1.5f, 4}, GainCase{2, 4}, GainCase{nan, 1}}) {
        EXPECT_FLOAT_EQ(VolumeBoostScale::gain(c.intensity), c.factor) << c.intensity;
    }
    struct PercentCase {
        float volume;
        float gain;
        bool enabled;
        int percent;
    };
    // The percent inverts that scale: gain 4 is 1 + 3 / 6 = 1.5, times volume 0.8 makes 120.
    // Switched off, the gain is ignored; volume is capped at 1 and gain at 4.
    for (const PercentCase& c : {PercentCase{0.8f, 4, true, 120}, PercentCase{0.8f, 4, false, 80},
                                 PercentCase{1, 2.2f, true, 120}, PercentCase{1.3f, 1, true, 100},
                                 PercentCase{nan, 4, true, 0}, PercentCase{1, 9, true, 150}}) {
        EXPECT_EQ(VolumeBoostScale::displayedPercent(c.volume, c.gain, c.enabled), c.percent) << c.volume << " " << c.gain;
    }
}

}  // namespace
}  // namespace tessaly
