/*
 * Calls a given function on its own thread once the earliest armed deadline passes. arm() and
 * cancel() change the deadline and a generation counter under one mutex, then wake the thread. It
 * reads both afresh after each wake-up and calls the function only when the wait timed out with
 * the generation unchanged.
 */
#include "handoff/core/terminal/TerminalExitWatchdog.h"

#include "handoff/core/KillPoints.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tessaly {

TerminalExitWatchdog::TerminalExitWatchdog(std::function<void()> exit) : exit_(std::move(exit)) {}

// The flag is set under the mutex, so the thread either sees it at its loop test or is already
// waiting for the notification. If the exit function is running, join() waits until it returns.
TerminalExitWatchdog::~TerminalExitWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void TerminalExitWatchdog::arm(double seconds) {
    // A day is "never" for an exit deadline and keeps the time arithmetic far from overflow.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 86400.0) : 0.0;
    const TimePoint candidate =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
    {
        std::lock_guard lock(mutex_);
        // With 5 s armed, arm(10) changes nothing, while arm(2) replaces the deadline.
        if (deadline_ && *deadline_ <= candidate) return;
        deadline_ = candidate;
        ++generation_;
        // The thread starts with the first arming and then serves later ones.
        if (!timer_.joinable()) timer_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void TerminalExitWatchdog::cancel() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        deadline_.reset();
    }
    changed_.notify_all();
}

bool TerminalExitWatchdog::isArmed() const {
    std::lock_guard lock(mutex_);
    return deadline_.has_value();
}

void TerminalExitWatchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!deadline_) {
            changed_.wait(lock);
            continue;
        }
        const std::uint64_t generation = generation_;
        const TimePoint due = *deadline_;
        // True means a stop, a closer deadline or a cancel, so the loop starts over with the new
        // state.
        if (changed_.wait_until(lock, due, [&] { return stopping_ || generation_ != generation; })) continue;
        // The deadline passed with the same arming still in force.
        deadline_.reset();
        // Unlocked, the exit function may itself call arm(), cancel() or isArmed() without
        // deadlock. A cancel() from here on comes too late.
        lock.unlock();
        exit_();
        lock.lock();
    }
}

TerminalExitWatchdog& TerminalExitWatchdog::shared() {
    static TerminalExitWatchdog watchdog([] {
        killpoint::reach(killpoint::exitDeadline);
        ::_exit(0);
    });
    return watchdog;
}

TerminalExitWatchdog& TerminalExitWatchdog::installerHandshake() {
    static TerminalExitWatchdog watchdog([] { ::_exit(3); });
    return watchdog;
}

}  // namespace tessaly
