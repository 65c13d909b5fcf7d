/*
 * Runs a constant peak through the balancer frame by frame and checks the gain it settles at, the
 * speed of its rise and its handling of unusable input. Envelope and gain carry over between
 * calls, so each case starts with a fresh balancer.
 */
#include "engine/dsp/LoudnessBalancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

TEST(LoudnessBalancer, LoudSignalsSettleAtTheCompressedGainQuietOnesAtTheLift) {
    LoudnessBalancer loud;
    float gain = 1;
    for (int frame = 0; frame < 4800; ++frame) gain = loud.nextGain(1, 48000);
    EXPECT_NEAR(gain, 1.4f * std::pow(0.1f, 2.0f / 3.0f), 1e-3f);  // about 0.30

    LoudnessBalancer quiet;
    for (int frame = 0; frame < 48000; ++frame) gain = quiet.nextGain(0.005f, 48000);
    EXPECT_NEAR(gain, 1 + (0.005f - 0.001f) / 0.009f * 0.4f, 1e-3f);  // about 1.178

    // Rising gain follows the 120 ms constant: after 120 ms about 63 % of the way.
    LoudnessBalancer rising;
    for (int frame = 0; frame < 48000; ++frame) rising.nextGain(0.005f, 48000);  // settle the envelope
    // Resets the gain but keeps the settled envelope, so only the gain's own time constant is
    // measured; 5760 frames are 120 ms.
    rising.gain = 1;
    for (int frame = 0; frame < 5760; ++frame) gain = rising.nextGain(0.005f, 48000);
    EXPECT_NEAR((gain - 1) / 0.1778f, 1 - std::exp(-1.0f), 0.01f);
}

TEST(LoudnessBalancer, UnusablePeakOrRateChangesNothing) {
    LoudnessBalancer balancer;
    balancer.nextGain(0.5f, 48000);
    const LoudnessBalancer before = balancer;
    // The 1.0 is returned for this frame alone; the stored gain stays as it was.
    EXPECT_EQ(balancer.nextGain(std::numeric_limits<float>::quiet_NaN(), 48000), 1.0f);
    EXPECT_EQ(balancer.nextGain(0.5f, 0), 1.0f);
    EXPECT_EQ(balancer.envelope, before.envelope);
    EXPECT_EQ(balancer.gain, before.gain);
    EXPECT_EQ(balancer.nextGain(0.5f, 48000), LoudnessBalancer(before).nextGain(0.5f, 48000));
}

}  // namespace
}  // namespace tessaly
