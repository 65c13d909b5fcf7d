/*
 * Checks the health counters, which are kept in a settings store under "health." keys and
 * therefore outlive the monitor that writes them. Launches, recovery events and delivered payloads
 * each add to a stored number, and snapshot() reads the numbers back. start() also subscribes the
 * monitor to a metrics source, and destruction ends that subscription. Updates may arrive on
 * several threads at once, so each read, add and write has to act as one step.
 */
#include "model/health/AppHealthMonitor.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly {
namespace {

// Holds plain pointers without owning them, so the test can see who is subscribed and deliver
// payloads by hand.
class RecordingMetricsSource final : public AppMetricsSource {
public:
    void addSubscriber(AppMetricsSubscriber& subscriber) override { subscribers.push_back(&subscriber); }
    void removeSubscriber(AppMetricsSubscriber& subscriber) override { std::erase(subscribers, &subscriber); }
    std::vector<AppMetricsSubscriber*> subscribers;
};

class AppHealthMonitorTest : public testing::Test {
protected:
    SettingsStore store;
    RecordingMetricsSource source;
};

TEST_F(AppHealthMonitorTest, StartCountsOneLaunchAndSubscribesOnceUntilDestroyed) {
    {
        AppHealthMonitor monitor(store, source);
        monitor.start();
        // A repeated start must neither count another launch nor subscribe again, or each payload
        // would be counted twice.
        monitor.start();
        EXPECT_EQ(monitor.snapshot().launchCount, 1);
        ASSERT_EQ(source.subscribers.size(), 1u);

        source.subscribers.front()->didReceive(std::vector<AppMetricPayload>(2));
        EXPECT_EQ(monitor.snapshot().metricPayloadCount, 2);
    }
    // The inner scope has ended, so the monitor's destructor must have removed its pointer;
    // otherwise the source would keep a dangling one.
    EXPECT_TRUE(source.subscribers.empty());

    AppHealthMonitor nextLaunch(store, source);
    nextLaunch.start();
    EXPECT_EQ(nextLaunch.snapshot().launchCount, 2) << "counters survive restarts";
}

TEST_F(AppHealthMonitorTest, ReportsAddTheirCountsAndEmptyKindsWriteNothing) {
    AppHealthMonitor monitor(store, source);
    monitor.didReceive(std::vector<AppMetricPayload>{});
    EXPECT_FALSE(store.contains("health.metricPayloadCount"));
    monitor.didReceive(std::vector<AppMetricPayload>(3));

    // Counts are summed over the payloads of a delivery: crashes 1 + 2 = 3, CPU exceptions 0 + 1 =
    // 1, disk writes 4 + 0 = 4. Hangs total 0, so their key is never created.
    AppDiagnosticPayload oneCrash{.crashDiagnostics = 1, .diskWriteExceptionDiagnostics = 4};
    AppDiagnosticPayload twoCrashes{.crashDiagnostics = 2, .cpuExceptionDiagnostics = 1};
    monitor.didReceive(std::vector{oneCrash, twoCrashes});
    monitor.recordRecoveryAttempt();
    monitor.recordRecoveryAttempt();
    monitor.recordRecoverySuccess();
    monitor.recordBridgeStartupFailure();

    EXPECT_FALSE(store.contains("health.hangDiagnosticCount"));
    EXPECT_EQ(monitor.snapshot(), (AppHealthSnapshot{.recoveryAttemptCount = 2,
                                                     .recoverySuccessCount = 1,
                                                     .bridgeStartupFailureCount = 1,
                                                     .metricPayloadCount = 3,
                                                     .crashDiagnosticCount = 3,
                                                     .cpuExceptionDiagnosticCount = 1,
                                                     .diskWriteExceptionDiagnosticCount = 4}));
}

TEST_F(AppHealthMonitorTest, StoredCountersReadAsTheStoresIntegerReading) {
    AppHealthMonitor monitor(store, source);
    EXPECT_EQ(monitor.snapshot(), AppHealthSnapshot{});

    store.set("health.callbackStallCount", std::int64_t{7});
    // Numeric text counts as its number, so 12 becomes 13 after one attempt. Text such as "many"
    // reads as 0, so the next success stores 1.
    store.set("health.recoveryAttemptCount", "12");
    store.set("health.recoverySuccessCount", "many");
    // Another increment would overflow a signed 64-bit integer, which is undefined behaviour, so
    // start() has to leave the value as it is.
    store.set("health.launchCount", std::int64_t{INT64_MAX});
    monitor.recordRecoveryAttempt();
    monitor.recordRecoverySuccess();
    monitor.start();

    auto snapshot = monitor.snapshot();
    EXPECT_EQ(snapshot.callbackStallCount, 7);
    EXPECT_EQ(snapshot.recoveryAttemptCount, 13);
    EXPECT_EQ(snapshot.recoverySuccessCount, 1);
    EXPECT_EQ(snapshot.launchCount, INT64_MAX) << "a counter at the top of the range stays there";
}

TEST_F(AppHealthMonitorTest, UpdatesFromTwoThreadsAreNotLost) {
    AppHealthMonitor monitor(store, source);
    constexpr int kReports = 500;
    // Both threads run this on the same monitor, 500 deliveries of one payload each. A lost update
    // would leave the total under 1000.
    auto deliver = [&] {
        for (int i = 0; i < kReports; ++i) monitor.didReceive(std::vector<AppMetricPayload>(1));
    };
    std::thread metricsThread(deliver);
    deliver();
    metricsThread.join();
    EXPECT_EQ(monitor.snapshot().metricPayloadCount, 2 * kReports);
}

}  // namespace
}  // namespace tessaly
