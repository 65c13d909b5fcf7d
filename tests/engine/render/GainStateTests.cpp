/*
 * Checks the gain state that turns a target volume into one start and end gain per buffer. Each
 * nextRamp call takes up where the last one stopped, using up the remaining frames, unless the
 * state waits for audible input or holds its output at 0. Further tests cover retargeting, handing
 * a startup fade to a successor at another sample rate, and clamping volumes.
 */
#include "engine/render/GainState.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

// Builds a ramp at its very start, with remaining and total length equal; 0 frames means no ramp
// is running. The startup flag is set so that tests can see when it is cleared.
GainState rampFrom(float current, float target, std::int64_t frames) {
    GainState gain;
    gain.current = current;
    gain.target = target;
    gain.remainingFrames = gain.rampLengthFrames = frames;
    gain.isStartupFade = true;
    return gain;
}

TEST(GainRamp, RampLongerThanTheBufferSpreadsOverTwoBuffersAndEndsExactly) {
    GainState gain = rampFrom(0, 1, 720);
    const Ramp first = gain.nextRamp(512, true);
    EXPECT_EQ(first.start, 0.0f);
    EXPECT_FLOAT_EQ(first.end, 512.0f / 720.0f);
    EXPECT_EQ(gain.remainingFrames, 208);
    EXPECT_TRUE(gain.isStartupFade);

    // Only 208 of these 512 frames belong to the ramp, so it must stop at the target instead of
    // running past it. Reaching it also ends the startup fade.
    const Ramp second = gain.nextRamp(512, true);
    EXPECT_EQ(second.start, first.end);
    EXPECT_EQ(second.end, 1.0f);
    EXPECT_EQ(gain.current, 1.0f);
    EXPECT_EQ(gain.remainingFrames, 0);
    EXPECT_FALSE(gain.isStartupFade);

    // Downward the first buffer ends near 0.289 and the second at exactly 0, with no rounding
    // residue left audible.
    GainState falling = rampFrom(1, 0, 720);
    EXPECT_FLOAT_EQ(falling.nextRamp(512, true).end, 1 - 512.0f / 720.0f);
    EXPECT_EQ(falling.nextRamp(512, true).end, 0.0f);
}

TEST(GainRamp, WaitingHoldingAndEmptyBuffers) {
    GainState waiting = rampFrom(0.2f, 1, 720);
    waiting.waitsForAudibleStart = true;
    // Inaudible buffers use up no ramp frames, so the fade is not spent on silence. The first
    // audible one clears the flag and moves the gain.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waiting.nextRamp(512, false), (Ramp{0.2f, 0.2f}));
    EXPECT_EQ(waiting.remainingFrames, 720);
    EXPECT_GT(waiting.nextRamp(512, true).end, 0.2f);
    EXPECT_FALSE(waiting.waitsForAudibleStart);

    GainState held = rampFrom(1, 1, 0);
    held.holdsOutput = true;
    // Holding silences the output only: the current gain keeps its value of 1.
    EXPECT_EQ(held.nextRamp(512, true), (Ramp{0, 0}));
    EXPECT_EQ(held.current, 1.0f);

    GainState empty = rampFrom(0, 0.5f, 720);
    EXPECT_EQ(empty.nextRamp(0, true), (Ramp{0, 0.5f}));  // no frames: jumps to the target
    EXPECT_EQ(empty.current, 0.5f);
}

TEST(GainRamp, RetargetStartsNoRampWhenAlreadyThere) {
    GainState gain = rampFrom(0.25f, 0.25f, 0);
    // The length outlives a finished ramp, and a retarget to a new value reloads the remaining
    // frames from it.
    gain.rampLengthFrames = 720;
    gain.retarget(0.25f);
    EXPECT_EQ(gain.remainingFrames, 0);
    gain.retarget(1);
    EXPECT_EQ(gain.remainingFrames, 720);
}

TEST(GainRamp, StartupFadeContinuesAtTheSameProgressAcrossRates) {
    GainState predecessor = rampFrom(0.4f, 0.8f, 1001);  // halfway, at twice the successor's rate
    GainState successor;
    successor.target = 0.5f;
    successor.holdsOutput = true;
    // What carries over is the progress, not the gain: 0.4 of 0.8 is half, so the successor starts
    // at half of its own 0.5. The 1001 frames left convert as 1001 * 48000 / 96000 = 500.5.
    successor.continueStartupFade(predecessor, 96000, 48000);
    EXPECT_FLOAT_EQ(successor.current, 0.25f);
    EXPECT_EQ(successor.remainingFrames, 501);  // 500.5 rounds away from zero
    EXPECT_EQ(successor.rampLengthFrames, 501);
    EXPECT_TRUE(successor.isStartupFade);
    // Taking over the fade does not release a hold set beforehand.
    EXPECT_TRUE(successor.holdsOutput);

    const GainState untouched = [] {
        GainState g;
        g.target = 0.5f;
        return g;
    }();
    GainState notFading = rampFrom(0.4f, 0.8f, 1000);
    notFading.isStartupFade = false;
    // With a target of 0, progress would be 0 / 0, so there is nothing to continue.
    GainState silentTarget = rampFrom(0, 0, 1000);
    for (const GainState& old : {notFading, silentTarget}) {
        GainState g = untouched;
        g.continueStartupFade(old, 96000, 48000);
        EXPECT_EQ(g.current, untouched.current);
        EXPECT_EQ(g.remainingFrames, untouched.remainingFrames);
    }
    GainState g = untouched;
    // An infinite rate gives no usable frame count, so no ramp is started.
    g.continueStartupFade(predecessor, std::numeric_limits<double>::infinity(), 48000);
    EXPECT_EQ(g.remainingFrames, 0);
}

TEST(GainRamp, VolumesOutsideTheRangeClamp) {
    struct Case {
        float volume;
        float expected;
    };
    // Values beyond either end go to the nearest limit, but infinity gives 0 like NaN, not 1: a
    // volume that is not finite must not end up at full level.
    for (const Case& c : {Case{0.5f, 0.5f}, Case{1.7f, 1}, Case{-0.2f, 0}, Case{0, 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0},
                          Case{std::numeric_limits<float>::infinity(), 0}}) {
        EXPECT_EQ(clampedVolume(c.volume), c.expected) << c.volume;
    }
}

}  // namespace
}  // namespace tessaly
