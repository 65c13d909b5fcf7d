// The backend's operations on the main thread: ordering, overtaken results, refusals, readiness
// and the quit handoff.

#include "engine/backend/ProcessTapAudioBackend.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include "BackendTestAccess.h"
#include "EngineWorld.h"

namespace tessaly::test {
namespace {

// Drives the backend through overlapping requests by choosing when each of its two queues runs. A
// replace begins on the main thread, hands its switch to the lifecycle and reports back through a
// callback, which the fixture records by name. Running nothing, only the main thread, or both to
// the end places the next request before, inside or after that switch. The tests then compare the
// recorded results with the bridge that is current and with the audio objects the simulated
// hardware still holds. The quit handoff tests add a clock file and a service process to the same
// arrangement.
class ProcessTapAudioBackendTest : public EngineWorldTest {
public:
    // Declared before the backend, which is built on it and so must be destroyed first. A session
    // stored here later still affects that backend.
    RestartPlaybackSession::State sessions;
    ProcessTapAudioBackend backend{environment, mainThread, lifecycleQueue, sessions};
    // Holds only results that were delivered, so a missing name shows that the operation was
    // dropped without a report.
    std::vector<std::pair<std::string, ProcessTapBackendStartResult>> completions;

    ProcessTapBridgeRequest requestOn(AudioObjectID output, std::vector<ApplicationTapConfiguration> applications) const {
        ProcessTapBridgeRequest request;
        request.outputDeviceID = output;
        request.applications = std::move(applications);
        return request;
    }
    // The name tells overlapping operations apart in completions. By default the request stays
    // valid throughout; the tests of abandoned switches pass their own check.
    void replace(const std::string& name, ProcessTapBridgeRequest request, ProcessTapAudioBackend::Validity valid = [] { return true; }) {
        backend.replace(std::move(request), std::move(valid),
                        [this, name](const ProcessTapBackendStartResult& result) { completions.emplace_back(name, result); });
    }
    // Clears the completion of its own replace, so that a test starting from here sees only the
    // results of what it does next.
    std::shared_ptr<ProcessTapAudioBridge> runningOnSpeakers() {
        replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
        settle();
        completions.clear();
        return currentBridge(backend);
    }
    // Counts creations over the whole test, including aggregates already destroyed, and so shows
    // whether a switch built another bridge.
    std::size_t aggregatesCreated() const { return hardware.calls(AudioCall::createAggregateDevice).size(); }
};

// Neither queue runs between the two requests, so the first is overtaken before its switch begins.
// It builds no aggregate and never reports.
TEST_F(ProcessTapAudioBackendTest, TwoReplacesInOneTurnSwitchOnceForTheSecond) {
    LogCapture log;
    replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
    replace("second", requestOn(speakers, {tap("test.bass", {bass})}));
    // The operation counts as pending as soon as it is requested, before either queue has run.
    EXPECT_TRUE(backend.hasPendingOperation());
    settle();

    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, "second");
    EXPECT_TRUE(completions[0].second.succeeded());
    EXPECT_EQ(aggregatesCreated(), 1u);
    EXPECT_EQ(currentBridge(backend)->configurations()[0].bundleID, "test.bass");
    EXPECT_FALSE(backend.hasPendingOperation());
    const std::string waitOwner = "owner=" + backend.diagnosticOwner() + ".replace.";
    EXPECT_TRUE(log.contains("Lifecycle phase=operation-wait-start " + waitOwner));
    EXPECT_TRUE(log.contains("Lifecycle phase=operation-wait-end " + waitOwner));
}

// Here the first switch is already with the lifecycle when the second request arrives. It is still
// carried out, which makes two aggregates, but only the second request reports.
TEST_F(ProcessTapAudioBackendTest, ReplaceOvertakenInsideItsSwitchIsDroppedAndTheNewerOneReplacesItsBridge) {
    // Without this the second switch could change the taps of the running aggregate in place, and
    // the count of aggregates would not show two switches.
    handOverEverySwitch();
    replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
    mainThread.runAll();  // the first operation hands its switch to the lifecycle
    replace("second", requestOn(speakers, {tap("test.bass", {bass})}));
    settle();

    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, "second");
    EXPECT_EQ(aggregatesCreated(), 2u);
    // One bridge is left. Its two taps are the one for bass and the one for all other audio; those
    // of the first bridge are gone.
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{2, 1, 1, 1, 0}));
}

// The expected count includes the aggregate of the bridge that was playing before the second
// replace.
struct StopCase {
    const char* name;
    bool stopInsideTheSwitch;
    std::size_t expectedAggregatesCreated;
};

class StopOvertakingTest : public ProcessTapAudioBackendTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopOvertakingTest, StopTearsDownWhateverIsActiveAndTheReplaceReportsNothing) {
    handOverEverySwitch();
    runningOnSpeakers();
    replace("second", requestOn(speakers, {tap("test.bass", {bass})}));
    // Running only the main thread leaves the switch queued on the lifecycle, so stop() arrives
    // after the handover but before the new bridge is built.
    if (GetParam().stopInsideTheSwitch) mainThread.runAll();
    backend.stop();
    settle();

    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(currentBridge(backend), nullptr);
    EXPECT_FALSE(backend.hasPendingOperation());
    EXPECT_TRUE(holdsNoAudioObjects());
    EXPECT_EQ(aggregatesCreated(), GetParam().expectedAggregatesCreated);
}

// In the same turn the second replace never reaches the lifecycle, so the count stays at 1. Inside
// the switch its bridge is built and then torn down, giving 1 + 1 = 2.
INSTANTIATE_TEST_SUITE_P(Timings, StopOvertakingTest,
                         ::testing::Values(StopCase{"InTheSameTurn", false, 1}, StopCase{"InsideTheSwitch", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTapAudioBackendTest, RequestsAreRefusedWhileNoBridgeIsCurrent) {
    replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
    // The replace is only queued at this point. Requests are refused until its bridge is current,
    // not held back for it.
    EXPECT_FALSE(backend.setVolume(0.5f, std::nullopt));
    EXPECT_FALSE(backend.applyApplicationGains({}));
    settle();
    EXPECT_TRUE(backend.setVolume(0.5f, std::nullopt));
    EXPECT_TRUE(backend.applyApplicationGains({}));

    // While a restarted instance's service still owns the audio.
    HandoffClockFile restart(clock);
    // A stored session alone causes the refusal: the bridge keeps running, and clearing the
    // session is enough for changes to be accepted again.
    sessions.store(std::make_shared<RestartPlaybackSession>("token", QuitAudioSnapshot{}, restart.handoff, chime));
    EXPECT_FALSE(backend.setVolume(0.5f, std::nullopt));
    sessions.clear();
    EXPECT_TRUE(backend.setVolume(0.5f, 0.1));
    // A volume of 0.5 reaches the mixer as a gain of 0.25. The target is read because no cycle has
    // been rendered that could move the current gain towards it.
    EXPECT_FLOAT_EQ(currentBridge(backend)->mixer().withState([](MixerState& s) { return s.master.target; }), 0.25f);
}

// The caller gave the switch up before it began: the bridge playing until then stays current
// (the old behaviour left it playing with no way to reach it).
TEST_F(ProcessTapAudioBackendTest, ReplaceNoLongerValidBeforeItsSwitchKeepsThePlayingBridgeReachable) {
    const std::shared_ptr<ProcessTapAudioBridge> playing = runningOnSpeakers();
    replace("stale", requestOn(headphones, {tap("test.alto", {alto})}), [] { return false; });
    // The request takes the playing bridge out of reach at once; it becomes current again only
    // when the operation finds itself invalid and gives up.
    EXPECT_EQ(currentBridge(backend), nullptr);
    settle();

    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(currentBridge(backend), playing);
    EXPECT_FALSE(backend.hasPendingOperation());
    EXPECT_TRUE(backend.setVolume(0.5f, std::nullopt));
    EXPECT_EQ(aggregatesCreated(), 1u);
}

TEST_F(ProcessTapAudioBackendTest, ReplaceNoLongerValidAfterItsSwitchStopsTheNewBridge) {
    runningOnSpeakers();
    int checks = 0;
    // Valid at the first check, before the switch, and invalid at the next, after it. The
    // headphones bridge is therefore built and then has to be stopped.
    replace("stale", requestOn(headphones, {tap("test.alto", {alto})}), [&checks] { return ++checks == 1; });
    settle();

    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(currentBridge(backend), nullptr);
    // The speakers bridge had already given way to the new one, so stopping that one leaves
    // nothing playing.
    EXPECT_TRUE(holdsNoAudioObjects());
}

// The main thread holds no bridge: asking the platform whether the captured applications play
// happens on the lifecycle, and a bridge whose backend goes first is still destroyed there.
TEST_F(ProcessTapAudioBackendTest, PlatformWorkOnBridgesStaysOnTheLifecycle) {
    // Held in an optional so that the test can destroy it while its bridge plays; the fixture's
    // own backend stays idle.
    std::optional<ProcessTapAudioBackend> owner(std::in_place, environment, mainThread, lifecycleQueue, sessions);
    // Routed to another output: the bridges expect callbacks only while the application plays.
    owner->replace(requestOn(speakers, {tap("test.alto", {alto}, 1, headphones)}), [] { return true; },
                   [](const ProcessTapBackendStartResult&) {});
    settle();
    ASSERT_TRUE(owner->running());
    auto propertyReads = [this] { return hardware.calls(AudioCall::propertyData).size(); };

    const std::size_t reads = propertyReads();
    owner->notePlaybackActivity(true);
    // Noting activity on the main thread must not query the platform. The reads appear only once
    // the lifecycle has run.
    EXPECT_EQ(propertyReads(), reads);
    settle();
    EXPECT_GT(propertyReads(), reads);
    EXPECT_EQ(owner->restartPlaybackDetails().at("route_0_expectsCallbacks"), "true");

    owner.reset();  // on the main thread, while the bridge plays
    // Destroying the backend only queues the release of its bridge, so the audio objects outlive
    // it until the lifecycle runs.
    EXPECT_FALSE(holdsNoAudioObjects());
    lifecycleQueue.runAll();
    EXPECT_TRUE(holdsNoAudioObjects());
}

TEST_F(ProcessTapAudioBackendTest, FailedFirstBuildReportsItsMessageAndLeavesNoBridge) {
    // Only one call fails, and the operation reports that failure instead of trying again. Unlike
    // an overtaken replace, a failed one does complete.
    hardware.failNextCalls({AudioCall::createAggregateDevice}, 1, status::badDevice);
    replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
    settle();

    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second.failureMessage,
              std::string(ProcessTapBridgeError::coreAudio(bridgeOperation::createAggregate, status::badDevice).what()));
    EXPECT_EQ(currentBridge(backend), nullptr);
}

TEST_F(ProcessTapAudioBackendTest, ReadinessAndDetailsFollowTheBridgeAndObservedActivity) {
    const std::map<std::string, std::string> idle = backend.restartPlaybackDetails();
    // The whole map is compared, so without a bridge entries such as "running" and "callbacks"
    // must be absent, not merely false or zero.
    EXPECT_EQ(idle, (std::map<std::string, std::string>{
                        {"hasBridge", "false"}, {"pendingOperation", "false"}, {"observedActivity", "false"}, {"healthy", "false"}}));

    runningOnSpeakers();
    render(speakers, 1);
    // A rendered cycle is not enough: playback must also have been observed before the backend
    // counts as ready.
    EXPECT_FALSE(backend.restartPlaybackReady());
    backend.notePlaybackActivity(true);
    EXPECT_TRUE(backend.restartPlaybackReady());
    settle();  // the lifecycle asks the platform whether the captured applications play
    EXPECT_TRUE(backend.readyForRestartHandoff());

    const std::map<std::string, std::string> details = backend.restartPlaybackDetails();
    EXPECT_EQ(details.at("running"), "true");
    EXPECT_EQ(details.at("expectsCallbacks"), "true");
    EXPECT_EQ(details.at("callbacks"), "1");
    EXPECT_EQ(details.at("healthy"), "true");
    const std::optional<AudioDiagnostics> diagnostics = backend.diagnostics();
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(diagnostics->bufferFrameCount, 512);
    // At 48 kHz a millisecond holds 48 frames, so one 512-frame buffer is about 10.67 ms.
    EXPECT_NEAR(diagnostics->processingLatencyMilliseconds, 512.0 / 48.0, 1e-9);
    EXPECT_TRUE(diagnostics->processTapRunning);
}

// Adds what arming needs: a handoff clock of its own and a simulated process that stands for the
// service taking over the audio.
class QuitHandoffTest : public ProcessTapAudioBackendTest {
public:
    HandoffClockFile clockFile{clock};
    AudioObjectID service = hardware.addProcess(processDefinition("test.service")).value;
    // Empty until the callback runs, which separates an arming that never answered from one that
    // answered with an error.
    std::optional<Outcome<std::uint64_t>> armed;

    void arm() {
        backend.armQuitHandoff(clockFile.handoff, service, nullptr,
                               [this](Outcome<std::uint64_t> outcome) { armed = outcome; });
    }
    // Needs a current bridge, since it reads the clock from that bridge's mixer. Null means that
    // no clock is attached.
    std::shared_ptr<const QuitAudioHandoff> armedClock() {
        return currentBridge(backend)->mixer().withState([](MixerState& s) { return s.quitHandoff; });
    }
};

TEST_F(QuitHandoffTest, WithoutAHealthyBridgeArmingFailsAndLeavesNothingArmed) {
    arm();
    settle();
    ASSERT_TRUE(armed);
    // The failure arrives inside the outcome, and value() throws it.
    EXPECT_THROW(armed->value(), QuitAudioTransitionError);
    EXPECT_EQ(quitHandoffBridge(backend), nullptr);
}

TEST_F(QuitHandoffTest, ArmedBridgeFollowsTheClockAndRefusesChangesUntilCancelled) {
    // Set before processBackend is constructed, because the fixture's backend already exists by
    // now.
    environment.tapsNameBundles = false;  // the service must be excluded by process
    ProcessTapAudioBackend processBackend{environment, mainThread, lifecycleQueue, sessions};
    processBackend.replace(requestOn(speakers, {tap("test.alto", {alto})}), [] { return true; }, [](const auto&) {});
    settle();
    hardware.setOutputLead(std::chrono::milliseconds(7));
    render(speakers, 1);
    const std::shared_ptr<ProcessTapAudioBridge> bridge = currentBridge(processBackend);
    // Reads the description of the first tap, the global one, anew on each call, so that changes
    // made by arming and cancelling show.
    auto globalProcesses = [&] {
        return hardware.property<TapDescription>(bridge->tapIDs()[0], {selector::tapDescription}).value.processes;
    };

    processBackend.armQuitHandoff(clockFile.handoff, service, nullptr, [this](Outcome<std::uint64_t> o) { armed = o; });
    settle();

    ASSERT_TRUE(armed && armed->ok());
    // The 7 ms output lead set above, in nanoseconds.
    EXPECT_EQ(armed->value(), 7'000'000u);
    EXPECT_EQ(quitHandoffBridge(processBackend), bridge);
    EXPECT_EQ(bridge->mixer().withState([](MixerState& s) { return s.quitHandoff; }), clockFile.handoff);
    EXPECT_EQ(globalProcesses().back(), service);
    EXPECT_FALSE(processBackend.setVolume(0.5f, std::nullopt));
    bool completed = false;
    processBackend.replace(requestOn(headphones, {}), [] { return true; }, [&](const auto&) { completed = true; });
    // While armed, a replace is turned away at once: it never becomes pending, and its callback
    // never runs.
    EXPECT_FALSE(processBackend.hasPendingOperation());
    settle();
    EXPECT_FALSE(completed);

    processBackend.cancelQuitHandoff(service);
    EXPECT_EQ(quitHandoffBridge(processBackend), nullptr);
    // Cancelling detaches the clock from the mixer immediately, before either queue runs; only the
    // tap's process list has to wait for the lifecycle.
    EXPECT_EQ(bridge->mixer().withState([](MixerState& s) { return s.quitHandoff; }), nullptr);
    settle();  // the global tap is rewritten on the lifecycle
    EXPECT_NE(globalProcesses().back(), service);
    EXPECT_TRUE(processBackend.setVolume(0.5f, std::nullopt));
}

TEST_F(QuitHandoffTest, ArmingUnderAnExpiredDeadlineFailsWithCancellationBeforeAttachingTheClock) {
    runningOnSpeakers();
    ManualScheduler scheduler;
    std::optional<Outcome<bool>> race;
    TerminalAudioDeadline::run(
        scheduler, std::chrono::seconds(1), [this](TerminalAudioDeadline::Done done) {
            // The deadline in force is available through current() inside this call, and is passed
            // on explicitly for the work that runs later from the queues.
            backend.armQuitHandoff(clockFile.handoff, service, TerminalAudioDeadline::current(),
                                   [this, done](Outcome<std::uint64_t> outcome) {
                armed = outcome;
                done(outcome.error());
            });
        },
        [&](Outcome<bool> outcome) { race = outcome; });
    scheduler.advance(std::chrono::seconds(1));  // the deadline passes before the work off the main thread runs
    settle();

    ASSERT_TRUE(race && race->ok());
    // A passed deadline is an ordinary result with the value false, not an error. The cancellation
    // reported afterwards does not change it.
    EXPECT_FALSE(race->value());
    ASSERT_TRUE(armed);
    EXPECT_THROW(armed->value(), TerminalAudioCancelled);
    EXPECT_EQ(armedClock(), nullptr);
    EXPECT_NE(quitHandoffBridge(backend), nullptr);  // until the quit path cancels it
    backend.cancelQuitHandoff(service);
    EXPECT_EQ(quitHandoffBridge(backend), nullptr);
}

// With no bridge and nothing pending, arming fails. Here it is requested before the first bridge
// exists, yet succeeds because it is held until the replace has finished.
TEST_F(QuitHandoffTest, ArmingWaitsForThePendingOperation) {
    replace("first", requestOn(speakers, {tap("test.alto", {alto})}));
    arm();
    settle();
    ASSERT_TRUE(armed);
    EXPECT_TRUE(armed->ok());
    EXPECT_EQ(armedClock(), clockFile.handoff);
}

}  // namespace
}  // namespace tessaly::test
