#include "engine/backend/ProcessTapRetirementQueue.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/text/Uuid.h"

namespace tessaly {

ProcessTapRetirementQueue::ProcessTapRetirementQueue(SerialExecutor& worker, AudioLifecycleDiagnostics& diagnostics)
    : worker_(worker), diagnostics_(diagnostics), diagnosticOwner_("tap-retirement-" + uuid::makeV4()) {}

// Queued cleanup still counts on the queue.
ProcessTapRetirementQueue::~ProcessTapRetirementQueue() {
    if (pendingCleanupCount() > 0) worker_.drain();
}

void ProcessTapRetirementQueue::enqueue(std::function<void()> work) {
    pendingCleanupCount_.fetch_add(1, std::memory_order_acq_rel);
    worker_.post([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Cleanup reports its own failures; the queue only keeps count.
        }
        pendingCleanupCount_.fetch_sub(1, std::memory_order_acq_rel);
    });
}

void ProcessTapRetirementQueue::drain() {
    const std::int64_t pending = pendingCleanupCount();
    if (pending == 0) return;
    const double started = diagnostics_.uptimeSeconds();
    diagnostics_.phase("cleanup-drain-start", diagnosticOwner_, pending);
    // The worker runs in order: once work posted now has run, so has every cleanup queued before.
    worker_.drain();
    diagnostics_.phase("cleanup-drain-end", diagnosticOwner_, pendingCleanupCount(), started);
}

}  // namespace tessaly
