#include "engine/backend/ProcessTapRetirementQueue.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/text/Uuid.h"

namespace tessaly {

ProcessTapRetirementQueue::ProcessTapRetirementQueue(AudioLifecycleDiagnostics& diagnostics)
    : diagnostics_(diagnostics), diagnosticOwner_("tap-retirement-" + uuid::makeV4()) {}

// The worker finishes what is queued before it is joined.
ProcessTapRetirementQueue::~ProcessTapRetirementQueue() = default;

void ProcessTapRetirementQueue::enqueue(std::function<void()> work) {
    SerialExecutor* worker = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!worker_) worker_ = std::make_unique<SerialExecutor>("local.tessaly.process-tap-retirement");
        worker = worker_.get();
        ++pendingCleanupCount_;
    }
    worker->post([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Cleanup reports its own failures; the queue only keeps count.
        }
        std::lock_guard lock(mutex_);
        --pendingCleanupCount_;
        drained_.notify_all();
    });
}

void ProcessTapRetirementQueue::drain() {
    const std::int64_t pending = pendingCleanupCount();
    if (pending == 0) return;
    const double started = diagnostics_.uptimeSeconds();
    diagnostics_.phase("cleanup-drain-start", diagnosticOwner_, pending);
    std::int64_t left = 0;
    {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [this] { return pendingCleanupCount_ == 0; });
        left = pendingCleanupCount_;
    }
    diagnostics_.phase("cleanup-drain-end", diagnosticOwner_, left, started);
}

std::int64_t ProcessTapRetirementQueue::pendingCleanupCount() const {
    std::lock_guard lock(mutex_);
    return pendingCleanupCount_;
}

}  // namespace tessaly
