#include "foundation/TripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

using namespace tessaly;

namespace {

TEST(TripleBuffer, ReaderGetsTheLatestPublishedValueAndKeepsItUntilItsNextRead) {
    TripleBuffer<int> buffer(-1);
    EXPECT_FALSE(buffer.hasNews());
    EXPECT_EQ(buffer.read(), -1);  // nothing published yet

    // Two publishes before a read: the second replaces the unread first one.
    for (int value : {1, 2}) {
        buffer.writeSlot() = value;
        buffer.publish();
    }
    EXPECT_TRUE(buffer.hasNews());
    const int& held = buffer.read();
    EXPECT_EQ(held, 2);
    EXPECT_FALSE(buffer.hasNews());

    // The writer goes on without touching the slot the reader holds.
    for (int value : {3, 4, 5}) {
        buffer.writeSlot() = value;
        buffer.publish();
        EXPECT_EQ(held, 2);
    }
    EXPECT_EQ(buffer.read(), 5);
    EXPECT_EQ(buffer.read(), 5);  // no news: the same value again
}

// A writer thread publishes whole records while the main thread reads: every value read is one
// the writer published in full, and values never go back in time.
TEST(TripleBuffer, ConcurrentReadsSeeWholeRecordsInPublishingOrder) {
    struct Record {
        std::uint64_t sequence = 0;
        std::array<std::uint64_t, 64> copies{};
    };
    constexpr std::uint64_t publishes = 200'000;
    TripleBuffer<Record> buffer;
    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= publishes; ++n) {
            Record& slot = buffer.writeSlot();
            slot.sequence = n;
            slot.copies.fill(n);
            buffer.publish();
        }
    });
    std::uint64_t last = 0;
    std::uint64_t torn = 0;
    std::uint64_t backwards = 0;
    while (last < publishes) {
        const Record& record = buffer.read();
        for (std::uint64_t copy : record.copies) torn += copy != record.sequence;
        backwards += record.sequence < last;
        last = record.sequence;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
}

}  // namespace
