#pragma once

#include "foundation/concurrency/Executor.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaly {

// The handle of an asynchronous operation that cannot fail: later work waits for its end without
// blocking a thread. The one barrier for pending work; pair it with Lifetime when the waiter's
// owner may be gone by then. Any thread.
class PendingOperation {
public:
    // Marks the operation finished and posts every waiter to its executor. Once only.
    void finish();
    bool isFinished() const;
    // Posts `then` to `executor` once the operation has finished (at once when it has).
    void whenFinished(Executor& executor, std::function<void()> then);

private:
    mutable std::mutex mutex_;
    bool finished_ = false;
    std::vector<std::pair<Executor*, std::function<void()>>> waiters_;
};

}  // namespace tessaly
