// The audio controller over the simulated sound system and the real engine: construction, the
// start at launch and its monitoring, the master volume, output selection and bridge recovery.

#include "ControllerHarness.h"

#include "telemetry/core/AppAnalytics.h"
#include "foundation/l10n/L10n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>

namespace tessaly {
namespace {

using test::ControllerHarness;
using namespace std::chrono_literals;

// Runs the audio controller against simulated hardware, with queues and a clock that the tests
// drive by hand. The harness builds the controller with its start still queued; settling runs the
// queued work and advancing lets time pass, so delays are checked without waiting. Results are
// read from the controller's published state, the hardware's call log and device properties, and
// the stored settings and health counts. Calls to fail are set up in advance, and the log is
// cleared before the step to be measured. The quit test wires up its own parts, because there the
// order of teardown is the subject.
TEST(AudioDeviceControllerConstruction, FreshDomainReadsDefaultsAndWaitsForTheIntroduction) {
    ControllerHarness harness(test::controllerWorld(), false);
    // Stored as true beforehand, so that the false read back below shows that construction writes
    // this setting rather than leaving it alone.
    harness.settings->set("highFidelityBypassEnabled", SettingsValue(true));
    AudioDeviceController& controller = harness.make();

    EXPECT_FLOAT_EQ(controller.soundOptions().maximumVolume(), 0.85f);
    // Compared by bits because the exact result matters: this is the float just above the one
    // nearest to 2.2, a difference that EXPECT_FLOAT_EQ would accept.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(controller.soundOptions().volumeBoostGain()), 0x400CCCCEu);
    EXPECT_TRUE(controller.soundOptions().deviceSwitchProtectionEnabled());
    EXPECT_TRUE(controller.soundOptions().suddenChangeProtectionEnabled());
    EXPECT_TRUE(controller.soundOptions().lifecycleTransitionEnabled());
    EXPECT_TRUE(controller.soundOptions().startupFadeInEnabled());
    EXPECT_FLOAT_EQ(controller.outputPreferences().defaultDeviceVolume(), 1);
    EXPECT_FLOAT_EQ(controller.applications().defaultApplicationVolume(), 1);
    EXPECT_EQ(controller.outputState().deviceName(), "正在读取…");
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().processingMode, "等待音频设备");
    EXPECT_FALSE(controller.permissionIntroduction().hasCompletedPermissionIntroduction());
    EXPECT_EQ(harness.settings->object("hasCompletedPermissionIntroduction"), SettingsValue(false));
    EXPECT_EQ(harness.settings->object("highFidelityBypassEnabled"), SettingsValue(false));
    EXPECT_EQ(harness.health.snapshot().launchCount, 1);

    // Running all the queued work must still start nothing while the introduction is unfinished.
    // The absence of an aggregate device shows that the engine was not even tried.
    harness.settle();
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_TRUE(harness.hardware.calls(AudioCall::createAggregateDevice).empty());

    // Finishing the introduction starts the audio.
    controller.permissionIntroduction().completePermissionIntroduction();
    harness.settle();
    EXPECT_TRUE(controller.audioServicesRunning());
    EXPECT_EQ(harness.settings->object("hasCompletedPermissionIntroduction"), SettingsValue(true));
}

TEST(AudioDeviceControllerConstruction, HeldRestartSessionStartsWithoutTheIntroduction) {
    ControllerHarness harness(test::controllerWorld(), false);
    // The session has to be stored before the controller is made, as its presence is what lets the
    // start go ahead with the introduction unfinished.
    harness.sessions.store(std::make_shared<RestartPlaybackSession>("token", QuitAudioSnapshot{}, nullptr, 0));
    AudioDeviceController& controller = harness.make();
    // Only the main thread's queue runs, so the start stops at the point where its first read has
    // been handed to the background queue: it is in progress, with exactly one task pending.
    harness.mainThread.runAll();
    EXPECT_TRUE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_EQ(harness.background.pendingCount(), 1u);
    harness.sessions.clear();
}

// Three assignments give three announcements but one change signal. Control is on from the start,
// so setting it to true changes nothing, the first false is the change, and the second false is
// only announced.
TEST(AudioDeviceControllerConstruction, EveryAssignmentAnnouncesAndOnlyChangesSignal) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.make();
    int announced = 0;
    std::vector<bool> changes;
    QObject::connect(&controller, &AudioDeviceController::objectWillChange, [&] { ++announced; });
    QObject::connect(&controller.outputState(), &OutputState::isControlEnabledChanged, [&](bool value) { changes.push_back(value); });
    controller.setControlEnabled(true);
    controller.setControlEnabled(false);
    controller.setControlEnabled(false);
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(changes, std::vector<bool>{false});
}

class AudioDeviceControllerStart : public ::testing::Test {
protected:
    ControllerHarness harness;
};

TEST_F(AudioDeviceControllerStart, StartsOnTheDefaultOutputWithoutRaisingIt) {
    AudioDeviceController& controller = harness.started();
    const AudioObjectID speakers = harness.device("speakers");
    EXPECT_TRUE(controller.audioServicesRunning());
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_EQ(controller.outputState().deviceID(), speakers);
    EXPECT_EQ(controller.outputState().deviceName(), "Speakers");
    EXPECT_TRUE(controller.outputState().supportsNativeVolume());
    EXPECT_FALSE(controller.outputState().supportsSoftwareVolume());
    EXPECT_EQ(controller.outputState().outputDevices().size(), 3u);
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), speakers);
    // A fresh installation measures the built-in output at 0.2: its level is kept, not raised to
    // the default volume of 1.
    const std::vector<float> writes = harness.volumeWrites(speakers);
    // Checked first because all_of is true for an empty list, so without any write the next check
    // would prove nothing.
    EXPECT_FALSE(writes.empty());
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](float v) { return v <= 0.2f + 1e-6f; }));
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
    EXPECT_EQ(harness.settings->stringArrayValue("knownOutputDeviceUIDs"), std::vector<std::string>{"speakers"});
    EXPECT_EQ(harness.settings->stringValue("audioDriverKitHistoryCurrentUID"), "speakers");
    // Both listeners are installed, through the resource diagnostics.
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 2);

    // Everything heard passes through the engine, once its start-up fade (0.8 s) is over.
    for (int i = 0; i < 100; ++i) harness.hardware.renderCycle(speakers, 512);
    // The 100 cycles above render 51,200 frames, more than a second at 44.1 or 48 kHz and so past
    // the 0.8 s fade.
    EXPECT_GT(harness.hardware.speakerOutput(speakers).peak(), 0.01f);

    controller.stop();
    harness.settle();
    // Stopping must undo the whole start: the bridge, both listeners and the aggregate device are
    // gone once the queued teardown has run.
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_EQ(harness.bridge(), nullptr);
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 0);
    EXPECT_EQ(harness.hardware.objectCounts().aggregates, 0u);
}

TEST_F(AudioDeviceControllerStart, ListenerBurstGivesOneDebouncedRefreshThatRebuildsTheList) {
    AudioDeviceController& controller = harness.started();
    harness.advance(400ms);  // the playing applications get their own taps
    // Start-up reads the device list too, so the log is cleared to count only what the burst
    // causes.
    harness.hardware.clearCallLog();
    // The size query for the device list stands for one rebuild of the list.
    auto listRebuilds = [&] { return harness.hardware.calls(AudioCall::propertyDataSize, selector::devices).size(); };
    for (int report = 0; report < 10; ++report) {
        DeviceDefinition extra;
        extra.uid = "extra-" + std::to_string(report);
        extra.name = "Extra " + std::to_string(report);
        ASSERT_TRUE(harness.hardware.addOutputDevice(extra).ok());
        harness.advance(10ms);
    }
    // The last report came at 0.09 s; the refresh follows 0.12 s later.
    harness.advance(105ms);
    // The clock now stands at 205 ms and the last report came at 90 ms, so the refresh is due at
    // 210 ms. The next 15 ms take it past that point. Had the delay run from the first report, the
    // refresh would have come at 120 ms.
    EXPECT_EQ(listRebuilds(), 0u);
    harness.advance(15ms);
    EXPECT_EQ(listRebuilds(), 1u);
    // The three devices of the simulated world and the ten added here, all picked up by a single
    // refresh.
    EXPECT_EQ(controller.outputState().outputDevices().size(), 13u);
    harness.advance(500ms);
    EXPECT_EQ(listRebuilds(), 1u);
}

TEST_F(AudioDeviceControllerStart, UnreadableDefaultOutputStartsNothing) {
    // This status is a real failure, unlike the notReady used in the tests below: the start
    // reports an error and gives up instead of waiting for the server.
    harness.hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 1,
                                   status::unspecified);
    AudioDeviceController& controller = harness.started();
    EXPECT_EQ(controller.errorMessage(), "无法读取默认音频输出");
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_TRUE(harness.hardware.calls(AudioCall::addPropertyListener).empty());
    // Two seconds would be enough for a retry each second to show itself, so the empty log
    // afterwards shows that none was scheduled.
    harness.advance(2s);
    EXPECT_TRUE(harness.hardware.calls(AudioCall::createAggregateDevice).empty());
}

// A sound server that does not answer yet (the desktop still starting it) is waited for: the start
// listens for the server's first picture, reads once more at once (a picture that came while the
// listener was installed is heard by no one), then each second, shows no error meanwhile, and
// runs once the server answers.
TEST_F(AudioDeviceControllerStart, AServerNotAnsweringYetIsWaitedForAndThenStarts) {
    // The four refusals are used up by the first read, the immediate second read and the reads
    // after 1 s and 2 s. The read at 3 s is the first to be answered.
    harness.hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 4,
                                   status::notReady);
    AudioDeviceController& controller = harness.started();
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_TRUE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 1) << "the first picture's";
    harness.advance(2s);
    EXPECT_FALSE(controller.audioServicesRunning()) << "two more reads were refused";
    harness.advance(1s);
    EXPECT_TRUE(controller.audioServicesRunning());
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_EQ(controller.outputState().deviceName(), "Speakers");
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 2)
        << "the first picture's listener went; the default output's and the device list's stay";
}

// The server's first picture is an event: the waiting start reads again as it comes, not a second later.
TEST_F(AudioDeviceControllerStart, TheServersFirstPictureStartsAWaitingStartAtOnce) {
    // Two refusals cover the first read and the immediate second one, so the start is waiting when
    // the default output appears.
    harness.hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 2,
                                   status::notReady);
    AudioDeviceController& controller = harness.started();
    ASSERT_FALSE(controller.audioServicesRunning());
    // Cleared first, so that setting the speakers again is a real change of the property. The work
    // is then settled without advancing the time, so the one-second retry cannot be what starts
    // the audio.
    harness.hardware.clearDefaultOutputDevice();
    harness.hardware.setDefaultOutputDevice(harness.device("speakers"));
    harness.settle();
    EXPECT_TRUE(controller.audioServicesRunning());
    EXPECT_EQ(controller.outputState().deviceName(), "Speakers");
}

TEST_F(AudioDeviceControllerStart, StopWhileWaitingForTheServerStartsNothingLater) {
    harness.hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 1,
                                   status::notReady);
    AudioDeviceController& controller = harness.started();
    controller.stop();
    harness.advance(3s);
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
}

// A listener the server refused while it was busy is installed at a later refresh, so that the
// output's changes are heard for the rest of the session.
TEST_F(AudioDeviceControllerStart, AListenerRefusedAtStartIsInstalledAtALaterRefresh) {
    harness.hardware.failNextCalls({AudioCall::addPropertyListener, systemObject, selector::defaultOutputDevice}, 1,
                                   status::notReady);
    AudioDeviceController& controller = harness.started();
    ASSERT_TRUE(controller.audioServicesRunning());
    // Only the default output's listener was refused, yet neither is held: the pair is not left
    // half installed. The audio runs all the same.
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 0);
    // Not tried again each second while the hardware does not answer (a sound server away)...
    harness.hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::defaultOutputDevice}, 12,
                                   status::notReady);
    harness.advance(2s);
    // The one logged call is the refused attempt at the start, as failed calls are logged too. A
    // second entry would mean that the installation was tried again while the hardware was not
    // answering.
    EXPECT_EQ(harness.hardware.calls(AudioCall::addPropertyListener, selector::defaultOutputDevice).size(), 1u);
    // ...but once it answers again (the twelve refused reads are the refreshes' of 12 s).
    harness.advance(12s);
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 2);
    controller.stop();
    harness.settle();
    EXPECT_EQ(harness.diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 0);
}

TEST_F(AudioDeviceControllerStart, StopDuringTheFirstReadLetsALaterStartRun) {
    AudioDeviceController& controller = harness.make();
    // Leaves the first read waiting on the background queue, so that stop() comes between the
    // request and its result.
    harness.mainThread.runAll();
    ASSERT_TRUE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    controller.prepareAudioServices();  // a start is under way
    // Still one task: asking for the services while a start is under way does not queue a second
    // read.
    EXPECT_EQ(harness.background.pendingCount(), 1u);

    controller.stop();
    EXPECT_FALSE(controller.permissionIntroduction().isAudioPermissionSetupInProgress());
    // The cancelled read is still in the queue and runs here; its result must be dropped.
    harness.settle();
    EXPECT_FALSE(controller.audioServicesRunning()) << "the cancelled read starts nothing";

    // Stopping has to clear the mark of a start in progress, otherwise this request would be taken
    // for a repeat of the cancelled one and ignored.
    controller.prepareAudioServices();
    harness.settle();
    EXPECT_TRUE(controller.audioServicesRunning());
    EXPECT_NE(harness.bridge(), nullptr);
}

TEST_F(AudioDeviceControllerStart, DisabledControlStartsAndRefreshesNothing) {
    AudioDeviceController& controller = harness.make();
    // The start is still queued when control goes off, so it has to look at the switch when it
    // runs, not when it was queued. The explicit start and refresh below must do nothing either.
    controller.setControlEnabled(false);
    harness.settle();
    controller.prepareAudioServices();
    controller.refresh(false);
    harness.settle();
    EXPECT_FALSE(controller.audioServicesRunning());
    EXPECT_TRUE(controller.outputState().outputDevices().empty());
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().processingMode, "等待音频设备");
}

class AudioDeviceControllerMasterVolume : public ::testing::Test {
protected:
    ControllerHarness harness;
    // Needs the harness declared above it, since members are initialized in that order. The
    // identifier is known before any controller exists, so tests can still write settings before
    // the start.
    AudioObjectID speakers = harness.device("speakers");

    // The writes of one volume change, each with the time since the change.
    std::vector<std::pair<float, double>> writesOf(std::function<void()> change, Duration span = 600ms) {
        std::vector<std::pair<float, double>> writes;
        harness.hardware.clearCallLog();
        const MonotonicTime start = harness.scheduler.now();
        std::size_t seen = 0;
        change();
        // Goes forward a millisecond at a time and runs the queued work before each look at the
        // log, so a write is stamped with the millisecond in which it fell due. The log keeps
        // growing, and the count of writes already seen marks where the new ones begin.
        for (Duration passed{}; passed <= span; passed += 1ms) {
            harness.settle();
            const std::vector<float> values = harness.volumeWrites(speakers);
            for (; seen < values.size(); ++seen) writes.emplace_back(values[seen], toSeconds(harness.scheduler.now() - start));
            harness.scheduler.advance(1ms);
        }
        return writes;
    }
};

// The rise from 0.2 to 0.5 is written in 22 equal steps 20 ms apart: the first, at once, is about
// 0.2136 and the last comes at 420 ms, well within the 600 ms watched. The later changes each
// start from the level the previous one left, so their order matters: 0.5 falls to 0.1, rises by
// 0.15 to 0.25, and then moves by only 0.00005, which writes nothing.
TEST_F(AudioDeviceControllerMasterVolume, SuddenRiseOnANativeOutputIsRampedInTwentyTwoSteps) {
    AudioDeviceController& controller = harness.started();
    ASSERT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
    const auto writes = writesOf([&] { controller.masterVolume().setVolume(0.5f); });
    ASSERT_EQ(writes.size(), 22u);
    for (std::size_t k = 1; k <= writes.size(); ++k) {
        EXPECT_FLOAT_EQ(writes[k - 1].first, 0.2f + 0.3f * static_cast<float>(k) / 22) << k;
        EXPECT_NEAR(writes[k - 1].second, 0.020 * static_cast<double>(k - 1), 1e-6) << k;
    }
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.5f);
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.5f);

    EXPECT_EQ(writesOf([&] { controller.masterVolume().setVolume(0.1f); }).size(), 1u) << "a fall is immediate";
    const auto small = writesOf([&] { controller.masterVolume().setVolume(0.25f); });
    ASSERT_EQ(small.size(), 1u) << "a rise of 0.15 is written at once";
    EXPECT_FLOAT_EQ(small[0].first, 0.25f);
    EXPECT_TRUE(writesOf([&] { controller.masterVolume().setVolume(0.25005f); }).empty()) << "below the change threshold";
}

// A stepped rise reads the limit again at each step and gives way to the next level asked for: no
// later step may write above a limit set meanwhile, or undo a fall.
TEST(AudioDeviceControllerMasterRamp, ARiseUnderWayKeepsANewLimitAndGivesWayToAFall) {
    struct Case {
        const char* name;
        std::function<void(AudioDeviceController&)> meanwhile;
        float lands;
    };
    const Case cases[] = {
        {"a limit set",
         [](AudioDeviceController& controller) {
             controller.soundOptions().setMaximumVolume(0.5f);
             controller.soundOptions().setMaximumVolumeEnabled(true);
         },
         0.5f},
        {"a fall", [](AudioDeviceController& controller) { controller.masterVolume().setVolume(0.1f); }, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh harness, so a limit set in one cannot bound the other.
        ControllerHarness harness;
        AudioDeviceController& controller = harness.started();
        const AudioObjectID speakers = harness.device("speakers");
        // Advances in single milliseconds with the queues run in between, so that each step of the
        // ramp can schedule the next and have it run on time.
        auto run = [&](Duration span) {
            for (Duration passed{}; passed < span; passed += 1ms) {
                harness.settle();
                harness.scheduler.advance(1ms);
            }
            harness.settle();
        };
        ASSERT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
        controller.masterVolume().setVolume(0.9f);
        run(100ms);
        // Still below 0.5, the limit set in the first case. That case therefore has to go on
        // rising and stop at the new limit, while in the second the pending steps must be dropped.
        ASSERT_LT(harness.deviceVolume(speakers), 0.45f) << "still rising";
        // Steps written before the change were allowed, so only later writes may be judged.
        harness.hardware.clearCallLog();

        c.meanwhile(controller);
        run(600ms);
        const std::vector<float> writes = harness.volumeWrites(speakers);
        ASSERT_FALSE(writes.empty());
        // Has no tolerance on purpose: in the fall case a single leftover step of the rise would
        // be above 0.1 and fail here.
        EXPECT_LE(*std::max_element(writes.begin(), writes.end()), c.lands);
        EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), c.lands);
        EXPECT_FLOAT_EQ(controller.masterVolume().volume(), c.lands);
    }
}

TEST_F(AudioDeviceControllerMasterVolume, LimitAndBoostBoundTheMaster) {
    // Settings are written before the controller is made, so that it starts with them. Sudden
    // change protection is off so that the rise is one write and not a ramp; asking for 1 then
    // writes the limit, 0.6.
    write(*harness.settings, keys::maximumVolumeEnabled, true);
    write(*harness.settings, keys::maximumVolume, 0.6f);
    write(*harness.settings, keys::suddenChangeProtectionEnabled, false);
    AudioDeviceController& controller = harness.started();
    const auto writes = writesOf([&] { controller.masterVolume().setVolume(1); });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_FLOAT_EQ(writes[0].first, 0.6f);

    // Raised elsewhere above the limit: the next pass brings it back.
    harness.hardware.setExternalPropertyData(speakers, {selector::volumeScalar, scope::output}, PropertyValue(0.9f));
    // The level was changed behind the controller's back. The refresh has to compare the device's
    // real level with the limit and write 0.6 to the device as well as publish it.
    controller.refresh(false);
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.6f);
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.6f);
}

// A limit of 1.5 lies above the device's own range, which ends at 1, so it does not hold the
// device back. At full device volume the displayed percentage is the limit's 150, not 100.
TEST(AudioDeviceControllerBoost, GainFourAndLimitOneAndAHalfAllowTheWholeDevice) {
    ControllerHarness harness;
    write(*harness.settings, keys::maximumVolumeEnabled, true);
    write(*harness.settings, keys::maximumVolume, 1.5f);
    write(*harness.settings, keys::volumeBoostEnabled, true);
    write(*harness.settings, keys::volumeBoostGain, 4.0f);
    write(*harness.settings, keys::suddenChangeProtectionEnabled, false);
    AudioDeviceController& controller = harness.started();
    EXPECT_FLOAT_EQ(controller.masterVolume().maximumAllowedVolume(), 1);
    controller.masterVolume().setVolume(1);
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 1);
    EXPECT_EQ(controller.masterVolume().displayedPercent(), 150);
}

TEST(AudioDeviceControllerSoftwareVolume, NearUnityIsPublishedAndStoredAsOne) {
    ControllerHarness harness(test::controllerWorld("display"));
    write(*harness.settings, keys::suddenChangeProtectionEnabled, false);
    // Starts the software volume at 0.5, so that the step to 0.9996 is a clear change and its
    // rounding to 1 can be seen.
    harness.settings->set("defaultDeviceVolume", SettingsValue(0.5));
    AudioDeviceController& controller = harness.started();
    ASSERT_TRUE(controller.outputState().supportsSoftwareVolume());
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.5f);
    controller.masterVolume().setVolume(0.9996f);
    // Compared exactly: 0.9996 must become 1 itself, both as published and as stored, not merely
    // something close to it.
    EXPECT_EQ(controller.masterVolume().volume(), 1.0f);
    EXPECT_EQ(harness.settings->doubleValue("softwareVolume"), 1.0);
    EXPECT_FALSE(controller.masterVolume().isMuted());

    // Without a mute control, mute goes through the volume and comes back to it.
    controller.masterVolume().toggleMute();
    EXPECT_EQ(controller.masterVolume().volume(), 0.0f);
    EXPECT_TRUE(controller.masterVolume().isMuted());
    controller.masterVolume().toggleMute();
    EXPECT_EQ(controller.masterVolume().volume(), 1.0f);
}

class AudioDeviceControllerSelection : public ::testing::Test {
protected:
    ControllerHarness harness;
    // Starting in an initializer gives each selection test a running controller. It relies on the
    // harness being declared first.
    AudioDeviceController& controller = harness.started();

    AudioOutputDeviceInfo listed(const std::string& uid) {
        for (const AudioOutputDeviceInfo& device : controller.outputState().outputDevices()) {
            if (device.uid == uid) return device;
        }
        // Records a failure without ending the test, since a helper that returns a value cannot
        // use the fatal ASSERT macros. The caller goes on with an empty device.
        ADD_FAILURE() << uid << " is not listed";
        return {};
    }
    // Keeps the phases in the order they were logged, so that tests can check the sequence as well
    // as the presence.
    std::vector<std::string> routePhases() {
        std::vector<std::string> phases;
        for (const nlohmann::json& line : harness.routeLog()) phases.push_back(line.at("phase").get<std::string>());
        return phases;
    }
};

TEST_F(AudioDeviceControllerSelection, RefusedSwitchReportsTheStatusAndStillRefreshes) {
    // What the start itself recorded is cleared, so the empty list below shows that a refused
    // switch is not counted as a use of the feature.
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    const AudioOutputDeviceInfo dac = listed("usb-dac");
    // The start has already created aggregates, so the rebuild shows up as a rise above this
    // count.
    const std::size_t aggregatesBefore = harness.hardware.calls(AudioCall::createAggregateDevice).size();
    harness.hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector::defaultOutputDevice}, 1, -50);
    controller.outputSwitch().selectOutputDevice(dac, true, "quick_panel_device_picker");
    EXPECT_EQ(controller.errorMessage(), "切换到“USB DAC”失败（声音服务器错误 -50）");
    harness.settle();
    // The controller forgot its output, so the refresh set the system's output up again.
    EXPECT_EQ(controller.outputState().deviceID(), harness.device("speakers"));
    EXPECT_GT(harness.hardware.calls(AudioCall::createAggregateDevice).size(), aggregatesBefore);
    EXPECT_TRUE(analytics.entries().empty());
    const std::vector<std::string> phases = routePhases();
    const auto requested = std::find(phases.begin(), phases.end(), "selection_requested");
    ASSERT_NE(requested, phases.end());
    // The search begins at the selection's own entry, so this passes only if the write was logged
    // after the selection.
    EXPECT_NE(std::find(requested, phases.end(), "write_requested"), phases.end());
}

TEST_F(AudioDeviceControllerSelection, UserSelectionSwitchesAndCountsOnce) {
    RecordingAppAnalytics& analytics = harness.analytics;
    // Cleared after the start, so that exactly one record is left to compare: the switch made by
    // the user.
    analytics.clear();
    controller.outputSwitch().selectOutputDevice(listed("usb-dac"), true, "quick_panel_device_picker");
    harness.settle();
    EXPECT_EQ(controller.outputState().deviceID(), harness.device("usb-dac"));
    EXPECT_EQ(controller.outputState().deviceName(), "USB DAC");
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), harness.device("usb-dac"));
    EXPECT_EQ(analytics.entries(),
              (std::vector<AnalyticsRecord>{{AnalyticsEvent::feature, AnalyticsFeature::outputSwitch, {}, {}}}));
    EXPECT_EQ(controller.outputSwitch().outputSelectionRevision(), 1u);
    EXPECT_EQ(harness.settings->stringValue("audioDriverKitHistoryPreviousUID"), "speakers");

    // Selecting the output already in use writes nothing, and an automatic one counts nothing.
    harness.hardware.clearCallLog();
    // The same output again, now marked as automatic: the hardware gets no write, and the
    // analytics stay at the one record from the user's switch.
    controller.outputSwitch().selectOutputDevice(listed("usb-dac"), false, "automatic_device_arrival");
    EXPECT_TRUE(harness.hardware.calls(AudioCall::setPropertyData, selector::defaultOutputDevice).empty());
    EXPECT_EQ(analytics.entries().size(), 1u);
    // The former private output is never selected.
    AudioOutputDeviceInfo former = listed("speakers");
    // Only the identifier of an otherwise valid device is changed, so the identifier alone is what
    // can have the selection ignored.
    former.uid = "com.kovrin.corvexa.audiodriverkit.output";
    controller.outputSwitch().selectOutputDevice(former, true, "quick_panel_device_picker");
    EXPECT_EQ(controller.outputState().deviceID(), harness.device("usb-dac"));
}

TEST(AudioDeviceControllerRecovery, FailingStartsRetryWithGrowingDelaysThenPause) {
    ControllerHarness harness;
    // Far more failures than the series of retries can use up, so no attempt succeeds by chance.
    harness.hardware.failNextCalls({AudioCall::createAggregateDevice, 0, 0}, 1000, status::unspecified);
    AudioDeviceController& controller = harness.make();
    std::vector<std::pair<std::string, double>> statuses;
    const MonotonicTime start = harness.scheduler.now();
    QObject::connect(&controller.diagnosticsReport(), &DiagnosticsReport::diagnosticsChanged, [&](const AudioDiagnostics& diagnostics) {
        // The diagnostics signal also comes when other fields change, so a status is recorded only
        // when it differs from the last one.
        if (statuses.empty() || statuses.back().first != diagnostics.recoveryStatus) {
            statuses.emplace_back(diagnostics.recoveryStatus, toSeconds(harness.scheduler.now() - start));
        }
    });
    harness.settle();
    ASSERT_TRUE(controller.bridge().recoveryPending());
    controller.bridge().scheduleRecovery();  // a retry is pending: nothing changes
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 1);

    // The delays of 1, 2, 4, 8 and 16 s add up to 31 s, so 40 s covers the whole series and leaves
    // time for a further retry to show up, if there were one.
    harness.advance(40s, 10ms);
    std::vector<std::pair<std::string, double>> scheduled;
    for (const auto& status : statuses) {
        // Keeps the countdown texts and the final pause and drops the statuses in between, so that
        // each remaining entry marks the moment a start failed.
        if (status.first.find("秒后自动恢复") != std::string::npos || status.first == "自动恢复已暂停") scheduled.push_back(status);
    }
    const std::vector<std::string> expected = {"1 秒后自动恢复", "2 秒后自动恢复", "4 秒后自动恢复", "8 秒后自动恢复",
                                               "16 秒后自动恢复", "自动恢复已暂停"};
    ASSERT_EQ(scheduled.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(scheduled[i].first, expected[i]);
    for (std::size_t i = 1; i < scheduled.size(); ++i) {
        // Entry i follows the one before it by 2 to the power of i - 1 seconds, the delay that the
        // earlier entry announced: the pause comes 16 s after the last countdown was shown.
        EXPECT_NEAR(scheduled[i].second - scheduled[i - 1].second, double(1 << (i - 1)), 0.05) << i;
    }
    EXPECT_EQ(controller.errorMessage(), "音频通道连续恢复失败，请手动刷新后重试");
    EXPECT_FALSE(controller.bridge().recoveryPending());
    // Six failed starts are the first one and its five retries, and only the retries count as
    // recovery attempts.
    EXPECT_EQ(harness.health.snapshot().bridgeStartupFailureCount, 6);
    EXPECT_EQ(harness.health.snapshot().recoveryAttemptCount, 5);

    // The user's retry starts the series again.
    controller.retry();
    harness.settle();
    // Back to 1 and not 7: the manual retry resets the count, and its own failing start then
    // schedules the first delay again.
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 1);
    EXPECT_TRUE(controller.bridge().recoveryPending());
}

TEST(AudioDeviceControllerDefaultWorld, PlaysAtLaunchAndFollowsTheDefaultOutput) {
    ControllerHarness harness(worldFile::defaultWorld());
    AudioDeviceController& controller = harness.started();
    // The first bridge starts before the first discovery has listed the applications (it plays
    // them through its global tap); 0.35 s later a bridge with a tap per application follows.
    harness.advance(400ms);
    SimulatedAudioHardware& hardware = harness.hardware;
    const AudioObjectID speakers = harness.device("tessaly:builtin-speakers");
    const AudioObjectID headset = harness.device("tessaly:usb-headset");
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), speakers);
    std::vector<std::string> captured;
    for (const ApplicationTapConfiguration& application : harness.bridge()->configurations()) {
        captured.push_back(application.bundleID);
    }
    EXPECT_NE(std::find(captured.begin(), captured.end(), "org.tessaly.demo.melody"), captured.end());
    EXPECT_EQ(harness.bridge()->tapIDs().size(), captured.size() + 1);
    for (int i = 0; i < 100; ++i) hardware.renderCycle(speakers, 512);  // past the 0.8 s start-up fade
    EXPECT_GT(hardware.speakerOutput(speakers).peak(), 0.05f);

    // The system moves to the headset: one refresh moves the bridge, and with device-switch
    // protection the headset's level is written only once the held start has succeeded.
    hardware.clearCallLog();
    // The queues are run one by one rather than settled together, so the test can stop between the
    // controller's move to the headset and the engine's queued switch. At that point the new
    // output is published but its level must not have been written.
    ASSERT_EQ(hardware.setDefaultOutputDevice(headset), status::ok);
    harness.notifications.runAll();
    harness.mainThread.runAll();
    harness.scheduler.advance(120ms);  // the debounced refresh runs; the engine's switch is queued
    EXPECT_EQ(controller.outputState().deviceID(), headset);
    EXPECT_TRUE(harness.volumeWrites(headset).empty());
    harness.settle();
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), headset);
    EXPECT_FALSE(harness.volumeWrites(headset).empty());
    // The log was cleared before the move, so one list query means that the whole switch took a
    // single refresh.
    EXPECT_EQ(hardware.calls(AudioCall::propertyDataSize, selector::devices).size(), 1u);

    // The held output fades in over 0.45 s.
    std::vector<float> peaks;
    // Sixty cycles of 512 frames last about 0.7 s at 44.1 kHz, so the final peak is past the fade
    // and serves as the reference for full level.
    for (int i = 0; i < 60; ++i) {
        hardware.renderCycle(headset, 512);
        peaks.push_back(hardware.speakerOutput(headset).peak());
    }
    EXPECT_LT(peaks.front(), 0.2f * peaks.back());
    // 0.45 s at 44,100 frames per second is 38 whole cycles of 512. Cycle 19 must still be below
    // the final level, and cycle 42, just after the fade, must have passed 80 percent of it.
    const int fadeCycles = static_cast<int>(0.45 * 44100 / 512);
    EXPECT_LT(peaks[fadeCycles / 2], peaks.back());
    EXPECT_GT(peaks[fadeCycles + 4], 0.8f * peaks.back());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(AudioDeviceControllerMute, NativeMuteWritesTheDeviceAndAFailureKeepsTheState) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    const AudioObjectID speakers = harness.device("speakers");
    // Reads the mute property from the device itself, so that the published state and the hardware
    // are checked separately.
    auto deviceMuted = [&] {
        return harness.hardware.property<std::uint32_t>(speakers, {selector::mute, scope::output}).value != 0;
    };
    controller.masterVolume().toggleMute();
    EXPECT_TRUE(controller.masterVolume().isMuted());
    EXPECT_TRUE(deviceMuted());

    // Setting the volume it already has, while muted, writes it and unmutes.
    harness.hardware.clearCallLog();
    // Setting an unchanged level would otherwise write nothing; while muted it counts as a wish to
    // hear the output, so it must not be skipped as a repeat.
    controller.masterVolume().setVolume(controller.masterVolume().volume());
    EXPECT_EQ(harness.volumeWrites(speakers).size(), 1u);
    EXPECT_FALSE(controller.masterVolume().isMuted());
    EXPECT_FALSE(deviceMuted());

    // Fails one write only. The first request reports false, keeps the published state unmuted and
    // sets an error; the same request again succeeds, reports true and clears that error.
    harness.hardware.failNextCalls({AudioCall::setPropertyData, speakers, selector::mute}, 1, status::unspecified);
    std::vector<bool> landed;
    controller.masterVolume().setMuted(true, [&](bool took) { landed.push_back(took); });
    EXPECT_FALSE(controller.masterVolume().isMuted());
    EXPECT_EQ(controller.errorMessage(), "静音设置失败");
    controller.masterVolume().setMuted(true, [&](bool took) { landed.push_back(took); });
    EXPECT_EQ(landed, (std::vector<bool>{false, true}));
    EXPECT_EQ(controller.errorMessage(), std::nullopt);

    // Nothing changes while control is off.
    controller.setControlEnabled(false);
    // The device is muted at this point, so a toggle that got through would unmute it.
    controller.masterVolume().toggleMute();
    EXPECT_TRUE(controller.masterVolume().isMuted());
}

// Every diagnostics record names the sound system in use, not only those a recovery writes: the
// server with its version where it said it, or the simulated world.
TEST(AudioDeviceControllerDiagnostics, NameTheSoundSystemInEveryRecord) {
    struct Row {
        const char* name;
        AudioSystemChoice choice;
        std::string version;
        std::string expected;
        bool simulated;
    };
    // Used both as the third row's input and to get its expected name, so the two cannot drift
    // apart.
    const AudioSystemChoice noPipeWire{AudioSystemKind::simulated, "no PipeWire answers", false};
    const Row rows[] = {
        {"PipeWire with its version", {AudioSystemKind::pipewire, "answers", false}, "1.4.2", "PipeWire 1.4.2", false},
        {"PipeWire before it said its version", {AudioSystemKind::pipewire, "answers", false}, "", "PipeWire", false},
        {"the simulated world", noPipeWire, "", soundSystemNotice(noPipeWire).name, true},
    };
    for (const Row& row : rows) {
        ControllerHarness harness;
        // The system and its version have to be in place before the start, as the controller is
        // made from the harness after that.
        harness.soundSystem = row.choice;
        harness.soundServerVersion = [version = row.version] { return version; };
        AudioDeviceController& controller = harness.started();
        // An ordinary refresh of a healthy engine writes the record, so the name checked below
        // does not come from a recovery.
        controller.refresh(false);
        const AudioDiagnostics& diagnostics = controller.diagnosticsReport().diagnostics();
        EXPECT_EQ(diagnostics.recoveryStatus, "正常") << row.name;
        EXPECT_EQ(diagnostics.soundSystem, row.expected) << row.name;
        EXPECT_EQ(diagnostics.soundSystemSimulated, row.simulated) << row.name;
    }
}

// A successful start does not lower the recovery count; a refresh that finds the running engine
// healthy and playing does, and counts the recovery as a success.
TEST(AudioDeviceControllerRecovery, CountResetsOnlyOnceTheRecoveredEnginePlays) {
    ControllerHarness harness;
    // One refusal fails the first start and lets the retry after 1 s through.
    harness.hardware.failNextCalls({AudioCall::createAggregateDevice, 0, 0}, 1, status::unspecified);
    AudioDeviceController& controller = harness.started();
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 1);
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().recoveryStatus, "1 秒后自动恢复");
    ASSERT_TRUE(controller.errorMessage().has_value());

    harness.advance(1010ms);  // the retry succeeds
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_FALSE(controller.bridge().recoveryPending());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 1);
    controller.refresh(false);  // running and healthy, but nothing rendered yet
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 1);
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().recoveryStatus, "正常");
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().recoveryAttemptCount, 1);

    // A single rendered cycle is the proof that the engine plays. Until then the count stays at 1,
    // so an engine that starts but never plays cannot reset the growing delays each time it is
    // restarted.
    harness.hardware.renderCycle(harness.device("speakers"), 512);
    controller.refresh(false);
    EXPECT_EQ(controller.bridge().recoveryAttemptCount(), 0);
    EXPECT_EQ(controller.bridge().lastError(), std::nullopt);
    EXPECT_EQ(harness.health.snapshot().recoverySuccessCount, 1);
}

TEST(AudioDeviceControllerRecovery, AnEngineThatStopsPlayingIsRecovered) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    const AudioObjectID speakers = harness.device("speakers");
    // Gives the engine one callback, so that the silence that follows has a moment to be measured
    // from.
    harness.hardware.renderCycle(speakers, 512);
    // No callback for more than 3 s: the refresh finds the bridge unhealthy.
    harness.scheduler.manualClock().advance(3500ms);
    // The time was moved on the clock without any rendering, so this refresh sees a last callback
    // 3.5 s old, beyond the 3 s allowed.
    controller.refresh(false);
    EXPECT_EQ(controller.bridge().lastError(), "音频处理通道意外停止");
    EXPECT_TRUE(controller.bridge().recoveryPending());
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().recoveryStatus, "等待自动恢复");

    // The retry builds a new bridge on the same output.
    const std::size_t aggregates = harness.hardware.calls(AudioCall::createAggregateDevice).size();
    // Just past the first delay of 1 s. The aggregate count was taken before it, so a higher one
    // means that a new bridge was built rather than the old one reported healthy again.
    harness.advance(1010ms);
    EXPECT_GT(harness.hardware.calls(AudioCall::createAggregateDevice).size(), aggregates);
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_EQ(harness.bridge()->outputDeviceID(), speakers);
}

TEST(AudioDeviceControllerRetry, RetryRebuildsTheEngineAndStopTwiceIsHarmless) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    // Kept for comparison: after the retry there must be a bridge, and it must be a different one.
    const auto first = harness.bridge();
    controller.retry();
    harness.settle();
    ASSERT_NE(harness.bridge(), nullptr);
    EXPECT_NE(harness.bridge(), first);
    EXPECT_TRUE(controller.audioServicesRunning()) << "the poll stays";

    controller.stop();
    controller.stop();
    harness.settle();
    EXPECT_FALSE(controller.audioServicesRunning());
    // Asks for a new record after the stop, so the zero buffer size and the tap shown as not
    // running are fresh values and not leftovers from the engine that is gone.
    controller.bridge().updateDiagnostics();
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().processingMode, "设备原生音量");
    EXPECT_EQ(controller.diagnosticsReport().diagnostics().bufferFrameCount, 0);
    EXPECT_FALSE(controller.diagnosticsReport().diagnostics().processTapRunning);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The app quits by stopping and destroying the controller, letting the lifecycle queue finish and
// dropping the main-thread work that was never delivered, all before the sound system goes.
// Whatever point start-up had reached, nothing may still hold a tap, device or callback then.
TEST(AudioDeviceControllerQuit, QuittingAtAnyPointOfStartUpLeavesNothingHeld) {
    // Negative until a start has completed. Each pass builds everything anew and lets start-up run
    // one turn longer before quitting. The loop ends one turn after the first pass that gets the
    // engine running, so if that took 5 turns, quitting after 0 to 6 turns is covered.
    int turnsUntilStarted = -1;
    for (int turns = 0; turns < 40 && (turnsUntilStarted < 0 || turns <= turnsUntilStarted + 1); ++turns) {
        SCOPED_TRACE(turns);
        ManualScheduler scheduler;
        SimulatedAudioHardware hardware{worldFile::defaultWorld(), scheduler.manualClock()};
        ProcfsProcessInformation system;
        OverlaidProcessInformation processes{hardware, system};
        ScriptedWorkspace workspace;
        AudioLifecycleDiagnostics diagnostics{scheduler.clock()};
        SettingsStore settings;
        write(settings, keys::hasCompletedPermissionIntroduction, true);
        RestartPlaybackSession::State sessions;
        NoAppMetricsSource metrics;
        AppHealthMonitor health{settings, metrics};
        NullAppAnalytics analytics;
        SerialExecutor retirementQueue(identity::processTapRetirementQueue);
        SerialExecutor files(identity::fileWritingQueue);
        const OutputRouteDiagnostics::Writer routeLog(files, scheduler.clock());
        // Taken before the controller exists, so objects that belong to the simulated world itself
        // are not mistaken for leftovers.
        const SimulatedObjectCounts before = hardware.objectCounts();
        {
            // The queues live in this inner scope, so work never delivered to the main thread is
            // dropped at its end, along with whatever that work was holding. The counts are
            // compared only after that, while the hardware still exists.
            ManualExecutor mainThread;
            ManualExecutor background;
            ManualExecutor notifications;
            ManualExecutor lifecycleQueue;
            // Optional, so that the controller can be destroyed at a chosen moment, before the
            // queues it refers to.
            std::optional<AudioDeviceController> controller;
            controller.emplace(AudioControllerServices{
                settings, ProcessTapEnvironment{hardware, scheduler.clock(), processes, diagnostics, retirementQueue},
                processes, workspace, scheduler, mainThread, background, notifications, lifecycleQueue, sessions, health,
                analytics, routeLog});
            // One turn runs the main, background and lifecycle queues once each. A larger number
            // of turns therefore stops start-up at a later hand-over between them.
            for (int turn = 0; turn < turns; ++turn) {
                mainThread.runAll();
                background.runAll();
                lifecycleQueue.runAll();
            }
            if (turnsUntilStarted < 0 && controller->processTapBackend().running()) turnsUntilStarted = turns;
            // The order matters: stopping and destroying the controller may queue teardown for the
            // lifecycle queue, so that queue has to run afterwards for the engine's objects to be
            // released.
            controller->stop();
            controller.reset();
            lifecycleQueue.runAll();
        }
        EXPECT_EQ(hardware.objectCounts(), before);
    }
    // Guards the loop itself: if start-up had never completed, each pass would have checked only a
    // partial start and the test would still have passed.
    EXPECT_GE(turnsUntilStarted, 1) << "start-up never finished";
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace tessaly::test;

// A switch writes the new output's level back after holding it silent; that write restores a
// level and is no gesture of the user's, so a mute set on either output stays as it was.
struct MutedSwitchCase {
    // Here left means the speakers the switch leaves and target the headset it moves to. The name
    // becomes the test's suffix, so it has to be unique and made of letters and digits.
    std::string name;
    bool leftMuted;
    bool targetMuted;
};

class MutedOutputSwitch : public ::testing::TestWithParam<MutedSwitchCase> {};

TEST_P(MutedOutputSwitch, KeepsEachOutputsNativeMuteWhileRunningAndAfterQuit) {
    const MutedSwitchCase& row = GetParam();
    WorldDefinition world = worldFile::defaultWorld();
    // The mutes are set in the world before the harness is built, so the controller finds them at
    // its start, as if they had been set outside the application.
    for (DeviceDefinition& device : world.devices) {
        if (device.uid == "tessaly:builtin-speakers") device.mute.muted = row.leftMuted;
        if (device.uid == "tessaly:usb-headset") device.mute.muted = row.targetMuted;
    }
    ControllerHarness harness(world);
    AudioDeviceController& controller = harness.started();
    harness.advance(400ms);
    SimulatedAudioHardware& hardware = harness.hardware;
    const AudioObjectID speakers = harness.device("tessaly:builtin-speakers");
    const AudioObjectID headset = harness.device("tessaly:usb-headset");
    auto muted = [&](AudioObjectID device) {
        return hardware.property<std::uint32_t>(device, {selector::mute, scope::output, element::main}).value != 0;
    };

    ASSERT_EQ(hardware.setDefaultOutputDevice(headset), status::ok);
    harness.notifications.runAll();
    // Long enough for the 0.12 s debounce, the held start and the 0.45 s fade, so the level has
    // been written back when the mutes are read.
    harness.advance(2s);
    ASSERT_EQ(controller.outputState().deviceID(), headset);
    // Without this write the mute checks below would pass trivially, as restoring the level is the
    // step that could unmute the output.
    EXPECT_FALSE(harness.volumeWrites(headset).empty()) << "the held level was written back";
    EXPECT_EQ(muted(headset), row.targetMuted);
    EXPECT_EQ(muted(speakers), row.leftMuted);
    EXPECT_EQ(controller.masterVolume().isMuted(), row.targetMuted);

    // Destroys only the controller and then runs what its shutdown queued. The simulated devices
    // stay, so their mutes can be read after the quit.
    harness.controller.reset();
    harness.settle();
    EXPECT_EQ(muted(headset), row.targetMuted) << "after quit";
    EXPECT_EQ(muted(speakers), row.leftMuted) << "after quit";
}

// The cases cover a mute on the target only, on both outputs and on the output being left only, so
// a mute that was lost and one that was carried over to the other output would each fail.
INSTANTIATE_TEST_SUITE_P(AudioDeviceController, MutedOutputSwitch,
                         ::testing::Values(MutedSwitchCase{"ToAMutedOutput", false, true},
                                           MutedSwitchCase{"FromAMutedToAMutedOutput", true, true},
                                           MutedSwitchCase{"FromAMutedToAnUnmutedOutput", true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaly
