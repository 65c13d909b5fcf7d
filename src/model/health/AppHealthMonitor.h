#pragma once

#include "foundation/settings/SettingsKey.h"
#include "platform/AppMetricsSource.h"

#include <cstdint>
#include <mutex>

namespace tessaly {

// The ten lifetime health counters, as the diagnostics report shows them.
struct AppHealthSnapshot {
    std::int64_t launchCount = 0;
    std::int64_t callbackStallCount = 0;
    std::int64_t recoveryAttemptCount = 0;
    std::int64_t recoverySuccessCount = 0;
    std::int64_t bridgeStartupFailureCount = 0;
    std::int64_t metricPayloadCount = 0;
    std::int64_t crashDiagnosticCount = 0;
    std::int64_t hangDiagnosticCount = 0;
    std::int64_t cpuExceptionDiagnosticCount = 0;
    std::int64_t diskWriteExceptionDiagnosticCount = 0;

    friend bool operator==(const AppHealthSnapshot&, const AppHealthSnapshot&) = default;
};

// Lifetime counters of the app's health (launches, audio-path recoveries, bridge start-up
// failures, system metric and diagnostic reports), kept in the settings store (keys::health...)
// and never reset.
//
// Threads: the controller calls start() and the record...() operations on the main thread; the
// metrics source calls didReceive() on a thread of its own. One lock makes every counter's
// read-add-write atomic against the others and against snapshot().
class AppHealthMonitor final : public AppMetricsSubscriber {
public:
    AppHealthMonitor(SettingsStore& defaults, AppMetricsSource& metrics);
    ~AppHealthMonitor() override;
    AppHealthMonitor(const AppHealthMonitor&) = delete;
    AppHealthMonitor& operator=(const AppHealthMonitor&) = delete;

    // Counts a launch and subscribes to the metrics source; effective once.
    void start();
    void recordRecoveryAttempt();
    void recordRecoverySuccess();
    void recordBridgeStartupFailure();

    void didReceive(const std::vector<AppMetricPayload>& payloads) override;
    void didReceive(const std::vector<AppDiagnosticPayload>& payloads) override;

    AppHealthSnapshot snapshot() const;

private:
    void add(const SettingsKey<std::int64_t>& key, std::int64_t amount);

    mutable std::mutex mutex_;
    bool started_ = false;
    SettingsStore& defaults_;
    AppMetricsSource& metrics_;
};

}  // namespace tessaly
