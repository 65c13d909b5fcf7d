#pragma once

#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tessaly {

// Shared cancellation flag. Work checks it at its own pace; cancel() never interrupts.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { state_->store(true, std::memory_order_release); }
    bool isCancelled() const { return state_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

// A unit of work posted to an executor that can be cancelled before or while it runs, and
// optionally given a deadline after which it counts as cancelled. Work cancelled before it
// starts never runs; running work sees the token and stops at its next check.
class CancellableTask {
public:
    using Work = std::function<void(const CancellationToken&)>;

    static CancellableTask start(Executor& executor, Work work);
    // Same, and cancels the task when `deadline` passes on `scheduler` before it finished.
    static CancellableTask start(Executor& executor, Scheduler& scheduler, Duration deadline, Work work);

    CancellableTask() = default;
    void cancel() const;
    bool isCancelled() const { return state_ && state_->token.isCancelled(); }
    bool isFinished() const { return state_ && state_->finished.load(std::memory_order_acquire); }
    const CancellationToken& token() const { return state_->token; }

private:
    struct State {
        CancellationToken token;
        std::atomic<bool> finished{false};
        TimerHandle deadline;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessaly
