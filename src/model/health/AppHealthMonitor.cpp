/*
 * Counts health events in the settings store, so the totals outlive the process. Direct `record`
 * calls and payloads delivered by the metrics source all end in `add`, which updates one stored
 * counter under the mutex. `start` has to run before payloads can arrive, because it makes the
 * subscription that the destructor later ends. `snapshot` reads the counters back under that same
 * mutex.
 */
#include "model/health/AppHealthMonitor.h"

#include "model/SettingsKeys.h"

#include <cstdint>

namespace tessaly {
// Both arguments are held by reference and must outlive the monitor; the destructor may still call
// the metrics source.
AppHealthMonitor::AppHealthMonitor(SettingsStore& defaults, AppMetricsSource& metrics)
    : defaults_(defaults), metrics_(metrics) {}

AppHealthMonitor::~AppHealthMonitor() {
    bool subscribed;
    {
        std::lock_guard lock(mutex_);
        subscribed = started_;
    }
    // Outside the lock: the source may be delivering to us and waiting for it.
    if (subscribed) metrics_.removeSubscriber(*this);
}

// The flag is set under the lock so that a second call returns early. The lock is released before
// `add`, which takes the same non-recursive mutex and would otherwise deadlock.
void AppHealthMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    add(keys::healthLaunchCount, 1);
    metrics_.addSubscriber(*this);
}

void AppHealthMonitor::recordRecoveryAttempt() { add(keys::healthRecoveryAttemptCount, 1); }
void AppHealthMonitor::recordRecoverySuccess() { add(keys::healthRecoverySuccessCount, 1); }
void AppHealthMonitor::recordBridgeStartupFailure() { add(keys::healthBridgeStartupFailureCount, 1); }

void AppHealthMonitor::didReceive(const std::vector<AppMetricPayload>& payloads) {
    if (!payloads.empty()) add(keys::healthMetricPayloadCount, static_cast<std::int64_t>(payloads.size()));
}

void AppHealthMonitor::didReceive(const std::vector<AppDiagnosticPayload>& payloads) {
    // The member pointer selects which count to sum over the payloads; a total below 1 leaves the
    // store untouched. Each total is added under its own lock, so a snapshot can fall between two
    // of them.
    auto addTotal = [&](const SettingsKey<std::int64_t>& key, std::int64_t AppDiagnosticPayload::*count) {
        std::int64_t total = 0;
        for (const auto& payload : payloads) total += payload.*count;
        if (total >= 1) add(key, total);
    };
    addTotal(keys::healthCrashDiagnosticCount, &AppDiagnosticPayload::crashDiagnostics);
    addTotal(keys::healthHangDiagnosticCount, &AppDiagnosticPayload::hangDiagnostics);
    addTotal(keys::healthCpuExceptionDiagnosticCount, &AppDiagnosticPayload::cpuExceptionDiagnostics);
    addTotal(keys::healthDiskWriteExceptionDiagnosticCount, &AppDiagnosticPayload::diskWriteExceptionDiagnostics);
}

AppHealthSnapshot AppHealthMonitor::snapshot() const {
    std::lock_guard lock(mutex_);
    auto counter = [&](const SettingsKey<std::int64_t>& key) { return read(defaults_, key); };
    // These values are matched to the fields by position, so their order must follow the
    // declaration order in `AppHealthSnapshot`.
    return AppHealthSnapshot{
        counter(keys::healthLaunchCount),
        counter(keys::healthCallbackStallCount),
        counter(keys::healthRecoveryAttemptCount),
        counter(keys::healthRecoverySuccessCount),
        counter(keys::healthBridgeStartupFailureCount),
        counter(keys::healthMetricPayloadCount),
        counter(keys::healthCrashDiagnosticCount),
        counter(keys::healthHangDiagnosticCount),
        counter(keys::healthCpuExceptionDiagnosticCount),
        counter(keys::healthDiskWriteExceptionDiagnosticCount),
    };
}

// Callers pass amounts of at least 1, so an overflow can only be upwards. The read and the write
// share one lock, otherwise two threads could start from the same value and lose an addition.
void AppHealthMonitor::add(const SettingsKey<std::int64_t>& key, std::int64_t amount) {
    std::lock_guard lock(mutex_);
    std::int64_t sum;
    // A counter edited by hand to the top of the range stays there instead of wrapping.
    if (__builtin_add_overflow(read(defaults_, key), amount, &sum)) sum = INT64_MAX;
    write(defaults_, key, sum);
}

}  // namespace tessaly
