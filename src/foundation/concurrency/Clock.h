#pragma once

#include <chrono>
#include <cstdint>

namespace tessaly {

using Duration = std::chrono::nanoseconds;
// Monotonic ("continuous") time; never jumps with the wall clock.
using MonotonicTime = std::chrono::steady_clock::time_point;
// Calendar time, for time stamps that are stored or shown.
using WallTime = std::chrono::system_clock::time_point;

inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
// A monotonic time as whole nanoseconds. The steady clock counts from boot on Linux, so values
// taken in different processes of the machine compare directly (the "host time" of the audio path).
inline std::uint64_t monotonicNanoseconds(MonotonicTime t) {
    const auto count = std::chrono::duration_cast<Duration>(t.time_since_epoch()).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}
inline Duration fromSeconds(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}
// Seconds since 1970 as floating point, the form stored records use.
inline double secondsSince1970(WallTime t) { return toSeconds(t.time_since_epoch()); }
inline WallTime wallTimeFromSecondsSince1970(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonotonicTime now() const = 0;
    virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told. Starts at an arbitrary fixed point so that tests are
// reproducible; the wall clock moves in step with the monotonic one unless set.
class ManualClock final : public Clock {
public:
    ManualClock();
    MonotonicTime now() const override { return now_; }
    WallTime wallNow() const override { return wall_; }
    void advance(Duration d) { now_ += d; wall_ += std::chrono::duration_cast<WallTime::duration>(d); }
    void setWallTime(WallTime t) { wall_ = t; }

private:
    MonotonicTime now_;
    WallTime wall_;
};

}  // namespace tessaly
