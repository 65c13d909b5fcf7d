/*
 * Checks a weight that rises from 0 to 1 over two seconds: its length at usual and unusable sample
 * rates, and the ramps it hands out buffer by buffer. Each nextRamp call with a positive count
 * moves the fade on until it is complete.
 */
#include "engine/render/QuitAudioFade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

struct LengthCase {
    double sampleRate;
    std::int64_t totalFrames;
};

class QuitFadeLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(QuitFadeLengthTest, LastsTwoSecondsAtTheRate) {
    const QuitAudioFade fade(GetParam().sampleRate);
    EXPECT_EQ(fade.totalFrames, GetParam().totalFrames);
    EXPECT_EQ(fade.renderedFrames, 0);
}

// Rates below 1 count as 1 and give 2 frames, rates that are not finite count as 48000, and a huge
// rate is capped.
INSTANTIATE_TEST_SUITE_P(
    Rates, QuitFadeLengthTest,
    ::testing::Values(LengthCase{44100, 88200}, LengthCase{48000, 96000}, LengthCase{0.5, 2}, LengthCase{0, 2},
                      LengthCase{1, 2}, LengthCase{-8000, 2},
                      LengthCase{std::numeric_limits<double>::infinity(), 96000},
                      LengthCase{std::numeric_limits<double>::quiet_NaN(), 96000},
                      LengthCase{1e300, 2'000'000'000'000'000}));

TEST(QuitFade, RunsAlongTheSmoothstepAndEndsExactlyAtOne) {
    QuitAudioFade fade(48000);
    int calls = 0;
    Ramp ramp{};
    float previousEnd = 0;
    while (!fade.isComplete()) {
        ramp = fade.nextRamp(512);
        ++calls;
        if (calls == 1) {
            EXPECT_EQ(ramp.start, 0.0f);
        }
        EXPECT_EQ(ramp.start, previousEnd);  // buffers join without a step
        previousEnd = ramp.end;
    }
    // 96000 / 512 = 187.5, so the last call has just 256 frames left and the counter stops at
    // 96000.
    EXPECT_EQ(calls, 188);
    EXPECT_EQ(ramp.end, 1.0f);
    EXPECT_EQ(fade.renderedFrames, 96000);
    EXPECT_EQ(fade.nextRamp(512), (Ramp{1, 1}));
    EXPECT_EQ(fade.renderedFrames, 96000);
}

TEST(QuitFade, EmptyOrNegativeCountsReturnTheCurrentWeightWithoutMoving) {
    QuitAudioFade fade(48000);
    // Halfway, 0.5 * 0.5 * (3 - 2 * 0.5) = 0.5.
    EXPECT_EQ(fade.nextRamp(48000).end, 0.5f);  // symmetric around the midpoint
    EXPECT_EQ(fade.nextRamp(0), (Ramp{0.5f, 0.5f}));
    EXPECT_EQ(fade.nextRamp(-5), (Ramp{0.5f, 0.5f}));
    EXPECT_EQ(fade.renderedFrames, 48000);
}

}  // namespace
}  // namespace tessaly
