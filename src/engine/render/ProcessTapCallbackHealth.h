#pragma once

#include <cstdint>
#include <optional>

namespace tessaly {

// What the render cycle counts of its own callbacks (render thread, under the mixer lock).
// `epoch` names the reset of callback health the counts belong to.
struct RenderCallbacks {
    std::uint64_t epoch = 0;
    std::uint64_t count = 0;                    // callbacks since the last reset
    std::optional<std::uint64_t> lastAt;        // uptime (ns) of the last one
};

// Render liveness of one bridge, as its readers see it; all times are monotonic uptime in
// nanoseconds. The owner stamps `startedAt` and the expectation, the render thread the callbacks.
struct ProcessTapCallbackHealth {
    std::uint64_t startedAt = 0;                // when the bridge was built or last prepared
    std::optional<std::uint64_t> expectedSince;  // since when callbacks are expected
    std::optional<std::uint64_t> lastCallbackAt;
    std::uint64_t callbackCount = 0;  // callbacks since the last reset
    bool lastCallbackTimed = false;   // the last callback had an output time stamp

    // Callbacks expected, but none for 3 s since they were expected, since the last one and
    // since the bridge was prepared.
    bool isStale(std::uint64_t now) const {
        if (!expectedSince) return false;
        const std::uint64_t since = lastCallbackAt.value_or(startedAt);
        const std::uint64_t reference = *expectedSince > since ? *expectedSince : since;
        return now > reference && now - reference >= 3'000'000'000;
    }
    // The last callback had a time stamp and is under 2 s old: proof that the bridge renders.
    bool hasFreshTimedCallback(std::uint64_t now) const {
        return lastCallbackTimed && lastCallbackAt && now - (*lastCallbackAt < now ? *lastCallbackAt : now) < 2'000'000'000;
    }
};

}  // namespace tessaly
