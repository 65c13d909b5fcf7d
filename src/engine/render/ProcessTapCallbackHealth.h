#pragma once

#include <cstdint>
#include <optional>

namespace tessaly {

// Render liveness of one bridge; all times are monotonic uptime in nanoseconds. The render cycle
// stamps every callback under the mixer lock; readers take "now" under the same lock.
struct ProcessTapCallbackHealth {
    std::uint64_t startedAt = 0;                // when the bridge was built or last prepared
    std::optional<std::uint64_t> expectedSince;  // since when callbacks are expected
    std::optional<std::uint64_t> lastCallbackAt;
    std::uint64_t callbackCount = 0;  // callbacks since the last reset
};

}  // namespace tessaly
