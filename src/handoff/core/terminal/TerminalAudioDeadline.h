#pragma once

#include "foundation/concurrency/Executor.h"
#include "foundation/Outcome.h"
#include "foundation/concurrency/Scheduler.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tessaly {

// The error of terminal audio work that was told to stop: its caller gave up or its deadline
// passed.
class TerminalAudioCancelled : public std::runtime_error {
public:
    TerminalAudioCancelled() : std::runtime_error("terminal audio work cancelled") {}
};

// Bounds the audio work of a quit, a restart or a system termination: run() races one
// operation against a timer, and the operation (and the work it hands off the main thread)
// asks between its steps whether its race is already lost.
namespace TerminalAudioDeadline {

// The shared record of one run(). Decided once, by whichever comes first: the operation's end,
// its error, the timer or the caller's cancel(). Any thread.
class Race {
public:
    // The timer decided the race.
    bool didTimeOut() const;
    // The operation should stop: the race was decided by anything but the operation finishing.
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isDecided() const;
    // The caller gives up: the race ends with a cancellation error.
    void cancel();

    // Decides the race unless it is decided already, and hands the result to the caller.
    void finish(Outcome<bool> result);

private:
    friend std::shared_ptr<Race> run(Scheduler&, Duration, std::function<void(std::function<void(std::exception_ptr)>)>,
                                     std::function<void(Outcome<bool>)>, std::string_view);
    // Sets the timer that decides `race` as timed out after `delay`.
    static void arm(const std::shared_ptr<Race>& race, Scheduler& scheduler, Duration delay, std::string_view heldAt);
    mutable std::mutex mutex_;
    std::optional<Outcome<bool>> result_;
    std::function<void(Outcome<bool>)> continuation_;
    TimerHandle timer_;
    std::atomic<bool> cancelled_{false};
};

// The operation's end: no error, or the error it failed with.
using Done = std::function<void(std::exception_ptr)>;
using Operation = std::function<void(Done)>;

// Starts `operation` on the calling thread, with current() bound to the new race while it runs
// synchronously, and a timer of `limit` on `scheduler`. `completion` gets true when the operation
// finished in time, false when the time ran out first, or the operation's error (a cancellation
// error when the caller cancelled). It runs once, on the thread that decided the race, possibly
// before run() returns. A timed-out operation is not stopped by force: it sees isCancelled() and
// didTimeOut() and should end at its next step; whatever it does later changes nothing.
// `heldAt` names the deadline as a point a test can hold (KillPoints.h): while it is held the
// timer looks again every few milliseconds instead of deciding the race.
std::shared_ptr<Race> run(Scheduler& scheduler, Duration limit, Operation operation,
                          std::function<void(Outcome<bool>)> completion, std::string_view heldAt = {});

// The race bound to the calling thread: inside a run()'s operation while it runs synchronously,
// and inside offMain() work; none otherwise. Asynchronous continuations of an operation capture
// it explicitly and bind it again with Binding.
std::shared_ptr<Race> current();
// True only inside work whose race the timer decided.
bool didTimeOut();

// Binds a race to the calling thread for its lifetime (restoring the previous one).
class Binding {
public:
    explicit Binding(std::shared_ptr<Race> race);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

private:
    std::shared_ptr<Race> previous_;
};

// Runs a synchronous, failable `operation` on `worker` under `race` (the caller's, when given
// none: current()), and hands its value or error to `completion` on `caller`. Fails with
// TerminalAudioCancelled, before and after the operation, when the race is cancelled or timed
// out. Sets no deadline of its own.
template <typename T>
void offMain(std::shared_ptr<Race> race, Executor& worker, Executor& caller, std::function<T()> operation,
             std::function<void(Outcome<T>)> completion) {
    worker.post([race = std::move(race), &caller, operation = std::move(operation),
                 completion = std::move(completion)]() mutable {
        Outcome<T> outcome = Outcome<T>::capture([&] {
            Binding binding(race);
            if (race && race->isCancelled()) throw TerminalAudioCancelled();
            T value = operation();
            if (race && race->isCancelled()) throw TerminalAudioCancelled();
            return value;
        });
        caller.post([completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
    });
}

template <typename T>
void offMain(Executor& worker, Executor& caller, std::function<T()> operation,
             std::function<void(Outcome<T>)> completion) {
    offMain<T>(current(), worker, caller, std::move(operation), std::move(completion));
}

}  // namespace TerminalAudioDeadline
}  // namespace tessaly
