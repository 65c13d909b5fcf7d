/*
 * Checks timers, coalesced requests, clocks and work queues, mostly on time moved by hand: a test
 * schedules callbacks on a ManualScheduler, moves it with advance, runNext or runDue, then
 * compares what the callbacks recorded. The callbacks write to locals by reference, so those
 * locals are declared before whatever runs them. The serial executor and Qt cases use a real
 * thread and a real event loop, so they wait through drain, destruction or processEvents before
 * reading results.
 */
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <optional>

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

TEST(ManualScheduler, FiresDueTimersInOrderAtTheirDueTime) {
    ManualScheduler scheduler;
    const auto start = scheduler.now();
    std::vector<std::pair<std::string, Duration>> fired;
    auto record = [&](std::string name) {
        // The name is captured by value because the callback outlives this call's parameter. The
        // time is read inside the callback, so "a" records 10 ms only if the clock stands at its
        // due time, not already at the 30 ms that advance was asked for.
        return [&, name] { fired.emplace_back(name, scheduler.now() - start); };
    };

    scheduler.after(30ms, record("c"));
    scheduler.after(10ms, record("a"));
    scheduler.after(10ms, record("b"));  // same due time: scheduling order
    auto cancelled = scheduler.after(20ms, record("never"));
    cancelled.cancel();
    scheduler.after(50ms, record("later"));

    scheduler.advance(30ms);

    std::vector<std::pair<std::string, Duration>> expected{{"a", 10ms}, {"b", 10ms}, {"c", 30ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(scheduler.now() - start, 30ms);
    // Only the 50 ms timer is left; the cancelled one must not count as pending.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(ManualScheduler, RepeatingTimersAndTimersScheduledFromCallbacks) {
    ManualScheduler scheduler;
    int ticks = 0;
    std::vector<Duration> chained;
    const auto start = scheduler.now();
    TimerHandle repeating = scheduler.every(250ms, [&] { ++ticks; });
    scheduler.after(100ms, [&] {
        chained.push_back(scheduler.now() - start);
        // Due at 100 + 100 = 200 ms, inside the same one-second advance, so advance has to pick up
        // timers added while it runs.
        scheduler.after(100ms, [&] { chained.push_back(scheduler.now() - start); });
    });

    scheduler.advance(1s);
    // 1000 / 250 = 4: the tick due exactly at the end of the advance counts.
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(chained, (std::vector<Duration>{100ms, 200ms}));

    repeating.cancel();
    scheduler.advance(1s);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(repeating.isActive());
}

TEST(ManualScheduler, RunNextJumpsToTheNextTimer) {
    ManualScheduler scheduler;
    bool fired = false;
    scheduler.after(5s, [&] { fired = true; });
    const auto start = scheduler.now();
    EXPECT_TRUE(scheduler.runNext());
    EXPECT_TRUE(fired);
    EXPECT_EQ(scheduler.now() - start, 5s);
    EXPECT_FALSE(scheduler.runNext());
}

TEST(CoalescedAction, RunsOncePerTurnAgainWhenAskedFromItsRunAndNeverAfterItIsGone) {
    ManualScheduler scheduler;
    int runs = 0;
    std::optional<CoalescedAction> action;
    action.emplace(scheduler, [&] {
        // Only the first run asks again, which keeps the chain finite.
        if (++runs == 1) action->request();  // a change announced while announcing
    });
    action->request();
    action->request();
    EXPECT_EQ(runs, 0) << "not on the turn that asked";
    scheduler.runDue();
    // One runDue gives both runs: the two requests above merge into the first, and the request
    // made during it causes the second.
    EXPECT_EQ(runs, 2);
    action->request();
    action.reset();
    scheduler.runDue();
    EXPECT_EQ(runs, 2);
}

// An owner that captures itself in its timer's callback, as the app's objects do.
struct TimerOwner {
    // The callback uses fired, which is bound after timer because members initialise in
    // declaration order. That works as the callback first runs when the test advances the
    // scheduler.
    explicit TimerOwner(Scheduler& scheduler, int& fired)
        : timer(scheduler.every(1s, [this] { ++this->fired; })), fired(fired) {}
    OwnedTimer timer;
    int& fired;
};

TEST(OwnedTimer, DestroyingOrReplacingTheOwnerCancelsAndAMoveKeepsTheTimer) {
    ManualScheduler scheduler;
    int fired = 0;
    {
        TimerOwner owner(scheduler, fired);
        scheduler.advance(2s);
        EXPECT_EQ(fired, 2);
    }
    scheduler.advance(5s);
    EXPECT_EQ(fired, 2) << "the callback must not reach a destroyed owner";
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    int first = 0;
    int second = 0;
    OwnedTimer timer = scheduler.after(1s, [&] { ++first; });
    timer = scheduler.after(1s, [&] { ++second; });  // replaces: the first never fires
    OwnedTimer moved = std::move(timer);
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(moved.isActive());
    { OwnedTimer emptied = std::move(timer); }  // destroying a moved-from handle cancels nothing
    scheduler.advance(1s);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(moved.isActive()) << "a one-shot that fired is no longer active";

    // Cleared from its own callback, as owners do when a one-shot fires.
    OwnedTimer self;
    int runs = 0;
    self = scheduler.after(1s, [&] {
        ++runs;
        // Replaces the handle while the callback it belongs to is still running, so cancelling
        // must cope with a timer in the middle of firing.
        self = OwnedTimer();
    });
    scheduler.advance(3s);
    EXPECT_EQ(runs, 1);
}

TEST(ManualClock, WallTimeMovesWithMonotonicTime) {
    ManualClock clock;
    auto wall = clock.wallNow();
    clock.advance(1500ms);
    EXPECT_EQ(clock.wallNow() - wall, 1500ms);
}

TEST(SerialExecutor, RunsWorkInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::thread::id workerThread;
    {
        SerialExecutor executor("local.tessaly.test");
        for (int i = 0; i < 100; ++i) {
            executor.post([&, i] {
                order.push_back(i);
                workerThread = std::this_thread::get_id();
            });
        }
        // The worker writes order without a lock, so this thread may read it only once drain has
        // waited for the posted work.
        executor.drain();
        EXPECT_EQ(order.size(), 100u);
        // Values 100 to 149 continue the first batch, so a single loop can check order[i] == i
        // over both.
        for (int i = 0; i < 50; ++i) executor.post([&, i] { order.push_back(100 + i); });
    }  // the destructor finishes what was posted
    ASSERT_EQ(order.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(QtDelivery, ZeroDelayTimerAndContextPostRunOnTheEventLoop) {
    const SystemClock clock;
    QtScheduler scheduler(clock);
    // Each callback adds a different amount, so a wrong total tells which one ran: the two that
    // should run give 1 + 1 = 2.
    int fired = 0;
    scheduler.after(0ms, [&] { ++fired; });
    auto cancelled = scheduler.after(0ms, [&] { fired += 100; });
    cancelled.cancel();
    { OwnedTimer dropped = scheduler.after(0ms, [&] { fired += 10000; }); }

    auto* context = new QObject;
    postToContext(context, [&] { ++fired; });
    auto* doomed = new QObject;
    postToContext(doomed, [&] { fired += 1000; });
    delete doomed;  // destroying the receiver cancels delivery

    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(fired, 2);
    // Deleted only after the events were processed, since deleting it earlier would cancel its
    // delivery as it does for doomed.
    delete context;
}

}  // namespace
