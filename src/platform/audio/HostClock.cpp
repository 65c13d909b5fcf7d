/*
 * Converts between nanoseconds and host ticks, multiplying by the ratio one way and by its inverse
 * the other, rounding down each time. The clock is held by reference and must outlive this object.
 */
#include "platform/audio/HostClock.h"

#include <limits>

namespace tessaly {
namespace {

std::uint64_t scale(std::uint64_t value, std::uint64_t numerator, std::uint64_t denominator) {
    // The 128-bit product cannot overflow. At 125/3, 24 ticks give 1000 ns and 1000 ns give 24
    // ticks.
    unsigned __int128 product = static_cast<unsigned __int128>(value) * numerator / denominator;
    if (product > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

}  // namespace

HostClock::HostClock(const Clock& clock, TickRatio ratio) : clock_(clock), ratio_(ratio) {
    // Each part is a divisor in one direction, so a zero in either makes a tick one nanosecond.
    if (ratio_.nanosecondsNumerator == 0 || ratio_.nanosecondsDenominator == 0) ratio_ = TickRatio{1, 1};
}

std::uint64_t HostClock::currentHostTime() const noexcept {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
    // A time before the epoch counts as 0; cast as it is, it would wrap to a huge number.
    return nanosecondsToHostTime(nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0);
}

std::uint64_t HostClock::hostTimeToNanoseconds(std::uint64_t hostTime) const noexcept {
    return scale(hostTime, ratio_.nanosecondsNumerator, ratio_.nanosecondsDenominator);
}

std::uint64_t HostClock::nanosecondsToHostTime(std::uint64_t nanoseconds) const noexcept {
    return scale(nanoseconds, ratio_.nanosecondsDenominator, ratio_.nanosecondsNumerator);
}

}  // namespace tessaly
