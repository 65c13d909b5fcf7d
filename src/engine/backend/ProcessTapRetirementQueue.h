#pragma once

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tessaly {

class SerialExecutor;

// Cleanup work of retired bridges, run in order on `worker`; every switch and every stop of the
// bridge lifecycle drains it first, so that no cleanup overlaps the next switch. The worker
// outlives the queue; the queue's destructor waits for the cleanup it queued.
class ProcessTapRetirementQueue {
public:
    ProcessTapRetirementQueue(SerialExecutor& worker, AudioLifecycleDiagnostics& diagnostics);
    ~ProcessTapRetirementQueue();
    ProcessTapRetirementQueue(const ProcessTapRetirementQueue&) = delete;
    ProcessTapRetirementQueue& operator=(const ProcessTapRetirementQueue&) = delete;

    // Queues `work` (any thread); it runs after everything queued before it.
    void enqueue(std::function<void()> work);
    // Blocks until every queued cleanup has run, bracketed by the phases "cleanup-drain-start" and
    // "cleanup-drain-end"; returns at once, logging nothing, when none is pending. Never call it
    // from queued work.
    void drain();
    std::int64_t pendingCleanupCount() const { return pendingCleanupCount_.load(std::memory_order_acquire); }
    const std::string& diagnosticOwner() const { return diagnosticOwner_; }

private:
    SerialExecutor& worker_;
    AudioLifecycleDiagnostics& diagnostics_;
    const std::string diagnosticOwner_;
    std::atomic<std::int64_t> pendingCleanupCount_{0};
};

}  // namespace tessaly
