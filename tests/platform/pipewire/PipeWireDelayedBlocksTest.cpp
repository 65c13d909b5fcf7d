// A split aggregate's blocks between its capture side and its playing side: which block a cycle
// plays, in the orders the data thread can see them in, and what a new tap list keeps.

#include "platform/audio/pipewire/PipeWireDelayedBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

constexpr std::uint32_t frames = 4;

// Writes a block whose every sample of buffer b is `value` + b.
void write(DelayedBlocks& blocks, std::uint64_t tag, float value, std::uint32_t length = frames) {
    AudioBufferList& list = blocks.beginWrite(length).list();
    for (std::uint32_t b = 0; b < list.count; ++b) {
        for (std::uint32_t s = 0; s < list[b].sampleCount(); ++s) list[b].data[s] = value + static_cast<float>(b);
    }
    blocks.endWrite(tag, length);
}

// The value the block played at `cycle` carries in its first buffer, as the playing side plays
// it (the block before again where none was read); none for a gap.
std::optional<float> play(DelayedBlocks& blocks, std::uint64_t cycle, std::uint32_t length = frames) {
    const AudioBufferList* block = blocks.take(cycle, length);
    if (block == nullptr) block = blocks.replay(length);
    if (block == nullptr) return std::nullopt;
    return (*block)[0].data[0];
}

struct Step {
    bool writes;  // a read of the capture side, else a cycle of the playing side
    std::uint64_t at;
    float value;                     // written, or expected (NAN: a gap)
    std::uint32_t length = frames;
};

struct Order {
    const char* name;
    std::vector<Step> steps;
};

class DelayedBlocksOrder : public testing::TestWithParam<Order> {};

TEST_P(DelayedBlocksOrder, EachCyclePlaysTheBlockReadTheCycleBefore) {
    DelayedBlocks blocks({2}, 16);
    for (const Step& step : GetParam().steps) {
        if (step.writes) {
            write(blocks, step.at, step.value, step.length);
            continue;
        }
        const std::optional<float> played = play(blocks, step.at, step.length);
        SCOPED_TRACE("cycle at " + std::to_string(step.at));
        if (std::isnan(step.value)) {
            EXPECT_FALSE(played) << *played;
        } else {
            EXPECT_EQ(played, step.value);
        }
    }
}

constexpr float gap = NAN;
INSTANTIATE_TEST_SUITE_P(
    Orders, DelayedBlocksOrder,
    testing::Values(
        // Its own capture side, read after the trigger of each cycle.
        Order{"Driving", {{false, 0, gap}, {true, 0, 1}, {false, 4, 1}, {true, 4, 2}, {false, 8, 2}, {true, 8, 3}, {false, 12, 3}}},
        // A capture side that follows another bridge's has often read this cycle before its
        // playing side runs: that block waits for the next cycle.
        Order{"FollowingReadsAhead", {{true, 0, 1}, {true, 4, 2}, {false, 4, 1}, {true, 8, 3}, {false, 8, 2}, {false, 12, 3}}},
        // A cycle not read (the server moved the streams' graph to another driver and has not
        // told the capture side yet) plays the block before again, and the reads go on a cycle
        // later; nothing older than the block before.
        Order{"Missing", {{true, 0, 1}, {false, 4, 1}, {false, 8, 1}, {true, 8, 3}, {false, 12, 3}, {true, 12, 4}, {false, 16, 4}}},
        // Up to two cycles in a row; a capture side silent for longer has stopped: gaps.
        Order{"Stopped", {{true, 0, 1}, {false, 4, 1}, {false, 8, 1}, {false, 12, 1}, {false, 16, gap}, {false, 20, gap}, {true, 20, 6}, {false, 24, 6}}},
        // Nothing played yet: nothing to play again.
        Order{"MissingFirst", {{false, 0, gap}, {false, 4, gap}, {true, 4, 2}, {false, 8, 2}}},
        // The playing side missed a cycle: the older block is dropped for the newer.
        Order{"PlayerMissedACycle", {{true, 0, 1}, {true, 4, 2}, {false, 8, 2}, {true, 8, 3}, {false, 12, 3}}},
        // A block of another quantum is dropped, not played in part, nor played again in one.
        Order{"QuantumChanged", {{true, 0, 1, 2}, {false, 4, gap}, {true, 4, 2}, {false, 8, 2}, {false, 12, gap, 2}}},
        // Read on another output's clock (a capture side driven by a bridge on another output):
        // its blocks are later than this clock's cycles, and played newest first all the same.
        Order{"AnotherClock", {{true, 1000, 1}, {false, 4, 1}, {true, 1004, 2}, {false, 8, 2}, {true, 1008, 3}, {false, 12, 3}}}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// A block read in the tap list before a change is played once after it, in the layout it was read
// in (the mixer takes the new one with the first block of the new count); then the new layout.
TEST(DelayedBlocks, ABlockReadBeforeANewTapListIsPlayedInItsOwnLayout) {
    DelayedBlocks before({2, 2, 2}, 16);
    write(before, 0, 10);  // buffers 10, 11, 12
    DelayedBlocks after({2, 2}, 16);
    after.takeOver(before);
    write(after, 4, 20);
    const AudioBufferList* kept = after.take(4, frames);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->count, 3u);
    EXPECT_EQ((*kept)[2].data[2 * frames - 1], 12.0f);
    const AudioBufferList* next = after.take(8, frames);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->count, 2u);
    EXPECT_EQ((*next)[1].data[0], 21.0f);
    // A gap plays silence in the new layout, never over a block still to be played.
    write(after, 12, 30);
    const AudioBufferList* silent = after.silence(frames);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->count, 2u);
    EXPECT_EQ((*silent)[0].data[0], 0.0f);
    EXPECT_EQ(play(after, 16), 30.0f);
}

// A block played again is the block as read: what the playing side silenced in its copy the cycle
// before (an input released then) is back. Nor is a block of the tap list before played again in
// the new one, nor one a read has begun over.
TEST(DelayedBlocks, ABlockIsPlayedAgainAsRead) {
    DelayedBlocks blocks({2, 2}, 16);
    write(blocks, 0, 10);
    AudioBufferList* first = blocks.take(4, frames);
    ASSERT_NE(first, nullptr);
    AudioBufferList& copy = blocks.copyToPlay(*first, frames);
    ASSERT_NE(&copy, first);
    copy[1].clear();
    AudioBufferList* again = blocks.replay(frames);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ((*again)[1].data[2 * frames - 1], 11.0f);

    write(blocks, 8, 30);
    blocks.beginWrite(frames);  // over the block played, a read not ended yet
    EXPECT_EQ(blocks.replay(frames), nullptr);

    DelayedBlocks before({2, 2, 2}, 16);
    write(before, 0, 20);
    DelayedBlocks after({2, 2}, 16);
    after.takeOver(before);
    ASSERT_NE(after.take(4, frames), nullptr);
    EXPECT_EQ(after.replay(frames), nullptr);
}

}  // namespace
}  // namespace tessaly
