#pragma once

#include "foundation/concurrency/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QObject;

namespace tessaly {

// A timer returned by a Scheduler. Copies share the timer; cancelling any copy cancels it.
// A default-constructed handle refers to no timer.
class TimerHandle {
public:
    struct State;
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void cancel();
    // Whether the timer may still fire (a one-shot that fired is no longer active).
    bool isActive() const;

private:
    std::shared_ptr<State> state_;
};

// A timer its owner holds as a member: destroying or replacing it cancels the timer, so a callback
// that captures the owner cannot run after the owner is gone. Assign a Scheduler's answer to it.
// Move-only; the scheduler's thread only.
class OwnedTimer {
public:
    OwnedTimer() = default;
    OwnedTimer(TimerHandle handle) : handle_(std::move(handle)) {}  // NOLINT: takes after()/every() as they come
    ~OwnedTimer() { handle_.cancel(); }
    OwnedTimer(OwnedTimer&& other) noexcept : handle_(std::exchange(other.handle_, TimerHandle())) {}
    OwnedTimer& operator=(OwnedTimer&& other) noexcept {
        if (this != &other) {
            handle_.cancel();
            handle_ = std::exchange(other.handle_, TimerHandle());
        }
        return *this;
    }
    OwnedTimer(const OwnedTimer&) = delete;
    OwnedTimer& operator=(const OwnedTimer&) = delete;

    void cancel() {
        handle_.cancel();
        handle_ = TimerHandle();
    }
    bool isActive() const { return handle_.isActive(); }

private:
    TimerHandle handle_;
};

// A piece of work its owner runs in steps on the scheduler's thread (a delay, a chain of steps, a
// read elsewhere whose answer comes back). begin() cancels the one before and gives the work a
// number no other task ever gets; a step that finds another number (or none) is stale and does
// nothing. The scheduler's thread only.
class TaskSlot {
public:
    std::uint64_t begin() {
        cancel();
        number_ = nextNumber();
        return number_;
    }
    // Cancels the timer and makes every later step stale.
    void cancel() {
        timer.cancel();
        number_ = 0;
    }
    // The work ended by itself (its last step runs): nothing is pending any more.
    void finish() { cancel(); }
    bool isActive() const { return number_ != 0; }
    std::uint64_t number() const { return number_; }

    // The timer of the next step.
    OwnedTimer timer;

private:
    static std::uint64_t nextNumber();
    std::uint64_t number_ = 0;
};

// One-shot delays, repeating timers and sleeps ("after a delay, continue with ...").
// Callbacks run on the scheduler's thread: the Qt event loop's thread in the app, the thread
// that calls advance() in tests.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual const Clock& clock() const = 0;
    MonotonicTime now() const { return clock().now(); }
    WallTime wallNow() const { return clock().wallNow(); }

    virtual TimerHandle after(Duration delay, std::function<void()> action) = 0;
    // First fires one interval from now, then every interval until cancelled.
    virtual TimerHandle every(Duration interval, std::function<void()> action) = 0;
};

// Runs an action once on a later turn of the scheduler however often it is asked for before then,
// so that the changes of one turn are announced once. Destroying it cancels a pending run.
// Scheduler's thread.
class CoalescedAction {
public:
    CoalescedAction(Scheduler& scheduler, std::function<void()> action)
        : scheduler_(scheduler), action_(std::move(action)) {}
    ~CoalescedAction() { pending_.cancel(); }
    CoalescedAction(const CoalescedAction&) = delete;
    CoalescedAction& operator=(const CoalescedAction&) = delete;

    void request() {
        if (pending_.isActive()) return;
        pending_ = scheduler_.after(Duration::zero(), [this] {
            pending_ = {};
            action_();
        });
    }

private:
    Scheduler& scheduler_;
    std::function<void()> action_;
    TimerHandle pending_;
};

// Runs on the Qt event loop of the thread that creates it, reading time from `clock` (the
// system's in the app).
class QtScheduler final : public Scheduler {
public:
    explicit QtScheduler(const Clock& clock);
    ~QtScheduler() override;
    const Clock& clock() const override { return clock_; }
    TimerHandle after(Duration delay, std::function<void()> action) override;
    TimerHandle every(Duration interval, std::function<void()> action) override;

private:
    const Clock& clock_;
    std::unique_ptr<QObject> context_;
};

// Deterministic scheduler for tests: time moves only through advance(), which fires every
// timer that falls due, in order of due time and then of scheduling, each at its due time
// (the clock reads the due time while its callback runs). Timers scheduled by a callback fire
// in the same advance() when they fall due within it.
class ManualScheduler final : public Scheduler {
public:
    ManualScheduler() = default;
    const Clock& clock() const override { return clock_; }
    ManualClock& manualClock() { return clock_; }

    TimerHandle after(Duration delay, std::function<void()> action) override;
    TimerHandle every(Duration interval, std::function<void()> action) override;

    void advance(Duration d);
    // Fires whatever is due now without moving time.
    void runDue() { advance(Duration::zero()); }
    // Advances to the next due timer and fires it (and others due at the same time); false
    // when nothing is scheduled.
    bool runNext();
    std::size_t pendingCount() const;

private:
    struct Entry;
    ManualClock clock_;
    std::multimap<std::pair<MonotonicTime, std::uint64_t>, std::shared_ptr<Entry>> queue_;
    std::uint64_t sequence_ = 0;
};

}  // namespace tessaly
