/*
 * Waiters collect under the mutex until finish() takes the whole list; one that arrives later goes
 * straight to its executor.
 */
#include "foundation/PendingOperation.h"

namespace tessaly {

void PendingOperation::finish() {
    std::vector<std::pair<Executor*, std::function<void()>>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        std::swap(waiters, waiters_);
    }
    // Posted outside the lock: an inline executor runs the waiter at once, and it may call back
    // into this object.
    for (auto& [executor, then] : waiters) executor->post(std::move(then));
}

bool PendingOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void PendingOperation::whenFinished(Executor& executor, std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            waiters_.emplace_back(&executor, std::move(then));
            return;
        }
    }
    executor.post(std::move(then));
}

}  // namespace tessaly
