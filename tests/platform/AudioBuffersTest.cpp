// Two mono inputs into one interleaved stereo buffer, as an aggregate hands its taps to the engine.

#include "platform/audio/AudioBuffers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly {
namespace {

struct InterleaveCase {
    const char* name;
    bool left;
    bool right;
    std::uint32_t frames;  // past the vector width and not a multiple of it, so the tail is run too
};

class InterleaveStereo : public ::testing::TestWithParam<InterleaveCase> {};

TEST_P(InterleaveStereo, EachChannelLandsOnItsSideAndAMissingOneIsSilence) {
    const InterleaveCase& c = GetParam();
    std::vector<float> left(c.frames), right(c.frames);
    for (std::uint32_t f = 0; f < c.frames; ++f) {
        left[f] = 1.0f + static_cast<float>(f);
        right[f] = -1.0f - static_cast<float>(f);
    }
    // What the buffer held before (a cycle ago) must not show through, and nothing past the frames is written.
    std::vector<float> out(2 * c.frames + 2, 7.0f);
    interleaveStereo(c.left ? left.data() : nullptr, c.right ? right.data() : nullptr, out.data(), c.frames);
    for (std::uint32_t f = 0; f < c.frames; ++f) {
        EXPECT_EQ(out[2 * f], c.left ? left[f] : 0.0f) << "frame " << f;
        EXPECT_EQ(out[2 * f + 1], c.right ? right[f] : 0.0f) << "frame " << f;
    }
    EXPECT_EQ(out[2 * c.frames], 7.0f);
    EXPECT_EQ(out[2 * c.frames + 1], 7.0f);
}

INSTANTIATE_TEST_SUITE_P(Channels, InterleaveStereo,
                         ::testing::Values(InterleaveCase{"Both", true, true, 1027}, InterleaveCase{"LeftOnly", true, false, 1027},
                                           InterleaveCase{"RightOnly", false, true, 1027},
                                           InterleaveCase{"Neither", false, false, 1027}, InterleaveCase{"ShorterThanAVector", true, true, 3},
                                           InterleaveCase{"NoFrames", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
