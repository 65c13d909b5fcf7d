#pragma once

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly {

class SerialExecutor;

// Cleanup work of retired bridges, run in order on a worker of its own; every switch and every
// stop of the bridge lifecycle drains it first, so that no cleanup overlaps the next switch.
class ProcessTapRetirementQueue {
public:
    explicit ProcessTapRetirementQueue(AudioLifecycleDiagnostics& diagnostics);
    ~ProcessTapRetirementQueue();
    ProcessTapRetirementQueue(const ProcessTapRetirementQueue&) = delete;
    ProcessTapRetirementQueue& operator=(const ProcessTapRetirementQueue&) = delete;

    // Queues `work` (any thread); it runs after everything queued before it.
    void enqueue(std::function<void()> work);
    // Blocks until every queued cleanup has run, bracketed by the phases "cleanup-drain-start" and
    // "cleanup-drain-end"; returns at once, logging nothing, when none is pending. Never call it
    // from queued work.
    void drain();
    std::int64_t pendingCleanupCount() const;
    const std::string& diagnosticOwner() const { return diagnosticOwner_; }

private:
    AudioLifecycleDiagnostics& diagnostics_;
    const std::string diagnosticOwner_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::int64_t pendingCleanupCount_ = 0;
    std::unique_ptr<SerialExecutor> worker_;  // started with the first cleanup
};

}  // namespace tessaly
