// Bridge switching: validation of the captured processes, the order of a handover, and the
// retirement queue.

#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "engine/bridge/ProcessTapValidatedHandoff.h"
#include "platform/audio/AudioStatusError.h"

#include "EngineWorld.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <thread>

namespace tessaly::test {
namespace {

using Configurations = std::vector<ApplicationTapConfiguration>;

// One row scripts what the per-process status check reports and what should then reach the build
// step. For a row that expects a failure the two expected lists stay empty and go unread, because
// the test leaves through its catch branch.
struct ValidationCase {
    const char* name;
    std::map<AudioObjectID, AudioStatus> statuses;  // absent objects read fine
    Configurations expectedApplications;
    std::vector<AudioObjectID> expectedBypass;
    AudioStatus expectedFailure;  // 0: no failure
};

// Runs the hand-over helper with plain lambdas, so neither a simulated sound system nor a real
// bridge is needed.
class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// Both lists are validated: the captured processes 1, 2 and 3 and the bypassed ones 4 and 5. In
// the VanishedDropped row 2, 3 and 4 report badObject, so application a keeps {1}, b keeps an
// empty list and the bypass shrinks to {5}.
TEST_P(ValidationTest, DropsVanishedProcessesAndFailsOnAnyOtherStatus) {
    const ValidationCase& c = GetParam();
    const Configurations applications{EngineWorldTest::tap("a", {1, 2}), EngineWorldTest::tap("b", {3})};
    // Stays empty until the build step is called, which tells "nothing was built" apart from
    // "built with empty lists".
    std::optional<std::pair<Configurations, std::vector<AudioObjectID>>> handed;
    auto validate = [&](AudioObjectID object) {
        const auto found = c.statuses.find(object);
        return found == c.statuses.end() ? status::ok : found->second;
    };
    auto replace = [&](const Configurations& kept, const std::vector<AudioObjectID>& bypassed) {
        handed.emplace(kept, bypassed);
        // A null bridge is enough here, since only the arguments passed to the build step are
        // checked.
        return std::shared_ptr<ProcessTapAudioBridge>();
    };
    try {
        ProcessTapValidatedHandoff::perform(applications, {4, 5}, validate, replace);
        // Reaching this line means no exception came, so a row that expects a failure has to fail
        // here. The reverse is caught below: an error thrown in a row that expects 0 does not
        // match its status.
        ASSERT_EQ(c.expectedFailure, 0);
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->first, c.expectedApplications);
        EXPECT_EQ(handed->second, c.expectedBypass);
    } catch (const AudioStatusError& error) {
        EXPECT_EQ(error.status(), c.expectedFailure);
        EXPECT_FALSE(handed) << "nothing is built after a failed validation";
    }
}

// The row names become part of the test names, and GoogleTest accepts only letters, digits and
// underscores there, so they are written without spaces.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ValidationTest,
    ::testing::Values(
        ValidationCase{"AllPresent", {}, {EngineWorldTest::tap("a", {1, 2}), EngineWorldTest::tap("b", {3})}, {4, 5}, 0},
        // An application whose processes all vanished keeps a tap naming it, without processes.
        ValidationCase{"VanishedDropped",
                       {{2, status::badObject}, {3, status::badObject}, {4, status::badObject}},
                       {EngineWorldTest::tap("a", {1}), EngineWorldTest::tap("b", {})},
                       {5},
                       0},
        ValidationCase{"OtherStatusFails", {{3, status::illegalOperation}}, {}, {}, status::illegalOperation}),
    [](const auto& info) { return std::string(info.param.name); });

// Scripts the result of each attempt to build a bridge, to show which errors earn a second attempt
// and that there is no third.
struct RetryCase {
    const char* name;
    // Indexed by attempt number, so a row needs an entry for each attempt it expects, including
    // the successful one.
    std::vector<std::optional<ProcessTapBridgeError>> failures;  // per attempt; absent = success
    int expectedAttempts;
    bool expectedSuccess;
};

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, RetriesOnceWhenAProcessVanishedDuringTapCreation) {
    const RetryCase& c = GetParam();
    int attempts = 0;
    int validations = 0;
    auto validate = [&](AudioObjectID) {
        ++validations;
        return status::ok;
    };
    auto replace = [&](const Configurations&, const std::vector<AudioObjectID>&) {
        // The counter moves on before the throw, so a failed attempt is counted too.
        const std::optional<ProcessTapBridgeError>& failure = c.failures[static_cast<std::size_t>(attempts++)];
        if (failure) throw *failure;
        return std::shared_ptr<ProcessTapAudioBridge>();
    };
    bool succeeded = true;
    try {
        // With a single process and an empty bypass list, one validation pass makes exactly one
        // call to validate. That is why the number of validations can be compared directly with
        // the number of attempts.
        ProcessTapValidatedHandoff::perform({EngineWorldTest::tap("a", {1})}, {}, validate, replace);
    } catch (const ProcessTapBridgeError&) {
        // Only the bridge error is caught. It has to come out of the helper unchanged once no
        // further attempt is made.
        succeeded = false;
    }
    EXPECT_EQ(attempts, c.expectedAttempts);
    EXPECT_EQ(validations, c.expectedAttempts);  // every attempt validates from scratch
    EXPECT_EQ(succeeded, c.expectedSuccess);
}

// A retry takes both conditions together: the error comes from creating a process tap, and its
// status is badObject. The last two rows each break one of them and stop after one attempt.
// VanishedOnce throws on attempt 0 and returns on attempt 1, giving two attempts and success;
// VanishedTwice lets the second error through.
INSTANTIATE_TEST_SUITE_P(
    Attempts, RetryTest,
    ::testing::Values(
        RetryCase{"VanishedOnce", {ProcessTapBridgeError::processTapCreation(status::badObject), std::nullopt}, 2, true},
        RetryCase{"VanishedTwice",
                  {ProcessTapBridgeError::processTapCreation(status::badObject),
                   ProcessTapBridgeError::processTapCreation(status::badObject)},
                  2,
                  false},
        RetryCase{"TapRefusedOtherwise", {ProcessTapBridgeError::processTapCreation(status::illegalOperation)}, 1, false},
        RetryCase{"OtherErrorOfAVanishedObject",
                  {ProcessTapBridgeError::coreAudio(bridgeOperation::createAggregate, status::badObject)},
                  1,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Drives the lifecycle directly, without the backend, and reads the order of its platform calls
// from the simulated hardware's log.
class ProcessTapBridgeLifecycleTest : public EngineWorldTest {
public:
    // Declared before the lifecycle because members are initialised in declaration order and the
    // lifecycle's initialiser uses it.
    RestartPlaybackSession::State sessions;
    ProcessTapBridgeLifecycle lifecycle{environment, lifecycleQueue, sessions};

    // Fills in only the output and the applications. Tests that need a fade, a bypass list or a
    // deferred mute set them on the returned request.
    ProcessTapBridgeRequest requestOn(AudioObjectID output, Configurations applications) const {
        ProcessTapBridgeRequest request;
        request.outputDeviceID = output;
        request.applications = std::move(applications);
        return request;
    }

    // The loudest sample the speakers play over a few cycles, once a change has settled.
    float loudestOnSpeakers() {
        // These two cycles are rendered and thrown away, and the next four are measured, so each
        // call moves the speakers on by six cycles.
        render(speakers, 2);
        const std::vector<float> played = render(speakers, 4);
        float loudest = 0;
        for (float sample : played) loudest = std::max(loudest, std::fabs(sample));
        return loudest;
    }

    // Index in the call log of the first call of `call` on `object` (-1 when none).
    long indexOf(AudioCall call, AudioObjectID object) const {
        const std::vector<AudioCallRecord> log = hardware.callLog();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].call == call && log[i].object == object) return static_cast<long>(i);
        }
        return -1;
    }
};

TEST_F(ProcessTapBridgeLifecycleTest, SwitchPreparesTheNewBridgeBeforeSuspendingTheOldAndStopsTheOldLast) {
    // Both requests name the same output, and the test needs two separate aggregates to compare,
    // so the second change has to be a hand-over and not an update of the running bridge.
    handOverEverySwitch();
    const ProcessTapBridgeOperationResult first = lifecycle.replace(requestOn(speakers, {tap("test.alto", {alto})}));
    ASSERT_TRUE(first.succeeded());
    const AudioObjectID oldDevice = first.bridge->aggregateDeviceID();
    // indexOf returns the first match, so the calls that built the first bridge must be gone
    // before the switch under test.
    hardware.clearCallLog();
    LogCapture log;

    const ProcessTapBridgeOperationResult second =
        lifecycle.replace(requestOn(speakers, {tap("test.alto", {alto}), tap("test.bass", {bass})}));

    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(lifecycle.activeBridge(), second.bridge);
    const AudioObjectID newDevice = second.bridge->aggregateDeviceID();
    // The four positions give the order of a hand-over: the new callback is created while the old
    // device still runs, the old device stops, the new one starts, and only then is the old
    // aggregate destroyed. The output is therefore without a running device only between that stop
    // and that start.
    const long callbackCreated = indexOf(AudioCall::createIOProc, newDevice);
    const long oldSuspended = indexOf(AudioCall::stopDevice, oldDevice);
    const long newStarted = indexOf(AudioCall::startDevice, newDevice);
    const long oldReleased = indexOf(AudioCall::destroyAggregateDevice, oldDevice);
    EXPECT_LT(callbackCreated, oldSuspended);
    EXPECT_LT(oldSuspended, newStarted);
    EXPECT_LT(newStarted, oldReleased);
    EXPECT_FALSE(first.bridge->isRunning());
    // The first number counts taps: one for all other applications plus one each for alto and
    // bass. Had the old bridge's two taps survived, it would be five.
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{3, 1, 1, 1, 0}));

    const std::vector<std::string> lines = log.messages("ProcessTapHandoff");
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 tests for a prefix, so the measured seconds that follow are left out
    // of the comparison.
    EXPECT_EQ(lines[0].rfind("Tap discovery seconds=", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Tap prepared elapsedSeconds=", 0), 0u);
    EXPECT_EQ(lines[2], "Tap startup fade before start: remainingSeconds=0.000000 replacing=true restart=false");
    EXPECT_EQ(lines[3], "Protected tap handoff completed output=" + std::to_string(speakers) + " applications=2");
}

// A vanished process is left out; its application keeps a tap that names it, for its next one.
TEST_F(ProcessTapBridgeLifecycleTest, VanishedProcessesAreLeftOutButStillCountedInTheLog) {
    // The process goes away before the request is made, so the request still names an object that
    // no longer exists.
    ASSERT_EQ(hardware.removeProcess(bass), status::ok);
    LogCapture log;
    const ProcessTapBridgeOperationResult result =
        lifecycle.replace(requestOn(speakers, {tap("test.alto", {alto}), tap("test.bass", {bass})}));
    ASSERT_TRUE(result.succeeded());
    ASSERT_EQ(result.bridge->configurations().size(), 2u);
    EXPECT_EQ(result.bridge->configurations()[0].processObjectIDs, std::vector<std::uint32_t>{alto});
    EXPECT_EQ(result.bridge->configurations()[1].bundleID, "test.bass");
    EXPECT_TRUE(result.bridge->configurations()[1].processObjectIDs.empty());
    // The last description belongs to the last application. With no process left to list, the
    // bundle ID is what ties this tap to bass.
    EXPECT_EQ(result.bridge->tapDescriptions().back().bundleIDs, std::vector<std::string>{"test.bass"});
    EXPECT_TRUE(log.contains("applications=2"));
}

TEST_F(ProcessTapBridgeLifecycleTest, BypassListIsAscendingWithoutRepeatsAndKeepsTheRestartServiceOut) {
    HandoffClockFile restart(clock);
    // Makes chime the process of the restart service, so it has to join the bypass list although
    // the request does not name it.
    sessions.store(std::make_shared<RestartPlaybackSession>("token", QuitAudioSnapshot{}, restart.handoff, chime));
    ProcessTapBridgeRequest request = requestOn(speakers, {});
    // Out of order and with bass twice: {bass, alto, bass} plus the service's chime must come out
    // as {alto, bass, chime}.
    request.bypassedProcessObjectIDs = {bass, alto, bass};

    const ProcessTapBridgeOperationResult result = lifecycle.replace(request);

    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.bridge->bypassedProcessObjectIDs(), (std::vector<AudioObjectID>{alto, bass, chime}));
    // The first description is the tap for all other applications, and its processes are the ones
    // it leaves out: the engine's own process in front, then the bypass list.
    EXPECT_EQ(result.bridge->tapDescriptions()[0].processes, (std::vector<AudioObjectID>{own, alto, bass, chime}));
    // During a restart the new bridge follows the clock the quit-transition service follows.
    EXPECT_TRUE(result.bridge->isRestarting());
    EXPECT_EQ(result.bridge->mixer().withState([](MixerState& s) { return s.quitHandoff; }), restart.handoff);
}

TEST_F(ProcessTapBridgeLifecycleTest, OnlyTheFirstBridgeDefersItsInitialMute) {
    handOverEverySwitch();
    ProcessTapBridgeRequest request = requestOn(speakers, {tap("test.alto", {alto})});
    request.deferInitialMute = true;
    EXPECT_TRUE(lifecycle.replace(request).bridge->defersInitialMute());
    // The same request still asks for the deferral, but a bridge is already active by now, so the
    // new one must not defer.
    EXPECT_FALSE(lifecycle.replace(request).bridge->defersInitialMute());
}

TEST_F(ProcessTapBridgeLifecycleTest, StartUpFadeContinuesOnTheNewBridge) {
    handOverEverySwitch();
    ProcessTapBridgeRequest request = requestOn(speakers, {tap("test.alto", {alto})});
    request.mixer.fadeInDuration = 0.8;
    const ProcessTapBridgeOperationResult first = lifecycle.replace(request);
    // At 512 frames a cycle, 25 cycles use up 12800 frames of the fade, which leaves 25600 frames
    // or about 0.533 seconds.
    render(speakers, 25);  // 12800 of 38400 frames
    const double remaining = first.bridge->remainingStartupFadeSeconds();
    ASSERT_GT(remaining, 0.5);

    LogCapture log;
    const ProcessTapBridgeOperationResult second = lifecycle.replace(request);
    // The tolerance is one frame. A fade started over would report 0.8 seconds, and a dropped one
    // 0.
    EXPECT_NEAR(second.bridge->remainingStartupFadeSeconds(), remaining, 1.0 / rate);
    EXPECT_TRUE(log.contains("remainingSeconds=" + std::to_string(second.bridge->remainingStartupFadeSeconds())));
}

// An application joining or leaving on the same output is taken into the running bridge, or let
// go from it: its aggregate gets the new tap list, the other-applications tap leaves out exactly
// the captured applications, and nothing of the bridge is rebuilt. A device switch, a tap list
// the layer refuses, or a bridge in its first second or not seen rendering hands over to a new
// bridge with nothing left behind.
TEST_F(ProcessTapBridgeLifecycleTest, ApplicationsJoinAndLeaveTheRunningBridgeOnTheSameOutput) {
    // Alto and bass are silenced by their gains once captured; chime (0.1) always plays through
    // the other-applications tap, bass (0.4) too while it is not captured.
    constexpr float chimeAlone = 0.11f;
    struct Case {
        const char* what;
        Configurations before;
        AudioObjectID output;
        Configurations after;
        std::optional<AudioCallFilter> refused;
        bool inPlace;
        bool louderThanChime;  // an uncaptured application plays beside it
        // The bridge's age when the second request comes. One second is enough for a change in
        // place; the row with 900 ms must hand over.
        Duration playedFor = std::chrono::seconds(1);
        // When false, no cycle is rendered between the two requests, so the bridge is old enough
        // but has not been seen rendering.
        bool rendered = true;
    };
    const Case cases[] = {
        {"bass joins", {tap("test.alto", {alto}, 0)}, speakers, {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)},
         std::nullopt, true, false},
        {"bass leaves", {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)}, speakers, {tap("test.alto", {alto}, 0)},
         std::nullopt, true, true},
        {"alto leaves as bass joins", {tap("test.alto", {alto}, 0)}, speakers, {tap("test.bass", {bass}, 0)},
         std::nullopt, true, true},
        {"the tap list is refused", {tap("test.alto", {alto}, 0)}, speakers,
         {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)},
         AudioCallFilter{AudioCall::setPropertyData, 0, selector::aggregateTapList}, false, false},
        {"another output", {tap("test.alto", {alto}, 0)}, headphones, {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)},
         std::nullopt, false, false},
        {"bass joins in the bridge's first second", {tap("test.alto", {alto}, 0)}, speakers,
         {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)}, std::nullopt, false, false, std::chrono::milliseconds(900)},
        {"bass joins a bridge not seen rendering", {tap("test.alto", {alto}, 0)}, speakers,
         {tap("test.alto", {alto}, 0), tap("test.bass", {bass}, 0)}, std::nullopt, false, false, std::chrono::seconds(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartPlaybackSession::State caseSessions;
        // Each row gets its own lifecycle, so its first request always builds a bridge instead of
        // changing one left by the row before.
        auto caseLifecycle = std::make_unique<ProcessTapBridgeLifecycle>(environment, lifecycleQueue, caseSessions);
        const ProcessTapBridgeOperationResult first = caseLifecycle->replace(requestOn(speakers, c.before));
        ASSERT_TRUE(first.succeeded());
        clock.advance(c.playedFor);
        const float before = c.rendered ? loudestOnSpeakers() : 0;
        hardware.clearCallLog();
        // Armed only after the first bridge is up, so the single refusal hits the second request.
        // That request must still succeed, through a new bridge.
        if (c.refused) hardware.failNextCalls(*c.refused, 1, status::notReady);
        LogCapture log;

        const ProcessTapBridgeOperationResult second = caseLifecycle->replace(requestOn(c.output, c.after));

        ASSERT_TRUE(second.succeeded());
        EXPECT_EQ(second.bridge == first.bridge, c.inPlace);
        EXPECT_EQ(hardware.calls(AudioCall::createAggregateDevice).empty(), c.inPlace);
        // The message belongs to an in-place change that was tried and refused. The rows with
        // another output, a young bridge or one not seen rendering also hand over, but without it.
        EXPECT_EQ(log.contains("handing over to a new bridge"), c.refused.has_value());
        EXPECT_EQ(second.bridge->configurations(), c.after);
        EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{1 + c.after.size(), 1, 1, 1, 0})) << "nothing left behind";
        const AudioObjectID aggregate = second.bridge->aggregateDeviceID();
        // Read back from the simulated hardware, so the bridge's own list of taps has to agree
        // with what the aggregate really holds, in the same order.
        EXPECT_EQ(hardware.property<AudioObjectList>(aggregate, {selector::aggregateTapList}).value, second.bridge->tapIDs());
        std::vector<AudioObjectID> excluded{own};
        // Each application in the table has exactly one process, so the front entry stands for the
        // whole application.
        for (const ApplicationTapConfiguration& application : c.after) excluded.push_back(application.processObjectIDs.front());
        std::sort(excluded.begin(), excluded.end());
        std::vector<AudioObjectID> globalExcludes =
            hardware.property<TapDescription>(second.bridge->tapIDs().front(), {selector::tapDescription}).value.processes;
        // Both lists are sorted because only membership matters: a list changed in place may have
        // another order than a freshly built one.
        std::sort(globalExcludes.begin(), globalExcludes.end());
        EXPECT_EQ(globalExcludes, excluded);
        // Chime alone peaks at 0.1, below the 0.11 limit, while an uncaptured application such as
        // bass at 0.4 goes well past it. After the move to the headphones the speakers say nothing
        // about the new mix, so that row is not measured.
        if (c.output == speakers) {
            // Each input mixed as its own application: neither doubled nor lost, nor another's gain.
            EXPECT_EQ(loudestOnSpeakers() > chimeAlone, c.louderThanChime) << "before the change: " << before;
        }
        // Leaves the hardware without audio objects, so the counts of the next row start from
        // nothing.
        caseLifecycle->stop();
        EXPECT_TRUE(holdsNoAudioObjects());
    }
}

// A program that quits and starts again is the same application with another process: the
// running bridge takes it in place, its old process no longer left out of the other-applications
// tap (a list naming a process that is gone is refused, and a hand-over to a new bridge followed).
TEST_F(ProcessTapBridgeLifecycleTest, AnApplicationStartedAgainStaysInTheRunningBridge) {
    const ProcessTapBridgeOperationResult first = lifecycle.replace(requestOn(speakers, {tap("test.alto", {alto}, 0)}));
    ASSERT_TRUE(first.succeeded());
    clock.advance(std::chrono::seconds(1));
    // Called for its rendering alone. Together with the second that has passed, it meets the
    // conditions for a change in place.
    loudestOnSpeakers();
    ASSERT_EQ(hardware.removeProcess(alto), status::ok);
    // The new process has the same bundle ID but another object ID, and alto now names nothing.
    const AudioObjectID again = hardware.addProcess(processDefinition("test.alto")).value;
    LogCapture log;

    const ProcessTapBridgeOperationResult second = lifecycle.replace(requestOn(speakers, {tap("test.alto", {again}, 0)}));

    ASSERT_TRUE(second.succeeded());
    EXPECT_EQ(second.bridge, first.bridge);
    EXPECT_FALSE(log.contains("handing over to a new bridge"));
    std::vector<AudioObjectID> globalExcludes =
        hardware.property<TapDescription>(second.bridge->tapIDs().front(), {selector::tapDescription}).value.processes;
    std::sort(globalExcludes.begin(), globalExcludes.end());
    // The old ID must be gone from the list and the new one in it; keeping both would be as wrong
    // as keeping only the old one.
    std::vector<AudioObjectID> excluded{own, again};
    std::sort(excluded.begin(), excluded.end());
    EXPECT_EQ(globalExcludes, excluded);
}

TEST(ProcessTapRetirementQueue, DrainWaitsForQueuedCleanupBetweenTwoPhaseLines) {
    ManualClock clock;
    AudioLifecycleDiagnostics diagnostics(clock);
    SerialExecutor worker(identity::processTapRetirementQueue);
    ProcessTapRetirementQueue queue(worker, diagnostics);
    LogCapture log;
    // With nothing queued, drain returns at once and logs neither phase line.
    queue.drain();
    EXPECT_TRUE(log.messages().empty());

    // Holds the queued cleanup open until the test lets it go, so the drain surely starts while
    // one cleanup is still pending.
    std::promise<void> release;
    // A shared future can be copied, which keeps the lambda that captures it copyable as well; a
    // plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    bool cleaned = false;
    queue.enqueue([released, &cleaned] {
        released.wait();
        cleaned = true;
    });
    // drain blocks until the cleanup has run, so it needs a thread of its own while this one
    // watches the log.
    std::thread drainer([&] { queue.drain(); });
    while (!log.contains("cleanup-drain-start")) std::this_thread::yield();
    // Released only once the start line is in the log. Any earlier, the cleanup could finish first
    // and the line would not show count=1.
    release.set_value();
    drainer.join();

    // Read only after the join, when drain has returned; a drain that did not wait for the cleanup
    // would leave this false.
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(queue.pendingCleanupCount(), 0);
    EXPECT_TRUE(log.contains("Lifecycle phase=cleanup-drain-start owner=" + queue.diagnosticOwner() + " count=1"));
    EXPECT_TRUE(log.contains("Lifecycle phase=cleanup-drain-end owner=" + queue.diagnosticOwner() + " count=0"));
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// Has no destructor that records anything, so an entry in the list can only come from an explicit
// call to stop. The list is held by reference, so copies of an endpoint write to the same one.
struct RecordingEndpoint {
    std::vector<int>& stops;
    int name;
    void stop() { stops.push_back(name); }
};

TEST(ProcessTapMuteLease, ReleasingTheLeaseStopsEveryRetainedEndpointInOrder) {
    std::vector<int> stops;
    {
        ProcessTapMuteLease<RecordingEndpoint> lease;
        // The test keeps no pointer to the endpoints, so the lease alone holds them. The names 3,
        // 1, 2 are neither sorted nor the same backwards, which tells the order of retaining apart
        // from both a sorted and a reversed one.
        for (int name : {3, 1, 2}) lease.retain(std::make_shared<RecordingEndpoint>(RecordingEndpoint{stops, name}));
        EXPECT_TRUE(stops.empty()) << "held while the lease lives";
    }
    EXPECT_EQ(stops, (std::vector<int>{3, 1, 2}));
}

class MuteLeaseBridgeTest : public EngineWorldTest {};

TEST_F(MuteLeaseBridgeTest, ARetainedBridgeKeepsItsMutingTapsUntilTheLeaseGoes) {
    ProcessTapBridgeConfiguration configuration;
    configuration.outputDeviceID = speakers;
    configuration.applications = {tap("test.alto", {alto})};
    // Built directly from a configuration, without a lifecycle, so nothing but the lease can stop
    // it in this test.
    auto bridge = std::make_shared<ProcessTapAudioBridge>(environment, configuration);
    bridge->start();
    {
        ProcessTapMuteLease<ProcessTapAudioBridge> lease;
        lease.retain(bridge);
        // One tap for one application here, where the bridges built by the lifecycle above count
        // one more than their applications.
        EXPECT_EQ(hardware.objectCounts().taps, 1u);
    }
    // The test still holds its own pointer to the bridge, so the objects went because the lease
    // stopped it, not because the bridge was destroyed.
    EXPECT_TRUE(holdsNoAudioObjects());
    EXPECT_FALSE(bridge->isRunning());
}

}  // namespace
}  // namespace tessaly::test
