// One bridge over the simulated sound system: what it acquires, how it rolls back, runs, stops,
// reports its health, serves routed outputs and answers the quit hooks.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include "EngineWorld.h"
#include "MixerTestAccess.h"

#include <functional>

namespace tessaly::test {
namespace {

using Case = ProcessTapBridgeError::Case;
using Kind = AudioResourceLedger::Kind;

// Fixture for the suites below. A test builds a configuration aimed at the simulated speakers,
// hands it to a bridge, and judges the result by the calls and objects the simulated hardware
// holds as well as by the bridge's own accessors. Hardware, environment and clock come from the
// base fixture, so faults, time and bridge share one world. A test that expects no calls from a
// step clears the call log first, so that an empty log speaks for that step alone.
class ProcessTapBridgeTest : public EngineWorldTest {
public:
    ProcessTapBridgeConfiguration onSpeakers(std::vector<ApplicationTapConfiguration> applications,
                                             bool includesOtherAudio = true) const {
        ProcessTapBridgeConfiguration configuration;
        configuration.outputDeviceID = speakers;
        configuration.applications = std::move(applications);
        configuration.includesOtherAudio = includesOtherAudio;
        return configuration;
    }
    std::unique_ptr<ProcessTapAudioBridge> make(ProcessTapBridgeConfiguration configuration) {
        return std::make_unique<ProcessTapAudioBridge>(environment, std::move(configuration));
    }
    // Leaves out the two kinds of property read, so an expected list fixes the order of the
    // remaining calls only and does not break when the bridge reads more or fewer properties.
    std::vector<AudioCall> callsExceptReads() const {
        std::vector<AudioCall> calls;
        for (const AudioCallRecord& record : hardware.callLog()) {
            if (record.call != AudioCall::propertyData && record.call != AudioCall::propertyDataSize) {
                calls.push_back(record.call);
            }
        }
        return calls;
    }
    // Reads the description back from the simulated hardware, not from the bridge's own copy, so
    // that a check sees what was really written.
    TapDescription tapOnHardware(AudioObjectID tap) {
        return hardware.property<TapDescription>(tap, {selector::tapDescription}).value;
    }
    std::uint64_t uptime() const { return monotonicNanoseconds(clock.now()); }
};

TEST_F(ProcessTapBridgeTest, PrepareCreatesTheGlobalTapThenOneTapPerApplicationThenTheDeviceAndCallback) {
    ProcessTapBridgeConfiguration configuration = onSpeakers({tap("test.alto", {alto}), tap("test.bass", {bass})});
    configuration.bypassedProcessObjectIDs = {chime};
    auto bridge = make(configuration);
    bridge->prepare();

    ASSERT_EQ(bridge->tapIDs().size(), 3u);
    const TapDescription& global = bridge->tapDescriptions()[0];
    EXPECT_TRUE(global.exclusive);
    // In an exclusive tap the list names the processes left out: the own process, the two
    // applications that have taps of their own, and the bypassed one.
    EXPECT_EQ(global.processes, (std::vector<AudioObjectID>{own, alto, bass, chime}));
    EXPECT_EQ(global.bundleIDs, std::vector<std::string>{identity::appBundleID});
    EXPECT_EQ(global.name, "Tessaly Other Applications");
    // Index 0 is the global tap; the application taps follow in the order of the configuration.
    const TapDescription& first = bridge->tapDescriptions()[1];
    EXPECT_FALSE(first.exclusive);
    EXPECT_EQ(first.processes, std::vector<AudioObjectID>{alto});
    EXPECT_EQ(first.name, "Tessaly test.alto");
    for (const TapDescription& description : bridge->tapDescriptions()) {
        EXPECT_TRUE(description.isPrivate);
        EXPECT_EQ(description.muteBehavior, TapMuteBehavior::muted);
        EXPECT_EQ(description.deviceUID, "speakers");
    }
    EXPECT_TRUE(bridge->excludesHostBundle());
    EXPECT_EQ(bridge->preparedOutputUID(), "speakers");
    // The order matters as much as the content: the aggregate device is created after all three
    // taps, and the callback after the device it is attached to.
    EXPECT_EQ(callsExceptReads(), (std::vector<AudioCall>{AudioCall::createProcessTap, AudioCall::createProcessTap,
                                                          AudioCall::createProcessTap, AudioCall::createAggregateDevice,
                                                          AudioCall::createIOProc}));
    const std::string aggregateUID =
        hardware.property<std::string>(bridge->aggregateDeviceID(), {selector::deviceUID}).value;
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the UID begins with the prefix.
    EXPECT_EQ(aggregateUID.rfind(identity::aggregatePrefix, 0), 0u) << aggregateUID;

    // A second prepare must not even read a property, which is why the whole log is checked here
    // and not the filtered list.
    hardware.clearCallLog();
    bridge->prepare();
    EXPECT_TRUE(hardware.callLog().empty());
}

// One way for prepare to fail. The configuration and the fault are functions because they need
// object IDs held by the fixture, which does not exist yet when the table is built.
struct PrepareFailureCase {
    const char* name;
    std::function<ProcessTapBridgeConfiguration(const ProcessTapBridgeTest&)> configuration;
    std::function<void(ProcessTapBridgeTest&)> fault;
    Case expected;
    AudioStatus status;
};

class PrepareFailureTest : public ProcessTapBridgeTest, public ::testing::WithParamInterface<PrepareFailureCase> {};

TEST_P(PrepareFailureTest, RaisesItsErrorAndReleasesEverythingAcquired) {
    const PrepareFailureCase& c = GetParam();
    auto bridge = make(c.configuration(*this));
    c.fault(*this);
    try {
        bridge->prepare();
        FAIL() << "prepare succeeded";
    } catch (const ProcessTapBridgeError& error) {
        // The case and the status are checked apart, since not every case passes on the status of
        // the failing call: the first two rows and the last inject an error status yet expect 0.
        EXPECT_EQ(error.errorCase(), c.expected);
        EXPECT_EQ(error.status(), c.status);
    }
    // Two independent views must agree: the simulated hardware no longer holds an object, and the
    // ledger has seen a release for each tap, aggregate and callback acquired.
    EXPECT_TRUE(holdsNoAudioObjects());
    for (Kind kind : {Kind::tap, Kind::aggregate, Kind::ioProc}) EXPECT_EQ(outstanding(kind), 0) << rawValue(kind);
    // The bridge must forget the IDs too; a stale one would name an object that has been
    // destroyed.
    EXPECT_EQ(bridge->aggregateDeviceID(), 0u);
    EXPECT_TRUE(bridge->tapIDs().empty());
}

// Leads to three taps once prepared, because other audio is included by default: the global one
// and one for each application.
ProcessTapBridgeConfiguration twoApplications(const ProcessTapBridgeTest& t) {
    return t.onSpeakers({t.tap("test.alto", {t.alto}), t.tap("test.bass", {t.bass})});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PrepareFailureTest,
    ::testing::Values(
        PrepareFailureCase{"OwnProcessUnknown", twoApplications,
                           [](auto& t) {
                               t.hardware.failNextCalls({AudioCall::propertyData, systemObject,
                                                         selector::translatePIDToProcessObject},
                                                        1, status::badObject);
                           },
                           Case::processNotFound, 0},
        PrepareFailureCase{"OutputUIDUnreadable", twoApplications,
                           [](auto& t) {
                               t.hardware.failNextCalls({AudioCall::propertyData, t.speakers, selector::deviceUID}, 1,
                                                        status::unknownProperty);
                           },
                           Case::deviceUIDUnavailable, 0},
        PrepareFailureCase{"SecondTapRefused", twoApplications,
                           [](auto& t) {
                               // Armed up front, the single refusal would be spent on the first
                               // tap, when there is no tap to roll back yet. The hook arms it only
                               // when that first creation is reached.
                               t.hardware.beforeNextCall({AudioCall::createProcessTap}, [&t] {
                                   t.hardware.failNextCalls({AudioCall::createProcessTap}, 1, status::illegalOperation);
                               });
                           },
                           Case::processTapCreation, status::illegalOperation},
        PrepareFailureCase{"AggregateRefused", twoApplications,
                           [](auto& t) {
                               // The three taps already exist at this point, so this row checks
                               // that they are destroyed although no device was ever built on
                               // them.
                               t.hardware.failNextCalls({AudioCall::createAggregateDevice}, 1, status::badDevice);
                           },
                           Case::coreAudio, status::badDevice},
        PrepareFailureCase{"TapFormatUnreadable", twoApplications,
                           [](auto& t) {
                               // The taps have no IDs yet when the fault is armed, so the key
                               // carries 0 in place of an object.
                               t.hardware.failNextCalls({AudioCall::propertyData, 0, selector::tapFormat}, 1,
                                                        status::notReady);
                           },
                           Case::coreAudio, status::notReady},
        PrepareFailureCase{"CallbackRefused", twoApplications,
                           [](auto& t) { t.hardware.failNextCalls({AudioCall::createIOProc}, 1, status::unspecified); },
                           Case::coreAudio, status::unspecified},
        PrepareFailureCase{"NoTapAtAll",
                           [](const auto& t) { return t.onSpeakers({}, /*includesOtherAudio*/ false); },
                           [](auto&) {}, Case::invalidTapFormat, 0},
        // The first routed bridge is prepared before the second one fails: it is released too.
        PrepareFailureCase{"SecondRouteUnreadable",
                           [](const auto& t) {
                               return t.onSpeakers({t.tap("test.alto", {t.alto}, 1, t.headphones),
                                                    t.tap("test.bass", {t.bass}, 1, t.display)});
                           },
                           [](auto& t) {
                               // Routes are kept in ascending device ID, headphones before
                               // display, so a fault on the display strikes when the headphones'
                               // route already holds its objects.
                               t.hardware.failNextCalls({AudioCall::propertyData, t.display, selector::deviceUID}, 1,
                                                        status::badObject);
                           },
                           Case::deviceUIDUnavailable, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What the first start does to taps created with a deferred mute. With one application and other
// audio there are two taps, so raising them takes two writes; in quit standby they stay as they
// were created and nothing is written.
struct DeferredMuteCase {
    const char* name;
    bool quitStandby;
    std::size_t raisedWrites;
    TapMuteBehavior finalBehavior;
};

class DeferredMuteTest : public ProcessTapBridgeTest, public ::testing::WithParamInterface<DeferredMuteCase> {};

TEST_P(DeferredMuteTest, FirstStartRaisesTheTapsToMutedOnce) {
    ProcessTapBridgeConfiguration configuration = onSpeakers({tap("test.alto", {alto})});
    configuration.deferInitialMute = true;
    configuration.quitStandby = GetParam().quitStandby;
    auto bridge = make(configuration);
    bridge->prepare();
    // Whatever the mode, prepare alone leaves the taps at the weaker behaviour; only a start may
    // raise them.
    for (AudioObjectID id : bridge->tapIDs()) EXPECT_EQ(tapOnHardware(id).muteBehavior, TapMuteBehavior::mutedWhenTapped);

    hardware.clearCallLog();
    bridge->start();
    const std::vector<AudioCallRecord> writes = hardware.calls(AudioCall::setPropertyData, selector::tapDescription);
    EXPECT_EQ(writes.size(), GetParam().raisedWrites);
    for (AudioObjectID id : bridge->tapIDs()) EXPECT_EQ(tapOnHardware(id).muteBehavior, GetParam().finalBehavior);
    // Holds in both modes: where nothing is to be raised, nothing may be left pending either.
    EXPECT_EQ(bridge->deferredMuteCount(), 0u);

    bridge->suspend();
    EXPECT_FALSE(bridge->isRunning());
    // Suspending stops the IO but keeps the two taps, the aggregate device and the callback, so
    // the next start has nothing to create.
    EXPECT_EQ(hardware.objectCounts(), (SimulatedObjectCounts{2, 1, 1, 0, 0}));
    hardware.clearCallLog();
    bridge->start();
    // The raise belongs to the first start only. Any property write here, not just one to a tap
    // description, fails the test.
    EXPECT_TRUE(hardware.calls(AudioCall::setPropertyData).empty());
    EXPECT_TRUE(bridge->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Starts, DeferredMuteTest,
                         ::testing::Values(DeferredMuteCase{"App", false, 2, TapMuteBehavior::muted},
                                           DeferredMuteCase{"QuitStandby", true, 0, TapMuteBehavior::mutedWhenTapped}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTapBridgeTest, StopReleasesOnceAndABridgeNeverPreparedCallsNothing) {
    auto idle = make(onSpeakers({tap("test.alto", {alto})}));
    idle->stop();
    idle.reset();
    // Covers construction, stop and destruction together: without a prepare none of them may touch
    // the audio layer, not even to read.
    EXPECT_TRUE(hardware.callLog().empty());

    auto bridge = make(onSpeakers({tap("test.alto", {alto})}));
    // No prepare comes first: start acquires what is missing by itself.
    bridge->start();
    bridge->stop();
    EXPECT_TRUE(holdsNoAudioObjects());
    EXPECT_FALSE(bridge->isRunning());
    hardware.clearCallLog();
    // After the first stop nothing is held, so a repeated one must not try to destroy the same
    // objects again.
    bridge->stop();
    EXPECT_TRUE(hardware.callLog().empty());

    // Released without a stop, a running bridge releases what it holds.
    auto dropped = make(onSpeakers({tap("test.alto", {alto})}));
    dropped->start();
    dropped.reset();
    EXPECT_TRUE(holdsNoAudioObjects());
}

struct HealthCase {
    const char* name;
    // Offsets before now, in milliseconds; negative means absent.
    int startedAgo;
    int expectedAgo;
    int lastCallbackAgo;
    bool suspended;
    ProcessTapAudioBridge::HealthStatus expected;
};

class HealthTest : public ProcessTapBridgeTest, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(HealthTest, StaleCallbacksOrStoppedIOAreUnhealthy) {
    const HealthCase& c = GetParam();
    auto bridge = make(onSpeakers({tap("test.alto", {alto})}));
    bridge->start();
    // The offsets reach back 15 seconds at most. Starting 20 seconds later keeps the unsigned
    // subtraction below from wrapping around zero.
    clock.advance(std::chrono::seconds(20));
    const std::uint64_t now = uptime();
    // Turns milliseconds into nanoseconds before now: 2900 becomes 2,900,000,000. A negative
    // offset must not get here, as the cast would make it a huge number; the two optional times
    // below test for it first.
    auto ago = [now](int ms) { return now - static_cast<std::uint64_t>(ms) * 1'000'000; };
    ProcessTapCallbackHealth health;
    health.startedAt = ago(c.startedAgo);
    health.expectedSince = c.expectedAgo < 0 ? std::nullopt : std::optional(ago(c.expectedAgo));
    health.lastCallbackAt = c.lastCallbackAgo < 0 ? std::nullopt : std::optional(ago(c.lastCallbackAgo));
    // Puts the times straight into the mixer, so that the verdict rests on the row and not on
    // callbacks that really ran.
    ProcessTapMixerTestAccess::setCallbackHealth(bridge->mixer(), health);
    // Comes after the times are set, so the suspended row has a callback only 100 ms old and is
    // unhealthy for no other reason than the stopped IO.
    if (c.suspended) bridge->suspend();
    EXPECT_EQ(bridge->healthStatus(), c.expected);
}

using Health = ProcessTapAudioBridge::HealthStatus;
// The limit is three seconds and counts as stale itself: 2900 ms passes, 3000 ms does not. With no
// callback yet, one recent time is enough to stay healthy, whether it is the start or the
// expectation; 5000 and 4000 ms together are too old. Where no callbacks are expected, even one 10
// seconds old does no harm, but stopped IO does.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, HealthTest,
    ::testing::Values(HealthCase{"RecentCallback", 15000, 10000, 2900, false, Health::healthy},
                      HealthCase{"CallbackThreeSecondsOld", 15000, 10000, 3000, false, Health::unhealthy},
                      HealthCase{"NoneYetSinceRecentExpectation", 15000, 2000, -1, false, Health::healthy},
                      HealthCase{"NoneYetSinceRecentPreparation", 2000, 15000, -1, false, Health::healthy},
                      HealthCase{"NoneSinceExpectedAndPrepared", 5000, 4000, -1, false, Health::unhealthy},
                      HealthCase{"CallbacksNotExpected", 15000, -1, 10000, false, Health::healthy},
                      HealthCase{"Suspended", 15000, -1, 100, true, Health::unhealthy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTapBridgeTest, CallbacksAreExpectedOnlyWhileACapturedApplicationPlays) {
    // Without other audio, the one captured application alone decides whether callbacks are
    // expected.
    auto bridge = make(onSpeakers({tap("test.alto", {alto})}, /*includesOtherAudio*/ false));
    auto expectedSince = [&] { return bridge->mixer().callbackHealth().expectedSince; };

    hardware.setProcessRunningOutput(alto, false);
    bridge->setExpectsCallbacks(true);
    // Asking is not enough: while the application is silent the request leaves no expectation
    // behind.
    EXPECT_EQ(expectedSince(), std::nullopt);

    hardware.setProcessRunningOutput(alto, true);
    bridge->setExpectsCallbacks(true);
    const std::uint64_t first = uptime();
    EXPECT_EQ(expectedSince(), first);
    clock.advance(std::chrono::seconds(1));
    bridge->setExpectsCallbacks(true);
    // A repeated request keeps the first time. If each one renewed it, a caller that asks
    // regularly would keep postponing the moment at which missing callbacks count as unhealthy.
    EXPECT_EQ(expectedSince(), first);
    bridge->setExpectsCallbacks(false);
    EXPECT_EQ(expectedSince(), std::nullopt);
}

TEST_F(ProcessTapBridgeTest, RoutedApplicationsPlayOnChildBridgesAtTheirOutputVolumes) {
    auto bridge = make(onSpeakers({tap("test.alto", {alto}, 1, display, 0.6f), tap("test.bass", {bass}, 1, headphones, 0.8f)}));
    ASSERT_EQ(bridge->routedBridges().size(), 2u);
    EXPECT_EQ(bridge->routedBridges()[0]->outputDeviceID(), headphones);  // ascending device IDs
    EXPECT_EQ(bridge->routedBridges()[1]->outputDeviceID(), display);
    EXPECT_TRUE(bridge->configurations().empty());
    // The parent bypasses the routed processes, so that its global tap does not play them on the
    // speakers as well.
    EXPECT_EQ(bridge->bypassedProcessObjectIDs(), (std::vector<std::uint32_t>{alto, bass}));

    bridge->start();
    // Three cycles on each device come first, so that the comparison does not include the start of
    // playback.
    for (int i = 0; i < 3; ++i) {
        for (AudioObjectID device : {speakers, headphones, display}) hardware.renderCycle(device, frames);
    }
    // Index of the first frame of the fourth cycle, the one compared below. Each device has
    // rendered three cycles by then, so the same index fits all three signals.
    const std::uint64_t first = 3 * frames;
    for (AudioObjectID device : {speakers, headphones, display}) hardware.renderCycle(device, frames);
    const SpeakerOutput onSpeakersNow = hardware.speakerOutput(speakers);
    const SpeakerOutput onHeadphones = hardware.speakerOutput(headphones);
    const SpeakerOutput onDisplay = hardware.speakerOutput(display);
    for (std::uint32_t f = 0; f < frames; ++f) {
        ASSERT_NEAR(onSpeakersNow.sample(f, 0), chimeAt(first + f), 2e-4f);  // other audio only
        // The gain is the square of the output volume: 0.8 × 0.8 = 0.64 here and 0.6 × 0.6 = 0.36
        // on the display.
        ASSERT_NEAR(onHeadphones.sample(f, 1), 0.64f * bassAt(first + f), 2e-4f);
        ASSERT_NEAR(onDisplay.sample(f, 0), 0.36f * altoAt(first + f), 2e-4f);
    }
}

TEST_F(ProcessTapBridgeTest, QuitStandbyTapsRoutedApplicationsSilentlyBesideTheirChildren) {
    ProcessTapBridgeConfiguration configuration = onSpeakers({tap("test.alto", {alto}, 1, display), tap("test.bass", {bass})});
    configuration.quitStandby = true;
    auto bridge = make(configuration);
    // Unlike a bridge outside quit standby, this one keeps the routed application among its own as
    // well: two configurations beside one child.
    EXPECT_EQ(bridge->configurations().size(), 2u);
    EXPECT_EQ(bridge->routedBridges().size(), 1u);
    // Reads the targets, not the current gains, as nothing has been rendered. The routed
    // application is held at 0 because its child already plays it; at 1 it would be heard on both
    // outputs.
    const auto [routed, local] = bridge->mixer().withState([](MixerState& s) {
        return std::pair(s.application("test.alto")->gain.target, s.application("test.bass")->gain.target);
    });
    EXPECT_EQ(routed, 0.0f);
    EXPECT_EQ(local, 1.0f);
}

TEST_F(ProcessTapBridgeTest, ExcludingTheQuitServiceRewritesTheGlobalTapWithLiveProcessesOnly) {
    // Without bundle names in the taps, the list of process IDs is the only way to leave the quit
    // service out.
    environment.tapsNameBundles = false;
    ProcessTapBridgeConfiguration configuration = onSpeakers({});
    configuration.bypassedProcessObjectIDs = {alto, bass, chime};
    auto bridge = make(configuration);
    bridge->start();
    const AudioObjectID service = hardware.addProcess(processDefinition("test.service")).value;
    // One process appears and another vanishes after the start, so the list written at preparation
    // is out of date when the service is excluded.
    ASSERT_EQ(hardware.removeProcess(chime), status::ok);
    auto globalProcesses = [&] { return tapOnHardware(bridge->tapIDs()[0]).processes; };

    bridge->excludeQuitService(service, true, bass);
    // Starting from own, alto, bass and chime, the call drops chime because it no longer exists
    // and bass because it is passed as the last argument, then appends the service.
    EXPECT_EQ(globalProcesses(), (std::vector<AudioObjectID>{own, alto, service}));
    bridge->excludeQuitService(service, false, std::nullopt);
    // Taking the service out again does not bring bass or chime back.
    EXPECT_EQ(globalProcesses(), (std::vector<AudioObjectID>{own, alto}));

    ASSERT_EQ(hardware.removeProcess(service), status::ok);
    // The service has left the simulated system by now, and a process that does not exist cannot
    // be excluded.
    EXPECT_THROW(bridge->excludeQuitService(service, true, std::nullopt), ProcessTapBridgeError);
    // A refused write must reach the caller with its status, not leave it to believe that the tap
    // was changed.
    hardware.failNextCalls({AudioCall::setPropertyData}, 1, status::illegalOperation);
    try {
        bridge->excludeQuitService(alto, false, std::nullopt);
        FAIL() << "write succeeded";
    } catch (const ProcessTapBridgeError& error) {
        EXPECT_EQ(error.errorCase(), Case::coreAudio);
        EXPECT_EQ(error.status(), status::illegalOperation);
    }
}

TEST_F(ProcessTapBridgeTest, QuitServiceNeedsNoExclusionWhereThePlatformLeavesTheBundleOut) {
    auto bridge = make(onSpeakers({}));
    bridge->start();
    ASSERT_TRUE(bridge->excludesHostBundle());
    hardware.clearCallLog();
    // The tap already leaves the bundle out, so the call returns without reading or writing
    // anything; any live process can serve as the argument.
    bridge->excludeQuitService(alto, true, std::nullopt);
    EXPECT_TRUE(hardware.callLog().empty());
}

struct FinishedCase {
    const char* name;
    QuitAudioHandoff::Intent intent;
    bool fadeComplete;
    int unityInMilliseconds;  // relative to now
    bool expected;
};

// Each row sets an intent and a state of the blend, then asks whether the transition is finished.
// The blend is written into the mixer directly, so no fade has to be rendered.
class QuitFinishedTest : public ProcessTapBridgeTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(QuitFinishedTest, OnlyACompletedBlendHeardWithoutProtectionFinishes) {
    const FinishedCase& c = GetParam();
    HandoffClockFile file(clock);
    const std::shared_ptr<QuitAudioHandoff> handoff = file.handoff;
    handoff->request(c.intent);
    auto bridge = make(onSpeakers({tap("test.alto", {alto})}));
    bridge->start();
    hardware.renderCycle(speakers, frames);
    bridge->armQuitHandoff(handoff);
    bridge->mixer().withState([&](MixerState& s) {
        QuitAudioRenderProgress blend;
        blend.fade = QuitAudioFade(48000);
        // A fade is complete once its rendered frames reach its total; otherwise the count stays
        // where a new fade begins.
        if (c.fadeComplete) blend.fade.renderedFrames = blend.fade.totalFrames;
        // Signed arithmetic, since the offset may lie in the past: -1 gives one millisecond ago, 5
        // gives 5,000,000 ns ahead.
        blend.unityPresentedAt =
            hardware.hostClock().currentNanoseconds() + static_cast<std::int64_t>(c.unityInMilliseconds) * 1'000'000;
        s.quitBlend = blend;
    });
    EXPECT_EQ(bridge->quitTransitionFinished(), c.expected);
}

// Only the first row meets every condition: no intent pending, the fade complete, and full level
// already presented. Each of the others breaks exactly one of them.
INSTANTIATE_TEST_SUITE_P(
    Blends, QuitFinishedTest,
    ::testing::Values(FinishedCase{"Heard", QuitAudioHandoff::Intent::none, true, -1, true},
                      FinishedCase{"Protecting", QuitAudioHandoff::Intent::protect, true, -1, false},
                      FinishedCase{"Released", QuitAudioHandoff::Intent::release, true, -1, false},
                      FinishedCase{"NotYetHeard", QuitAudioHandoff::Intent::none, true, 5, false},
                      FinishedCase{"StillFading", QuitAudioHandoff::Intent::none, false, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTapBridgeTest, ReadyForQuitTransitionNeedsATimeStampedCallbackUnderTwoSecondsOld) {
    auto bridge = make(onSpeakers({tap("test.alto", {alto})}));
    bridge->start();
    EXPECT_FALSE(bridge->readyForQuitTransition());
    // The clock stands still during this cycle, so the age of the callback is exactly what the
    // next lines advance.
    hardware.renderCycle(speakers, frames, /*advanceClock*/ false);
    clock.advance(std::chrono::microseconds(1'999'999));
    EXPECT_TRUE(bridge->readyForQuitTransition());
    // One more microsecond makes the age two seconds exactly, which is already too old.
    clock.advance(std::chrono::microseconds(1));
    EXPECT_FALSE(bridge->readyForQuitTransition());

    // This callback is fresh, so only its invalid time stamp can be the reason for the refusal.
    hardware.setOutputTimeStampsValid(false);
    hardware.renderCycle(speakers, frames, false);
    EXPECT_FALSE(bridge->readyForQuitTransition());
}

struct PruneCase {
    const char* name;
    std::function<void(ProcessTapBridgeTest&)> disconnect;
};

class PruneTest : public ProcessTapBridgeTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, QuitStandbyDropsTheRouteWhoseOutputIsGone) {
    ProcessTapBridgeConfiguration configuration =
        onSpeakers({tap("test.alto", {alto}, 1, headphones), tap("test.bass", {bass}, 1, display)});
    configuration.quitStandby = true;
    auto bridge = make(configuration);
    bridge->start();
    GetParam().disconnect(*this);

    const auto pruning = bridge->pruneDisconnectedQuitRoutes();
    // The bridge's own output is the speakers, which no row touches; only the display goes away.
    EXPECT_FALSE(pruning.ownOutputGone);
    EXPECT_TRUE(pruning.droppedRoutes);
    EXPECT_TRUE(pruning.pruned());
    ASSERT_EQ(bridge->routedBridges().size(), 1u);
    EXPECT_EQ(bridge->routedBridges()[0]->outputDeviceID(), headphones);
    EXPECT_EQ(hardware.objectCounts().aggregates, 2u);  // the bridge's own and the kept route's
}

// Three ways for an output to be gone. In the last the device object is still there under its old
// ID but now carries another identity, so checking that the ID exists would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Disconnects, PruneTest,
    ::testing::Values(PruneCase{"Removed", [](auto& t) { t.hardware.removeOutputDevice(t.display); }},
                      PruneCase{"NoLongerAlive", [](auto& t) { t.hardware.setDeviceAlive(t.display, false); }},
                      PruneCase{"IdentityReplaced",
                                [](auto& t) { t.hardware.changeDeviceIdentity(t.display, "projector", "Projector"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTapBridgeTest, QuitStandbyReportsItsOwnOutputGoneWithoutARouteDropped) {
    ProcessTapBridgeConfiguration configuration = onSpeakers({tap("test.alto", {alto}, 1, headphones)});
    configuration.quitStandby = true;
    auto bridge = make(configuration);
    bridge->start();
    hardware.setDeviceAlive(speakers, false);

    const auto pruning = bridge->pruneDisconnectedQuitRoutes();
    EXPECT_TRUE(pruning.ownOutputGone);
    EXPECT_FALSE(pruning.droppedRoutes);
    // Either finding alone counts as pruned; here it is the lost output, while the route to the
    // headphones stays.
    EXPECT_TRUE(pruning.pruned());
    EXPECT_EQ(bridge->routedBridges().size(), 1u);
}

TEST_F(ProcessTapBridgeTest, AppBridgeNeverPrunesItsRoutes) {
    auto bridge = make(onSpeakers({tap("test.alto", {alto}, 1, display)}));
    bridge->start();
    hardware.removeOutputDevice(display);
    // Outside quit standby the call changes nothing, even though the route's output has really
    // been removed.
    EXPECT_FALSE(bridge->pruneDisconnectedQuitRoutes().pruned());
    EXPECT_EQ(bridge->routedBridges().size(), 1u);
}

TEST_F(ProcessTapBridgeTest, RenderCallbackOwnsItsMixer) {
    MixerConfiguration configuration;
    configuration.applications = {tap("test.alto", {alto})};
    auto mixer = std::make_shared<ProcessTapMixer>(configuration, hardware.hostClock(), clock);
    mixer->prepare(rate);
    // Puts the master gain at the end of its ramp. Otherwise the first samples would still follow
    // the ramp and the exact level expected below would not hold.
    mixer->withState([](MixerState& s) { s.master.current = s.master.target; s.master.remainingFrames = 0; });
    const std::weak_ptr<ProcessTapMixer> weak = mixer;
    // The only strong reference moves into the callback, so from here on the weak pointer tells
    // whether the callback keeps the mixer alive.
    AudioIOBlock callback = ProcessTapAudioBridge::renderCallback(std::move(mixer));
    ASSERT_FALSE(weak.expired());

    // 64 frames of two interleaved channels: 128 floats, or 512 bytes, in a single buffer.
    std::vector<float> in(2 * 64, 0.5f), out(2 * 64, 0.0f);
    AudioBuffer inputBuffer{2, static_cast<std::uint32_t>(in.size() * sizeof(float)), in.data()};
    AudioBuffer outputBuffer{2, static_cast<std::uint32_t>(out.size() * sizeof(float)), out.data()};
    const AudioBufferList input{&inputBuffer, 1};
    AudioBufferList output{&outputBuffer, 1};
    callback(input, output, AudioTimeStamp{});
    EXPECT_NEAR(out[0], 0.5f, 1e-5f);
    EXPECT_NEAR(out.back(), 0.5f, 1e-5f);

    // Clearing the callback must free the mixer, which shows that nothing else has kept a
    // reference to it.
    callback = nullptr;
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tessaly::test
