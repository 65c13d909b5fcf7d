#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tessaly {

// Hands the latest value from one writer thread to one reader thread without either ever
// waiting, locking or allocating: three slots, one the writer fills, one the reader holds, one in
// between. Publishing swaps the writer's slot with the one in between; reading swaps the reader's
// slot with it when it holds something newer. A value published while the reader still holds an
// older one replaces the unread one in between, so the reader always gets the latest.
//
// Threads: `writeSlot` and `publish` belong to the writer, `read` and `hasNews` to the reader,
// each wait-free. The writer fills its slot completely before every publish (the slot it gets back
// holds an older value, not the one it published last). All three slots are built at construction.
template <typename T>
class TripleBuffer {
public:
    // Every slot starts as `initial`; a reader that reads before the first publish gets it.
    explicit TripleBuffer(const T& initial = T{}) : slots_{initial, initial, initial} {}
    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    // The slot to fill before the next publish (writer).
    T& writeSlot() noexcept { return slots_[writing_]; }
    // Makes the filled slot the latest value (writer).
    void publish() noexcept { writing_ = between_.exchange(writing_ | newValue, std::memory_order_acq_rel) & slotMask; }

    // Whether a value was published since the last read (reader).
    bool hasNews() const noexcept { return (between_.load(std::memory_order_acquire) & newValue) != 0; }
    // The latest published value (the initial one before any publish); it stays unchanged until the
    // reader's next call to read (reader).
    const T& read() noexcept {
        if (hasNews()) reading_ = between_.exchange(reading_, std::memory_order_acq_rel) & slotMask;
        return slots_[reading_];
    }

private:
    static constexpr std::uint8_t slotMask = 0x3;
    static constexpr std::uint8_t newValue = 0x4;  // set in `between_` by publish, cleared by read

    std::array<T, 3> slots_;
    std::uint8_t writing_ = 0;
    std::atomic<std::uint8_t> between_{1};
    std::uint8_t reading_ = 2;
};

}  // namespace tessaly
