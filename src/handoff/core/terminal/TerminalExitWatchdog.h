#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly {

// A process-wide exit deadline: once armed, the process ends when the deadline passes unless
// the watchdog is cancelled first. Arming again can only bring the deadline closer; cancelling
// disarms it and invalidates a firing that has not yet decided to exit. The exit runs on the
// watchdog's own timer thread, outside its lock.
// Thread contract: arm() and cancel() may be called from any thread.
class TerminalExitWatchdog {
public:
    // `exit` is what firing does; it normally does not return.
    explicit TerminalExitWatchdog(std::function<void()> exit);
    ~TerminalExitWatchdog();
    TerminalExitWatchdog(const TerminalExitWatchdog&) = delete;
    TerminalExitWatchdog& operator=(const TerminalExitWatchdog&) = delete;

    // Exits after `seconds` (non-finite or negative values count as 0) unless a deadline that is
    // not later is already armed.
    void arm(double seconds);
    void cancel();
    bool isArmed() const;

    // Ends the process with status 0, at once and without clean-up.
    static TerminalExitWatchdog& shared();
    // Ends the process with status 3: the protected-restart requester's answer "not protected".
    static TerminalExitWatchdog& installerHandshake();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    void run();

    std::function<void()> exit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<TimePoint> deadline_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace tessaly
