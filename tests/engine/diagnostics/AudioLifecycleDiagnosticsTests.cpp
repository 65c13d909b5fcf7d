// The resource ledger, the "Resource begin"/"Resource end" lines, phases and waits, and the
// output disconnect silencer that uses them.

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "engine/bridge/OutputDisconnectSilencer.h"
#include "platform/audio/AudioStatusError.h"

#include "EngineWorld.h"

namespace tessaly::test {
namespace {

using Action = AudioResourceLedger::Action;
using Kind = AudioResourceLedger::Kind;
using Counts = AudioResourceLedger::Counts;

struct LedgerStep {
    Action action;
    Kind kind;
    std::int32_t status;
};

// A sequence of ledger entries and the counters expected for taps alone: acquired, released,
// failed releases and unmatched releases, in that order.
struct LedgerCase {
    const char* name;
    std::vector<LedgerStep> steps;
    Counts expectedTaps;
};

class LedgerTest : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(LedgerTest, CountsOnlyWhatReallyExists) {
    AudioResourceLedger ledger;
    for (const LedgerStep& step : GetParam().steps) ledger.record(step.action, step.kind, step.status);
    EXPECT_EQ(ledger.counts(Kind::tap), GetParam().expectedTaps);
}

// A failed release adds to its own counter but not to the released ones, so the tap still counts
// as outstanding: 1 acquired less 0 released. A release with nothing acquired is set apart as
// unmatched and not counted as released, which keeps the outstanding number from falling below
// zero.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LedgerTest,
    ::testing::Values(
        LedgerCase{"AcquiredThenReleased", {{Action::acquire, Kind::tap, 0}, {Action::release, Kind::tap, 0}}, {1, 1, 0, 0}},
        LedgerCase{"ReleaseOfNothingIsUnmatched", {{Action::release, Kind::tap, 0}}, {0, 0, 0, 1}},
        LedgerCase{"FailedReleaseStaysOutstanding", {{Action::acquire, Kind::tap, 0}, {Action::release, Kind::tap, -50}}, {1, 0, 1, 0}},
        LedgerCase{"FailedAcquisitionIsNotCounted", {{Action::acquire, Kind::tap, -50}}, {0, 0, 0, 0}},
        LedgerCase{"ObservationsAreNotCounted", {{Action::observe, Kind::tap, 0}, {Action::observe, Kind::tap, 7}}, {0, 0, 0, 0}},
        LedgerCase{"KindsAreIndependent",
                   {{Action::acquire, Kind::aggregate, 0}, {Action::acquire, Kind::tap, 0}, {Action::release, Kind::aggregate, 0}},
                   {1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks both directions, word to kind and back, since the words appear in the log lines. Matching
// is exact: a capital letter or an empty word gives no kind.
TEST(AudioResourceKind, RawValuesAreTheFiveLogWords) {
    for (const char* word : {"tap", "aggregate", "ioProc", "listener", "connection"}) {
        const std::optional<Kind> kind = resourceKindFromRawValue(word);
        ASSERT_TRUE(kind) << word;
        EXPECT_EQ(rawValue(*kind), word);
    }
    EXPECT_EQ(resourceKindFromRawValue("Tap"), std::nullopt);
    EXPECT_EQ(resourceKindFromRawValue(""), std::nullopt);
}

// The clock moves only when a test moves it, so the durations in the captured lines can be
// compared to the last digit.
class DiagnosticsTest : public ::testing::Test {
public:
    ManualClock clock;
    AudioLifecycleDiagnostics diagnostics{clock};
    LogCapture log;
};

TEST_F(DiagnosticsTest, CallWritesPairedLinesWithTheDurationAndTheKindsCounters) {
    AudioObjectID created = 0;
    // The ID is passed as a function because it is unknown until the call has run: it would give 0
    // before and gives 42 after.
    const AudioStatus status = diagnostics.call(Action::acquire, Kind::tap, "bridge", [&] { return created; }, [&] {
        clock.advance(std::chrono::milliseconds(250));
        created = 42;
        return status::ok;
    });
    // An observation is logged with its ID and status, but even a failing one leaves the counters
    // as they were.
    diagnostics.call(Action::observe, Kind::tap, "bridge-start", [] { return 42; }, [] { return AudioStatus{-50}; });

    EXPECT_EQ(status, status::ok);
    const std::vector<std::string> lines = log.messages("AudioResourceLifecycle");
    ASSERT_EQ(lines.size(), 4u);
    // The event ID differs from run to run, so it is cut out of the first line, 36 characters
    // after the 6 of "event=", and must then appear unchanged in the end line.
    const std::string event = lines[0].substr(lines[0].find("event=") + 6, 36);
    EXPECT_EQ(lines[0], "Resource begin event=" + event + " owner=bridge kind=tap action=acquire");
    EXPECT_EQ(lines[1], "Resource end event=" + event +
                            " owner=bridge kind=tap action=acquire id=42 status=0 seconds=0.250000 acquired=1 released=0 "
                            "outstanding=1 failedReleases=0 unmatchedReleases=0");
    EXPECT_NE(lines[2].find("event="), lines[0].find(event));  // every call has its own event
    EXPECT_NE(lines[3].find("action=observe id=42 status=-50 seconds=0.000000 acquired=1 released=0 outstanding=1"),
              std::string::npos);
}

TEST_F(DiagnosticsTest, WaitBracketsTheWaitWithTwoPhaseLinesOfOneOwner) {
    ManualExecutor resume;
    bool ranAtOnce = false;
    // With no operation to wait for, the continuation runs before the call returns and no phase
    // lines are written.
    diagnostics.wait(nullptr, "backend.replace", resume, [&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
    EXPECT_TRUE(log.messages().empty());

    auto operation = std::make_shared<PendingOperation>();
    bool resumed = false;
    diagnostics.wait(operation, "backend.replace", resume, [&] { resumed = true; });
    clock.advance(std::chrono::milliseconds(500));
    operation->finish();
    // The continuation is handed to the executor, so finishing the operation is not enough; it
    // runs when the executor is drained.
    resume.runAll();

    EXPECT_TRUE(resumed);
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    // The owner is the given name, a dot and a 36-character ID, which ties the two lines of one
    // wait together.
    const std::string owner = lines[0].substr(lines[0].find("owner=") + 6, std::string("backend.replace.").size() + 36);
    EXPECT_EQ(lines[0], "Lifecycle phase=operation-wait-start owner=" + owner + " count=1 seconds=0.000000");
    EXPECT_EQ(lines[1], "Lifecycle phase=operation-wait-end owner=" + owner + " count=0 seconds=0.500000");
}

// This silencer is given no queues, so it calls the audio layer directly and its effects can be
// checked as soon as start or stop returns.
class SilencerTest : public EngineWorldTest {
public:
    OutputDisconnectSilencer silencer{hardware, diagnostics};
};

TEST_F(SilencerTest, HoldsOneMutingTapOverEveryProcessWhileActive) {
    silencer.start();
    ASSERT_TRUE(silencer.isActive());
    const TapDescription tap = hardware.property<TapDescription>(silencer.tapID(), {selector::tapDescription}).value;
    EXPECT_TRUE(tap.exclusive);
    // An exclusive tap captures everything except its list, so an empty list covers every process.
    EXPECT_TRUE(tap.processes.empty());
    EXPECT_EQ(tap.name, "Tessaly Output Recovery");
    EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::muted);
    render(speakers, 1);
    EXPECT_EQ(hardware.speakerOutput(speakers).peak(), 0.0f);

    hardware.clearCallLog();
    // While active, a further start must not create a second tap; the stop below would then leave
    // one behind.
    silencer.start();
    EXPECT_TRUE(hardware.callLog().empty());

    silencer.stop();
    EXPECT_FALSE(silencer.isActive());
    EXPECT_EQ(outstanding(Kind::tap), 0);
    hardware.clearCallLog();
    silencer.stop();
    EXPECT_TRUE(hardware.callLog().empty());
    // Sound returns once the tap is gone, which shows that the silence above came from the tap.
    render(speakers, 1);
    EXPECT_GT(hardware.speakerOutput(speakers).peak(), 0.0f);
}

// On a queue of its own the silencer never calls the audio layer on the caller's thread: it is
// active from the moment it is asked, holds its tap once the answer is back, and a tap that comes
// after a stop, or after the silencer is gone, is let go on the queue. A refusal reaches the caller.
TEST_F(SilencerTest, OnAQueueTheTapIsMadeAndLetGoThereOnly) {
    ManualExecutor calls;
    // Checks that the step before it made no call on this thread, then runs both queues and
    // returns the tap held. Each use therefore needs the log cleared before its step, or older
    // calls would fail the check.
    auto made = [&](OutputDisconnectSilencer& queued) {
        EXPECT_TRUE(hardware.callLog().empty()) << "the caller's thread called the audio layer";
        // The sum runs both queues on each pass, where a logical "or" could skip the second. The
        // loop goes on until a pass finds nothing, because work on one queue may post work to the
        // other.
        while (calls.runAll() + mainThread.runAll() > 0) {
        }
        return queued.tapID();
    };
    {
        OutputDisconnectSilencer queued{hardware, diagnostics, &calls, &mainThread};
        hardware.clearCallLog();
        queued.start();
        EXPECT_TRUE(queued.isActive());
        // Active already, but without a tap: the creation is still waiting on the queue.
        EXPECT_EQ(queued.tapID(), 0u);
        EXPECT_NE(made(queued), 0u);
        EXPECT_EQ(outstanding(Kind::tap), 1);
        render(speakers, 1);
        EXPECT_EQ(hardware.speakerOutput(speakers).peak(), 0.0f);

        hardware.clearCallLog();
        queued.stop();
        EXPECT_FALSE(queued.isActive());
        EXPECT_EQ(made(queued), 0u);
        EXPECT_EQ(outstanding(Kind::tap), 0);

        hardware.clearCallLog();
        queued.start();
        queued.stop();  // while the tap is being made
        EXPECT_EQ(made(queued), 0u);
        EXPECT_EQ(outstanding(Kind::tap), 0);

        std::vector<std::string> refusals;
        hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::permissionDenied);
        hardware.clearCallLog();
        queued.start([&](const std::string& why) { refusals.push_back(why); });
        EXPECT_EQ(made(queued), 0u);
        // The silencer counted as active from the moment it was asked; the refusal has to take
        // that back.
        EXPECT_FALSE(queued.isActive());
        EXPECT_EQ(refusals.size(), 1u);

        hardware.clearCallLog();
        queued.start();  // answered after the silencer is gone
        // Makes the tap but leaves the answer waiting on the main thread when the silencer is
        // destroyed at the end of this block.
        calls.runAll();
    }
    EXPECT_EQ(outstanding(Kind::tap), 1);
    // The order matters: the answer must first find the silencer gone and post the release, which
    // the queue then carries out.
    mainThread.runAll();
    calls.runAll();
    EXPECT_EQ(outstanding(Kind::tap), 0);
    EXPECT_TRUE(holdsNoAudioObjects());
}

// Without a queue, a refusal is thrown to the caller of start instead of being passed to a
// handler.
TEST_F(SilencerTest, FailedStartLeavesNoTapAndLogsOneBeginAndOneEnd) {
    LogCapture log;
    hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::permissionDenied);
    try {
        silencer.start();
        FAIL() << "start succeeded";
    } catch (const AudioStatusError& error) {
        EXPECT_EQ(error.status(), status::permissionDenied);
    }

    EXPECT_FALSE(silencer.isActive());
    EXPECT_TRUE(holdsNoAudioObjects());
    EXPECT_EQ(diagnostics.counts(Kind::tap), Counts{});
    // Counted before the second start below, which would add lines of its own.
    EXPECT_EQ(log.count("Resource begin"), 1u);
    EXPECT_EQ(log.count("Resource end"), 1u);
    EXPECT_EQ(log.count("owner=silencer kind=tap action=acquire id=0 status=" + std::to_string(status::permissionDenied)), 1u);

    silencer.start();  // a later start tries again
    EXPECT_TRUE(silencer.isActive());
    silencer.stop();
}

}  // namespace
}  // namespace tessaly::test
