// Racing terminal audio work against a deadline, and carrying the race off the main thread.

#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace Deadline = TerminalAudioDeadline;

// The operation's own behaviour, as seen from the race.
enum class Ending { finishesAt500ms, finishesAt2s, throwsAt500ms, callerCancelsAt500ms };

// One ending raced against the 1 s limit, with the result the race must report. An absent
// expectedValue separates two kinds of error: cancellation if expectCancellation is set, otherwise
// the operation's own std::runtime_error.
struct RaceCase {
    const char* name;
    Ending ending;
    std::optional<bool> expectedValue;  // absent: an error
    bool expectCancellation;
    bool timedOutInside;  // what the operation sees when it ends
};

class RaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RaceTest, TheFirstOfEndErrorTimerAndCancelDecides) {
    const RaceCase& c = GetParam();
    ManualScheduler scheduler;
    std::optional<Outcome<bool>> outcome;
    int completions = 0;
    std::optional<bool> sawTimeout;
    std::shared_ptr<Deadline::Race> race;
    // The race is assigned only after run returns, so the scheduled callback captures it by
    // reference and finds it filled in when advance runs later.
    race = Deadline::run(
        scheduler, 1s,
        [&](Deadline::Done done) {
            // The callback fires from scheduler.advance, after the operation has returned and its
            // binding has ended. It therefore carries the race along by value and binds it again
            // before asking didTimeOut.
            const auto bound = Deadline::current();
            // The limit is 1 s, so 500 ms ends ahead of the timer and 2 s ends after it has
            // already decided.
            const Duration after = c.ending == Ending::finishesAt2s ? Duration(2s) : Duration(500ms);
            scheduler.after(after, [&c, &sawTimeout, &race, bound, done] {
                Deadline::Binding binding(bound);
                sawTimeout = Deadline::didTimeOut();
                if (c.ending == Ending::throwsAt500ms) return done(std::make_exception_ptr(std::runtime_error("device")));
                // Returning without calling done means the completion can come only from the
                // cancel itself.
                if (c.ending == Ending::callerCancelsAt500ms) return race->cancel();
                done(nullptr);
            });
        },
        [&](Outcome<bool> result) {
            outcome = result;
            ++completions;
        });
    EXPECT_FALSE(Deadline::didTimeOut());  // outside the operation
    // Three seconds passes both the 1 s limit and the 2 s ending, so a late done would show up as
    // a second completion.
    scheduler.advance(3s);

    ASSERT_TRUE(outcome);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // the timer is gone once decided
    // Comparing the optional with a plain bool also fails when it is empty, which proves that the
    // callback ran.
    EXPECT_EQ(sawTimeout, c.timedOutInside);
    if (c.expectedValue) {
        ASSERT_TRUE(outcome->ok());
        EXPECT_EQ(outcome->value(), *c.expectedValue);
    } else if (c.expectCancellation) {
        EXPECT_THROW(outcome->value(), TerminalAudioCancelled);
    } else {
        EXPECT_THROW(outcome->value(), std::runtime_error);
    }
    // A race counts as cancelled after every ending but success: expectedValue true gives false
    // here, while false (timed out) and absent (thrown or cancelled) both give true.
    EXPECT_EQ(race->isCancelled(), !(c.expectedValue && *c.expectedValue));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RaceTest,
    ::testing::Values(RaceCase{"FinishesInTime", Ending::finishesAt500ms, true, false, false},
                      RaceCase{"TakesTooLong", Ending::finishesAt2s, false, false, true},
                      RaceCase{"Throws", Ending::throwsAt500ms, std::nullopt, false, false},
                      RaceCase{"CallerCancels", Ending::callerCancelsAt500ms, std::nullopt, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An operation that hangs drops its completion; a caller that keeps no race still gets its
// answer at the limit, and nothing of the race outlives it.
TEST(RaceTest, AnOperationThatDropsItsCompletionStillTimesOut) {
    ManualScheduler scheduler;
    std::optional<Outcome<bool>> outcome;
    // The returned shared pointer is a temporary that dies with this statement. That the weak
    // pointer is still valid afterwards shows the pending race is kept alive without the caller.
    std::weak_ptr<Deadline::Race> weak =
        Deadline::run(scheduler, 1s, [](Deadline::Done) {}, [&](Outcome<bool> result) { outcome = result; });
    EXPECT_FALSE(weak.expired());
    scheduler.advance(1s);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->ok());
    EXPECT_FALSE(outcome->value());
    EXPECT_TRUE(weak.expired());
}

// cancelDuring is set only together with underRace, because the work then calls cancel on the
// race, which is null without it.
struct OffMainCase {
    const char* name;
    bool underRace;
    bool timeOutBefore;
    bool cancelDuring;
    bool expectRuns;
    bool expectValue;
};

class OffMainTest : public ::testing::TestWithParam<OffMainCase> {};

TEST_P(OffMainTest, CarriesTheCallersRaceAndChecksItAroundTheWork) {
    const OffMainCase& c = GetParam();
    ManualScheduler scheduler;
    ManualExecutor worker;
    ManualExecutor caller;
    std::shared_ptr<Deadline::Race> race;
    // The operation drops its completion, so the race stays open until the timer or a cancel
    // decides it. Without a deadline the pointer stays null.
    if (c.underRace) race = Deadline::run(scheduler, 1s, [](Deadline::Done) {}, [](Outcome<bool>) {});
    if (c.timeOutBefore) scheduler.advance(1s);

    bool ran = false;
    std::shared_ptr<Deadline::Race> seen;
    std::optional<Outcome<int>> result;
    // Worker and caller are separate manual executors, so the test can stop between the work and
    // the handover and see that no result has arrived yet.
    Deadline::offMain<int>(
        race, worker, caller,
        [&] {
            ran = true;
            seen = Deadline::current();
            if (c.cancelDuring) race->cancel();
            return 7;
        },
        [&](Outcome<int> outcome) { result = outcome; });
    worker.runAll();
    EXPECT_FALSE(result) << "the result is handed over on the caller's executor";
    caller.runAll();

    EXPECT_EQ(ran, c.expectRuns);
    if (ran) {
        // With no deadline both sides are null, so this also checks that the work sees no race
        // when its caller has none.
        EXPECT_EQ(seen, race);
    }
    ASSERT_TRUE(result);
    if (c.expectValue) {
        EXPECT_EQ(result->value(), 7);
    } else {
        // The work returned 7 in the row cancelled midway, so the race has to be checked again
        // after the work and the value thrown away.
        EXPECT_THROW(result->value(), TerminalAudioCancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(Races, OffMainTest,
                         ::testing::Values(OffMainCase{"NoDeadline", false, false, false, true, true},
                                           OffMainCase{"WithinDeadline", true, false, false, true, true},
                                           OffMainCase{"DeadlinePassed", true, true, false, false, false},
                                           OffMainCase{"CancelledDuringTheWork", true, false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
