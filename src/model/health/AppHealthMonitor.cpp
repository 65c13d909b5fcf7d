#include "model/health/AppHealthMonitor.h"

#include "foundation/SettingsStore.h"

#include <cstdint>

namespace tessaly {
namespace {

constexpr char kLaunchCount[] = "health.launchCount";
constexpr char kCallbackStallCount[] = "health.callbackStallCount";
constexpr char kRecoveryAttemptCount[] = "health.recoveryAttemptCount";
constexpr char kRecoverySuccessCount[] = "health.recoverySuccessCount";
constexpr char kBridgeStartupFailureCount[] = "health.bridgeStartupFailureCount";
constexpr char kMetricPayloadCount[] = "health.metricPayloadCount";
constexpr char kCrashDiagnosticCount[] = "health.crashDiagnosticCount";
constexpr char kHangDiagnosticCount[] = "health.hangDiagnosticCount";
constexpr char kCpuExceptionDiagnosticCount[] = "health.cpuExceptionDiagnosticCount";
constexpr char kDiskWriteExceptionDiagnosticCount[] = "health.diskWriteExceptionDiagnosticCount";

}  // namespace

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

void AppHealthMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    add(kLaunchCount, 1);
    metrics_.addSubscriber(*this);
}

void AppHealthMonitor::recordRecoveryAttempt() { add(kRecoveryAttemptCount, 1); }
void AppHealthMonitor::recordRecoverySuccess() { add(kRecoverySuccessCount, 1); }
void AppHealthMonitor::recordBridgeStartupFailure() { add(kBridgeStartupFailureCount, 1); }

void AppHealthMonitor::didReceive(const std::vector<AppMetricPayload>& payloads) {
    if (!payloads.empty()) add(kMetricPayloadCount, static_cast<std::int64_t>(payloads.size()));
}

void AppHealthMonitor::didReceive(const std::vector<AppDiagnosticPayload>& payloads) {
    auto addTotal = [&](const char* key, std::int64_t AppDiagnosticPayload::*count) {
        std::int64_t total = 0;
        for (const auto& payload : payloads) total += payload.*count;
        if (total >= 1) add(key, total);
    };
    addTotal(kCrashDiagnosticCount, &AppDiagnosticPayload::crashDiagnostics);
    addTotal(kHangDiagnosticCount, &AppDiagnosticPayload::hangDiagnostics);
    addTotal(kCpuExceptionDiagnosticCount, &AppDiagnosticPayload::cpuExceptionDiagnostics);
    addTotal(kDiskWriteExceptionDiagnosticCount, &AppDiagnosticPayload::diskWriteExceptionDiagnostics);
}

AppHealthSnapshot AppHealthMonitor::snapshot() const {
    std::lock_guard lock(mutex_);
    auto read = [&](const char* key) { return defaults_.integerForKey(key); };
    return AppHealthSnapshot{
        read(kLaunchCount),
        read(kCallbackStallCount),
        read(kRecoveryAttemptCount),
        read(kRecoverySuccessCount),
        read(kBridgeStartupFailureCount),
        read(kMetricPayloadCount),
        read(kCrashDiagnosticCount),
        read(kHangDiagnosticCount),
        read(kCpuExceptionDiagnosticCount),
        read(kDiskWriteExceptionDiagnosticCount),
    };
}

void AppHealthMonitor::add(const char* key, std::int64_t amount) {
    std::lock_guard lock(mutex_);
    std::int64_t sum;
    // A counter edited by hand to the top of the range stays there instead of wrapping.
    if (__builtin_add_overflow(defaults_.integerForKey(key), amount, &sum)) sum = INT64_MAX;
    defaults_.set(key, sum);
}

}  // namespace tessaly
