#pragma once

#include "foundation/concurrency/Clock.h"

#include <cstdint>

namespace tessaly {

// Host time: the audio layer's time base, counted in ticks of a fixed ratio to nanoseconds
// (by default 125/3 ns per tick, a 24 MHz counter), read from a monotonic Clock. Output time
// stamps carry host ticks; code that compares them with nanoseconds converts here.
// Thread contract: every method is wait-free and may be called from any thread, the render
// thread included (the Clock is read once per call).
// Nanoseconds per host tick, as a fraction.
struct HostTickRatio {
    std::uint64_t nanosecondsNumerator = 125;
    std::uint64_t nanosecondsDenominator = 3;
};

class HostClock {
public:
    using TickRatio = HostTickRatio;

    explicit HostClock(const Clock& clock, TickRatio ratio = {});

    std::uint64_t currentHostTime() const noexcept;
    std::uint64_t currentNanoseconds() const noexcept { return hostTimeToNanoseconds(currentHostTime()); }
    std::uint64_t hostTimeToNanoseconds(std::uint64_t hostTime) const noexcept;
    std::uint64_t nanosecondsToHostTime(std::uint64_t nanoseconds) const noexcept;
    TickRatio ratio() const noexcept { return ratio_; }

private:
    const Clock& clock_;
    TickRatio ratio_;
};

}  // namespace tessaly
