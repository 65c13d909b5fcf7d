// The Bluetooth refresh loop of the Devices tab and the quick panel's output list, on a manual
// clock.

#include "controller/bluetooth/BluetoothRefreshLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

class BluetoothTask : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::vector<double> starts;  // seconds since the test began
    std::function<void()> pending;
    BluetoothRefreshLoop loop{scheduler, [this](std::function<void()> done) {
                                  starts.push_back(seconds());
                                  pending = std::move(done);
                              }};
    MonotonicTime origin = scheduler.now();

    double seconds() const { return std::chrono::duration<double>(scheduler.now() - origin).count(); }
    void finish() {
        auto done = std::exchange(pending, nullptr);
        ASSERT_TRUE(done);
        done();
    }
};

TEST_F(BluetoothTask, RefreshesAtOnceThenTwoSecondsAfterEachRefreshHasFinished) {
    loop.start();
    loop.start();  // already running: no second refresh
    EXPECT_EQ(starts, (std::vector<double>{0}));
    scheduler.advance(500ms);
    finish();
    scheduler.advance(1999ms);
    EXPECT_EQ(starts.size(), 1u);
    scheduler.advance(1ms);
    EXPECT_EQ(starts, (std::vector<double>{0, 2.5}));
    // A slow refresh postpones the next one.
    scheduler.advance(5s);
    EXPECT_EQ(starts.size(), 2u);
    finish();
    scheduler.advance(2s);
    EXPECT_EQ(starts, (std::vector<double>{0, 2.5, 9.5}));
}

TEST_F(BluetoothTask, LeavingStopsItAndComingBackRefreshesAtOnce) {
    loop.start();
    finish();
    scheduler.advance(1s);
    loop.stop();
    scheduler.advance(10s);
    EXPECT_EQ(starts.size(), 1u);

    loop.start();
    EXPECT_EQ(starts, (std::vector<double>{0, 11}));
    // Leaving while a refresh is under way: its late completion starts nothing.
    loop.stop();
    finish();
    scheduler.advance(10s);
    EXPECT_EQ(starts.size(), 2u);
}

TEST_F(BluetoothTask, AGoneLoopLeavesNoTimerAndIgnoresALateCompletion) {
    std::optional<BluetoothRefreshLoop> gone;
    gone.emplace(scheduler, [this](std::function<void()> done) { pending = std::move(done); });
    gone->start();
    finish();  // now waiting two seconds
    gone.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the wait must end with its loop";

    gone.emplace(scheduler, [this](std::function<void()> done) { pending = std::move(done); });
    gone->start();
    gone.reset();
    finish();  // the refresh finishes after its loop is gone
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessaly
