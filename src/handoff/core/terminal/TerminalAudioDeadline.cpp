/*
 * Runs an operation against a time limit. run() arms a timer, starts the operation and returns the
 * race; completion, timeout, cancel() and an exception all go through Race::finish(), where the
 * first one decides and the others are dropped. The caller gets true for done in time, false for a
 * timeout, or the error. A Binding makes the race current on the thread while the operation is
 * being started.
 */
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include "handoff/core/KillPoints.h"

namespace tessaly::TerminalAudioDeadline {

namespace {
thread_local std::shared_ptr<Race> boundRace;
}  // namespace

bool Race::didTimeOut() const {
    std::lock_guard lock(mutex_);
    return result_ && result_->ok() && !result_->value();
}

bool Race::isDecided() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
}

void Race::cancel() { finish(Outcome<bool>::failure(std::make_exception_ptr(TerminalAudioCancelled()))); }

// Continuation and timer are moved out under the lock but used after it, so a completion may call
// back into the race without deadlocking.
void Race::finish(Outcome<bool> result) {
    std::function<void(Outcome<bool>)> continuation;
    TimerHandle timer;
    {
        std::lock_guard lock(mutex_);
        if (result_) return;
        result_ = result;
        std::swap(continuation, continuation_);
        std::swap(timer, timer_);
        // Finishing in time is the only outcome after which the operation may go on.
        if (!(result.ok() && result.value())) cancelled_.store(true, std::memory_order_release);
    }
    timer.cancel();
    if (continuation) continuation(result);
}

void Race::arm(const std::shared_ptr<Race>& race, Scheduler& scheduler, Duration delay, std::string_view heldAt) {
    // The timer owns the race until it fires or the race is decided, so that an operation that
    // drops its completion (one that hangs) still answers the caller at the limit.
    TimerHandle timer = scheduler.after(delay, [race, &scheduler, heldAt] {
        if (race->isDecided()) return;
        if (!heldAt.empty() && killpoint::holding(heldAt)) {
            return arm(race, scheduler, std::chrono::milliseconds(10), heldAt);
        }
        race->finish(Outcome<bool>::success(false));
    });
    // The race may be decided before this handle is stored; finish() then had no handle to cancel,
    // so it is cancelled here.
    bool decided = false;
    {
        std::lock_guard lock(race->mutex_);
        decided = race->result_.has_value();
        if (!decided) race->timer_ = timer;
    }
    if (decided) timer.cancel();
}

std::shared_ptr<Race> run(Scheduler& scheduler, Duration limit, Operation operation,
                          std::function<void(Outcome<bool>)> completion, std::string_view heldAt) {
    auto race = std::make_shared<Race>();
    // Set before arming, because the timer may fire early and finish() would find no one to
    // answer.
    race->continuation_ = std::move(completion);
    Race::arm(race, scheduler, limit, heldAt);
    Done done = [race](std::exception_ptr error) {
        if (error) {
            race->finish(Outcome<bool>::failure(error));
        } else if (race->isCancelled()) {
            race->finish(Outcome<bool>::failure(std::make_exception_ptr(TerminalAudioCancelled())));
        } else {
            race->finish(Outcome<bool>::success(true));
        }
    };
    try {
        Binding binding(race);
        operation(done);
    } catch (...) {
        race->finish(Outcome<bool>::failure(std::current_exception()));
    }
    return race;
}

std::shared_ptr<Race> current() { return boundRace; }

bool didTimeOut() {
    const std::shared_ptr<Race> race = boundRace;
    return race && race->didTimeOut();
}

// Bindings nest: each keeps the race it displaced and puts it back, so they must end in reverse
// order on the thread that made them.
Binding::Binding(std::shared_ptr<Race> race) : previous_(std::exchange(boundRace, std::move(race))) {}

Binding::~Binding() { boundRace = std::move(previous_); }

}  // namespace tessaly::TerminalAudioDeadline
