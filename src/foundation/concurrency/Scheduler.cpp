/*
 * Runs timers in two ways behind the same TimerHandle: on the Qt event loop, or from a queue
 * ordered by due time that moves with a manual clock. A handle and its timer share one State,
 * whose active flag tells whether the timer can still fire. Cancelling a Qt timer also stops and
 * deletes it through onCancel, while a cancelled manual entry stays queued until it reaches the
 * front and is dropped there.
 */
#include "foundation/concurrency/Scheduler.h"

#include <atomic>

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tessaly {

struct TimerHandle::State {
    bool active = true;
    std::function<void()> onCancel;
};

void TimerHandle::cancel() {
    if (!state_ || !state_->active) return;
    state_->active = false;
    // Moved to a local first, so the callback stays alive during its own call.
    if (auto onCancel = std::move(state_->onCancel)) onCancel();
}

bool TimerHandle::isActive() const { return state_ && state_->active; }

std::uint64_t TaskSlot::nextNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

ManualClock::ManualClock()
    : now_(MonotonicTime(std::chrono::hours(1000))),
      // 2026-01-01T00:00:00Z: a fixed, readable start for stored time stamps in tests.
      wall_(WallTime(std::chrono::seconds(1767225600))) {}

// MARK: - Qt

QtScheduler::QtScheduler(const Clock& clock) : clock_(clock), context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;

namespace {

int toMilliseconds(Duration d) {
    // Rounded up, so a timer is not set shorter than asked: 1.2 ms becomes 2, and 0.3 ms becomes 1
    // rather than 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    if (ms < 0) return 0;
    if (ms > INT32_MAX) return INT32_MAX;
    return static_cast<int>(ms);
}

TimerHandle startQtTimer(QObject* context, Duration delay, bool repeating, std::function<void()> action) {
    auto state = std::make_shared<TimerHandle::State>();
    auto* timer = new QTimer(context);
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    std::weak_ptr<TimerHandle::State> weakState = state;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, weakState, action = std::move(action)]() {
        auto state = weakState.lock();
        if (!repeating) {
            if (state) {
                // Cleared before the action runs, so inside it the handle already reads as
                // inactive and cancel() does nothing.
                state->active = false;
                state->onCancel = nullptr;
            }
            // Deferred, because the timer is still emitting the signal that runs this lambda.
            timer->deleteLater();
        }
        action();
    });
    state->onCancel = [guard]() {
        // Null once the timer is gone, for instance deleted with its parent context, so a late
        // cancel is harmless.
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    timer->start(toMilliseconds(delay));
    return TimerHandle(state);
}

}  // namespace

TimerHandle QtScheduler::after(Duration delay, std::function<void()> action) {
    return startQtTimer(context_.get(), delay, false, std::move(action));
}

TimerHandle QtScheduler::every(Duration interval, std::function<void()> action) {
    return startQtTimer(context_.get(), interval, true, std::move(action));
}

// MARK: - Manual

struct ManualScheduler::Entry {
    std::shared_ptr<TimerHandle::State> state;
    std::function<void()> action;
    Duration interval{0};
    bool repeating = false;
};

TimerHandle ManualScheduler::after(Duration delay, std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    entry->state = std::make_shared<TimerHandle::State>();
    entry->action = std::move(action);
    if (delay < Duration::zero()) delay = Duration::zero();
    // The sequence number orders entries due at the same time by when they were queued.
    queue_.emplace(std::make_pair(clock_.now() + delay, sequence_++), entry);
    return TimerHandle(entry->state);
}

TimerHandle ManualScheduler::every(Duration interval, std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    entry->state = std::make_shared<TimerHandle::State>();
    entry->action = std::move(action);
    // A zero interval would fire forever within one advance().
    entry->interval = std::max(interval, Duration(1));
    entry->repeating = true;
    queue_.emplace(std::make_pair(clock_.now() + entry->interval, sequence_++), entry);
    return TimerHandle(entry->state);
}

void ManualScheduler::advance(Duration d) {
    const MonotonicTime target = clock_.now() + std::max(d, Duration::zero());
    while (!queue_.empty()) {
        auto first = queue_.begin();
        if (first->first.first > target) break;
        auto [key, entry] = *first;
        queue_.erase(first);
        if (!entry->state->active) continue;
        // The clock stands at the entry's due time while its action runs, not at the target.
        if (key.first > clock_.now()) clock_.advance(key.first - clock_.now());
        if (entry->repeating) {
            // Queued again before the action, which may therefore cancel it, and counted from the
            // due time. With an interval of 10 ms, advance(25 ms) runs it at 10 and 20, leaves it
            // due at 30 and ends the clock at 25.
            queue_.emplace(std::make_pair(key.first + entry->interval, sequence_++), entry);
        } else {
            entry->state->active = false;
        }
        entry->action();
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
}

bool ManualScheduler::runNext() {
    while (!queue_.empty() && !queue_.begin()->second->state->active) queue_.erase(queue_.begin());
    if (queue_.empty()) return false;
    auto due = queue_.begin()->first.first;
    // Other active entries due by that moment run as well, not just the first.
    advance(due > clock_.now() ? due - clock_.now() : Duration::zero());
    return true;
}

std::size_t ManualScheduler::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : queue_) count += entry->state->active ? 1 : 0;
    return count;
}

}  // namespace tessaly
