/*
 * The task handle, the posted job and the deadline timer meet in one shared State: the job keeps
 * it alive, and cancelling only sets its token.
 */
#include "foundation/concurrency/CancellableTask.h"

namespace tessaly {

CancellableTask CancellableTask::start(Executor& executor, Work work) {
    CancellableTask task;
    task.state_ = std::make_shared<State>();
    executor.post([state = task.state_, work = std::move(work)] {
        if (!state->token.isCancelled()) work(state->token);
        // Also set when the work was skipped, so a task cancelled early still counts as finished
        // once its turn comes.
        state->finished.store(true, std::memory_order_release);
    });
    return task;
}

CancellableTask CancellableTask::start(Executor& executor, Scheduler& scheduler, Duration deadline, Work work) {
    CancellableTask task;
    task.state_ = std::make_shared<State>();
    // Weak, so a pending deadline does not keep the state alive. Time spent queued counts towards
    // the deadline.
    std::weak_ptr<State> weak = task.state_;
    task.state_->deadline = scheduler.after(deadline, [weak] {
        if (auto state = weak.lock(); state && !state->finished.load(std::memory_order_acquire)) state->token.cancel();
    });
    executor.post([state = task.state_, work = std::move(work)] {
        if (!state->token.isCancelled()) work(state->token);
        state->finished.store(true, std::memory_order_release);
    });
    return task;
}

void CancellableTask::cancel() const {
    if (!state_) return;
    state_->token.cancel();
}

}  // namespace tessaly
