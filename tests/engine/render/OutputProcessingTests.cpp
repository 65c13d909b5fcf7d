/*
 * Checks the last steps applied to rendered audio by running them in place on small buffers and
 * reading the samples back. The tests cover the channel operations and night mode, the step that
 * cleans and clips samples, and the global tone. Each one builds a configuration or a tone
 * processor, passes a buffer list through one entry point and compares the result with levels
 * worked out by hand or with a second run. Balancers and tone processors are made inside the
 * tests, so no state carries over between them.
 */
#include "engine/render/OutputProcessing.h"
#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/dsp/ToneProcessor.h"

#include "RenderTestBuffers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tessaly {
namespace {

using test::TestBuffers;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Gives each channel its own constant, so a swap or a scaled side shows at whichever frame is
// read.
TestBuffers stereoPair(float left, float right) {
    TestBuffers buffers = TestBuffers::interleaved(2, 4);
    buffers.fill([&](std::size_t, std::size_t c) { return c == 0 ? left : right; });
    return buffers;
}

TEST(OutputProcessing, NeutralOrBoostOnlyConfigurationsLeaveSamplesBitIdentical) {
    TestBuffers buffers = TestBuffers::interleaved(2, 256);
    buffers.fillSine(440, 48000, 0.7);
    // Sample 5 is the right channel of frame 2. A clean-up step would replace the NaN, so its
    // survival shows that the samples are not touched at all.
    buffers.samples()[5] = nan;
    const std::vector<float> before = buffers.samples();
    LoudnessBalancer balancer;
    OutputProcessingConfiguration neutral;
    neutral.transitionProtectionEnabled = true;
    OutputProcessingConfiguration boostOnly;
    boostOnly.volumeBoost = 2;
    // Both configurations run on the same buffer in turn, and it must equal the first copy after
    // each. The boost of 2 is therefore not applied by this function.
    for (const auto& configuration : {neutral, boostOnly}) {
        applyOutputProcessing(buffers.list(), configuration, balancer, 48000);
        // Bytes are compared because a NaN never equals itself; comparing the float vectors would
        // fail even on an untouched buffer.
        EXPECT_EQ(std::memcmp(buffers.samples().data(), before.data(), before.size() * sizeof(float)), 0);
    }
}

// Levels going in and expected out for one set of switches. The name becomes part of the generated
// test name, so it must be unique and keep to the characters GoogleTest accepts there.
struct ChannelCase {
    const char* name;
    bool mono;
    bool swap;
    float balance;
    float left, right;
    float expectedLeft, expectedRight;
};

class ChannelOperationsTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelOperationsTest, InterleavedAndPlanarAlike) {
    const ChannelCase& c = GetParam();
    OutputProcessingConfiguration configuration;
    configuration.monoOutputEnabled = c.mono;
    configuration.swapChannelsEnabled = c.swap;
    configuration.channelBalance = c.balance;
    LoudnessBalancer balancer;

    TestBuffers interleaved = stereoPair(c.left, c.right);
    applyOutputProcessing(interleaved.list(), configuration, balancer, 48000);
    TestBuffers planar = TestBuffers::planar(2, 4);
    planar.fill([&](std::size_t, std::size_t ch) { return ch == 0 ? c.left : c.right; });
    applyOutputProcessing(planar.list(), configuration, balancer, 48000);
    for (TestBuffers* buffers : {&interleaved, &planar}) {
        // Frame 3 is the last of the four, so an operation that stopped early would show here.
        EXPECT_FLOAT_EQ(buffers->at(3, 0), c.expectedLeft);
        EXPECT_FLOAT_EQ(buffers->at(3, 1), c.expectedRight);
    }
}

// Balance turns down the side it leans away from, and it comes after the swap: 0.8/0.6 is swapped
// to 0.6/0.8, then 0.5 halves the left to 0.3. The other order would give 0.6/0.4. Mono averages 1
// and 0 to 0.5 on both sides. A NaN balance counts as centred, which leaves just the swap.
INSTANTIATE_TEST_SUITE_P(Operations, ChannelOperationsTest,
                         ::testing::Values(ChannelCase{"BalanceFullLeft", false, false, -1, 0.8f, 0.6f, 0.8f, 0},
                                           ChannelCase{"BalanceHalfRight", false, false, 0.5f, 0.8f, 0.6f, 0.4f, 0.6f},
                                           ChannelCase{"MonoThenSwap", true, true, 0, 1, 0, 0.5f, 0.5f},
                                           ChannelCase{"SwapThenBalance", false, true, 0.5f, 0.8f, 0.6f, 0.3f, 0.8f},
                                           ChannelCase{"NaNBalance", false, true, nan, 0.8f, 0.6f, 0.6f, 0.8f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputProcessing, MonoOutputIgnoresChannelOperations) {
    OutputProcessingConfiguration configuration;
    // On a stereo pair this balance would scale the left side by 0.3 and turn 0.5 into 0.15; a
    // single channel has to stay at exactly 0.5.
    configuration.channelBalance = 0.7f;
    configuration.swapChannelsEnabled = true;
    TestBuffers mono = TestBuffers::interleaved(1, 8);
    mono.fillConstant(0.5f);
    LoudnessBalancer balancer;
    applyOutputProcessing(mono.list(), configuration, balancer, 48000);
    EXPECT_EQ(mono.samples(), std::vector<float>(8, 0.5f));
}

TEST(OutputProcessing, NightModeSharesOneGainAcrossChannelsAndBuffers) {
    OutputProcessingConfiguration configuration;
    configuration.nightModeEnabled = true;
    // 4800 frames are 0.1 s at 48 kHz, which gives the gain time to settle before the last frame
    // is read.
    TestBuffers planar = TestBuffers::planar(2, 4800);
    planar.fill([](std::size_t, std::size_t c) { return c == 0 ? 1.0 : 0.5; });
    LoudnessBalancer balancer;
    applyOutputProcessing(planar.list(), configuration, balancer, 48000);
    // The right channel went in at half the left and must still be half. Gains worked out per
    // channel could pull the two levels together.
    EXPECT_FLOAT_EQ(planar.at(4799, 1), planar.at(4799, 0) * 0.5f);
    EXPECT_NEAR(planar.at(4799, 0), 0.30f, 0.01f);
}

TEST(OutputProcessing, SanitiserZeroesNonFiniteSamplesAndClipsToFullScale) {
    TestBuffers buffers = TestBuffers::interleaved(1, 5);
    buffers.samples() = {nan, inf, -3, 0.5f, -1};
    buffers.add(1, 0);  // an empty buffer and one without data are skipped
    buffers.add(1, 2);
    buffers.dropData(2);
    sanitizeAndLimit(buffers.list());
    // An infinity becomes 0 and not full scale. Finite values are clamped to -1 to 1, so -3
    // becomes -1 while 0.5 and -1 pass unchanged.
    EXPECT_EQ(buffers.samples(0), (std::vector<float>{0, 0, -1, 0.5f, -1}));
}

TEST(GlobalTone, ProcessesOnlyTheFirstTwoChannelsOrTheCommonPairs) {
    ToneParameters doubling;
    // 20 * log10(2) is about 6.02 dB, a factor of 2. Automatic headroom is off so that the
    // expected output is simply twice the input.
    doubling.preamp = 20 * std::log10(2.0);
    doubling.automaticHeadroom = false;

    ToneProcessor stereo(doubling, 48000);
    TestBuffers threeChannels = TestBuffers::interleaved(3, 4);
    threeChannels.fillConstant(0.25f);
    applyGlobalTone(threeChannels.list(), stereo);
    EXPECT_FLOAT_EQ(threeChannels.at(2, 0), 0.5f);
    EXPECT_FLOAT_EQ(threeChannels.at(2, 1), 0.5f);
    EXPECT_EQ(threeChannels.at(2, 2), 0.25f);

    ToneProcessor pairs(doubling, 48000);
    pairs.analysisSnapshot(true);
    TestBuffers uneven;
    uneven.add(1, 512);
    uneven.add(1, 480);
    uneven.samples(0).assign(512, 0.25f);
    uneven.samples(1).assign(480, 0.125f);
    applyGlobalTone(uneven.list(), pairs);
    EXPECT_EQ(pairs.analysisSnapshot(true)->sequence, 480u);
    EXPECT_FLOAT_EQ(uneven.samples(0)[479], 0.5f);
    // The pair shares min(512, 480) = 480 frames. Index 479 is the last one processed; index 480
    // has no partner in the second buffer and keeps its 0.25.
    EXPECT_EQ(uneven.samples(0)[480], 0.25f);
    EXPECT_FLOAT_EQ(uneven.samples(1)[0], 0.25f);

    ToneProcessor mono(ToneParameters::flat(), 48000);
    mono.analysisSnapshot(true);
    TestBuffers single = TestBuffers::interleaved(1, 3);
    single.fillConstant(0.75f);
    applyGlobalTone(single.list(), mono);
    // A single channel feeds both sides of the analysis, so the last entry on each side is the
    // 0.75 that went in.
    const EqualizerAnalysis seen = *mono.analysisSnapshot(true);
    EXPECT_EQ(seen.inputLeft.back(), 0.75f);
    EXPECT_EQ(seen.inputRight.back(), 0.75f);
}

// A flat tap that fills no analysis ring skips its frames; the samples come out as the tone
// would leave them, on every layout: channels 0 and 1 (or the common pairs) with what is not
// finite made 0, everything else untouched.
TEST(GlobalTone, NeutralTapLeavesWhatTheToneWouldLeave) {
    auto layouts = [] {
        std::vector<TestBuffers> all{TestBuffers::interleaved(3, 5), TestBuffers::interleaved(2, 5),
                                     TestBuffers::interleaved(1, 5), TestBuffers{}};
        all.back().add(1, 5);
        all.back().add(1, 3);
        // The six values repeat through a layout, and the count runs on from one buffer to the
        // next. With three channels, channel 2 takes indices 2, 5, 8 and so on, all of them
        // infinities, so cleaning beyond the first two channels would be noticed.
        const float values[] = {0.5f, nan, -inf, 2, -0.25f, inf};
        for (TestBuffers& buffers : all) {
            std::size_t i = 0;
            for (std::size_t b = 0; b < buffers.list().size(); ++b) {
                for (float& x : buffers.samples(b)) x = values[i++ % std::size(values)];
            }
        }
        return all;
    };
    std::vector<TestBuffers> skipped = layouts(), processed = layouts();
    for (std::size_t l = 0; l < skipped.size(); ++l) {
        ToneProcessor neutral(ToneParameters::flat(), 48000);
        ToneProcessor tapping(ToneParameters::flat(), 48000);
        tapping.setAnalysisEnabled(true);  // runs every frame through the tone
        // Without these two checks both processors could take the same path, and the comparison
        // would prove nothing.
        ASSERT_TRUE(neutral.passesFramesUnchanged());
        ASSERT_FALSE(tapping.passesFramesUnchanged());
        applyGlobalTone(skipped[l].list(), neutral);
        applyGlobalTone(processed[l].list(), tapping);
        for (std::size_t b = 0; b < skipped[l].list().size(); ++b) {
            const auto& got = skipped[l].samples(b);
            const auto& want = processed[l].samples(b);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Comparing bits also tells 0 from -0, which an ordinary float comparison treats
                // as equal.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                    << "layout " << l << " buffer " << b << " sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tessaly
