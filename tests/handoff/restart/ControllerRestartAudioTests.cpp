/*
 * Drives the restart audio road against a simulated audio world, with a fake process probe and
 * helper launcher standing in for other processes. The fixtures build on one another: a base
 * starts the controller and the road, and derived ones play the quit-transition service or the
 * restart guardian by writing the JSON files the road reads. Tests start an operation with a
 * completion callback, then step simulated time in small slices, feeding heartbeats,
 * acknowledgements and render cycles until it reports back. They then compare device levels,
 * handoff clock values and files on disk. A null exception pointer in a callback means success.
 */
#include "FakeHelperLauncher.h"
#include "FakeProcessProbe.h"
#include "controller/ControllerHarness.h"
#include "controller/ControllerRestartPort.h"

#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/restart/RestartRelaunchNote.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/RestartPlaybackAdoption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The controller over the simulated world (native speakers, a USB DAC with channel controls, a
// display without any) and its restart road.
class RestartRoad : public ::testing::Test {
protected:
    explicit RestartRoad(const WorldDefinition& world = controllerWorld()) : harness(world) {}

    // Must run before the other helpers: controller and road are empty until then. The derived
    // fixtures call it from SetUp(), while tests on this class call it themselves.
    AudioDeviceController& start(bool capturing = true) {
        controller = capturing ? &harness.capturing() : &harness.started();
        ControllerRestartAudio::Services services{controller->restartPort(), harness.scheduler, harness.mainThread,
                                                  harness.background, probe, launcher};
        // The wait while a service starts is replaced by a hook, so the requested duration is
        // ignored and no real time passes. A fixture that plays the service uses the hook to keep
        // its heartbeat fresh.
        services.blockingSleep = [this](Duration) {
            if (duringServiceStart) duringServiceStart();
        };
        road = std::make_unique<ControllerRestartAudio>(services);
        return *controller;
    }
    RestartAudioSnapshot liveSnapshot() {
        const auto reader = road->restartAudioSnapshotReader();
        EXPECT_TRUE(reader);
        // Uses EXPECT rather than ASSERT because the function returns a value, which a fatal
        // assertion does not allow. A missing reader or snapshot marks the test failed and yields
        // a default snapshot, so the caller goes on with empty data instead of dereferencing
        // nothing.
        const auto snapshot = reader ? reader() : std::nullopt;
        EXPECT_TRUE(snapshot);
        return snapshot.value_or(RestartAudioSnapshot{});
    }
    std::vector<std::string> issues(const RestartAudioSnapshot& snapshot) {
        return road->restartAudioReadinessIssues(snapshot);
    }
    // A restart write's outcome; without a level-write queue the harness answers at once.
    bool master(float volume, bool remembers = true) {
        // The optional tells "no answer" from "answered false". The callback refers to this local,
        // so the helper suits only a harness that answers before the call returns; tests with a
        // level-write queue have to drive the road themselves.
        std::optional<bool> took;
        road->writeRestartMaster(volume, remembers, [&](bool answer) { took = answer; });
        EXPECT_TRUE(took.has_value()) << "no answer";
        return took.value_or(false);
    }
    // Each volume in the map is scaled by `fraction` before it reaches its output: 0.8 at fraction
    // 0.5 is written as 0.4, and fraction 0 silences the output whatever its level. The single
    // answer covers the whole map.
    bool routed(const std::map<std::string, float>& volumes, float fraction) {
        std::optional<bool> took;
        road->writeRestartIndependent(volumes, fraction, true, [&](bool answer) { took = answer; });
        EXPECT_TRUE(took.has_value()) << "no answer";
        return took.value_or(false);
    }
    static bool has(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    // The bridge has played: its callbacks ran and the discovery saw the output run.
    void play() {
        // The cycles run once before the simulated second, so that discovery finds output running
        // during it, and again afterwards, so that the callbacks are recent when readiness is
        // checked. The ASSERT at the end leaves this helper only; the calling test carries on.
        auto render = [this] {
            for (const AudioOutputDeviceInfo& device : controller->outputState().outputDevices()) {
                for (int i = 0; i < 10; ++i) harness.hardware.renderCycle(device.id, 512);
            }
        };
        render();
        harness.advance(1s);
        render();
        ASSERT_TRUE(controller->processTapBackend().readyForRestartHandoff());
    }
    // Routes Bass to the USB DAC.
    void routeBass() {
        controller->routes().setApplicationOutputDevice("test.bass", "usb-dac");
        // The route does not take effect at the call itself. The simulated second gives the
        // controller time to bring up the second output before a test looks at it.
        harness.advance(1s);
    }

    ControllerHarness harness;
    FakeProcessProbe probe;
    FakeHelperLauncher launcher;
    // Not owned: it points at the controller the harness keeps, and is null until start() has run.
    AudioDeviceController* controller = nullptr;
    // Declared after the harness, probe and launcher it was built from. Members are destroyed in
    // reverse order, so the road goes first and its services still exist while it does.
    std::unique_ptr<ControllerRestartAudio> road;
    // Each 20 ms poll of a service start.
    std::function<void()> duringServiceStart;
};

// The unchanged live snapshot must give an empty list first; otherwise a reason seen later could
// not be put down to the one field that was changed.
TEST_F(RestartRoad, ALiveSnapshotIsReadyAndEachChangeNamesItsReason) {
    start();
    play();
    const RestartAudioSnapshot live = liveSnapshot();
    EXPECT_EQ(live.outputUID, "speakers");
    EXPECT_EQ(live.sourcePID, 4000);
    EXPECT_EQ(issues(live), std::vector<std::string>{});

    struct Case {
        const char* name;
        std::function<void(RestartAudioSnapshot&)> change;
        std::vector<std::string> expected;
    };
    const ToneParameters loud{.preamp = 4};
    // Each case changes its own copy of the live snapshot and expects the exact list, so an extra
    // reason fails as well. Two changed tones still give one reason, since it is named once and
    // not per application. A snapshot with its mutes reset gives no reason at all: absent mutes
    // are not compared, unlike mutes that differ.
    const std::vector<Case> cases = {
        {"output", [](auto& s) { s.outputUID = "usb-dac"; }, {"output_changed"}},
        {"routes", [](auto& s) { s.routes["test.alto"] = "usb-dac"; }, {"routes_changed"}},
        {"mutes", [](auto& s) { s.independentMutes = std::map<std::string, bool>{{"usb-dac", true}}; }, {"output_mutes_changed"}},
        {"no mutes", [](auto& s) { s.independentMutes.reset(); }, {}},
        {"processing", [](auto& s) { s.processing.channelBalance = 0.5f; }, {"processing_changed"}},
        {"two tones", [&](auto& s) { s.applicationTones["test.alto"] = loud; s.applicationTones["test.bass"] = loud; },
         {"application_processing_changed"}},
        {"routed output", [](auto& s) { s.independentVolumes["usb-dac"] = 0.5f; }, {"independent_output_missing"}},
    };
    for (const Case& c : cases) {
        RestartAudioSnapshot snapshot = live;
        c.change(snapshot);
        EXPECT_EQ(issues(snapshot), c.expected) << c.name;
    }

    // Lost control does not cut the check short. It is named first, and the changed output still
    // follows it, so the order of the list matters here. The size is asserted before the two
    // elements are read.
    controller->setControlEnabled(false);
    RestartAudioSnapshot moved = live;
    moved.outputUID = "usb-dac";
    const auto disabled = issues(moved);
    ASSERT_GE(disabled.size(), 2u);
    EXPECT_EQ(disabled[0], "control_unavailable");
    EXPECT_EQ(disabled[1], "output_changed");
}

// With the bridge stopped, a snapshot can still be restored if there is nothing to process: native
// master, both applications at 1.0 and unmuted. The reasons about the tap must stay away too,
// because they concern an engine this snapshot does not need.
TEST_F(RestartRoad, WithoutARunningBridgeOnlyAPlainNativeSnapshotNeedsNoEngine) {
    start();
    controller->bridge().stop();
    harness.settle();
    RestartAudioSnapshot snapshot = liveSnapshot();
    snapshot.applications = {{"test.alto", {1.0f, false}}, {"test.bass", {1.0f, false}}};
    EXPECT_FALSE(has(issues(snapshot), "processing_engine_missing"));
    for (const char* reason : {"tap_unhealthy", "tap_not_ready_for_handoff", "tap_topology_pending"}) {
        EXPECT_FALSE(has(issues(snapshot), reason)) << reason;
    }
    // The smallest departure from full level is enough. At 0.99 Bass has to be scaled in software,
    // which no native control can do for one application, so the missing engine becomes a reason.
    snapshot.applications["test.bass"].volume = 0.99f;
    EXPECT_TRUE(has(issues(snapshot), "processing_engine_missing"));
}

TEST_F(RestartRoad, MasterWritesAreClampedAndAMuteIsLiftedOnlyAboveZero) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(c.outputState().supportsNativeVolume());
    // The clamp is checked against this maximum: 1.2 is expected to land as 1.0 and -0.3 as 0.0.
    // With a lower allowed maximum the first expectation would not hold, so it is settled here.
    ASSERT_FLOAT_EQ(c.masterVolume().maximumAllowedVolume(), 1.0f);
    const AudioObjectID speakers = harness.device("speakers");

    EXPECT_TRUE(master(1.2f));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 1.0f);
    EXPECT_TRUE(master(-0.3f));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.0f);

    c.masterVolume().setMuted(true);
    ASSERT_TRUE(c.masterVolume().isMuted());
    // A write of zero succeeds and leaves the mute on, since silence needs no unmuting. The 0.4
    // that follows is audible, so it has to lift the mute as well as set the level.
    EXPECT_TRUE(master(0));
    EXPECT_TRUE(c.masterVolume().isMuted());
    EXPECT_TRUE(master(0.4f));
    EXPECT_FALSE(c.masterVolume().isMuted());
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.4f);
}

TEST_F(RestartRoad, MasterLevelsInTransitAreNotRemembered) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(master(0.5f));
    // -1 stands for "no profile" and lies outside the range of levels. If the write in transit
    // created a profile where none was, the comparison below would fail just as it does for a
    // changed level.
    const float remembered = c.deviceMemory().deviceProfile("speakers") ? c.deviceMemory().deviceProfile("speakers")->volume : -1;
    // The second argument is false, as for a ramp's passing levels. The controller shows 0.1 at
    // once, but the stored profile must keep its earlier value, or an interrupted ramp would be
    // taken for the user's choice.
    EXPECT_TRUE(master(0.1f, false));
    EXPECT_FLOAT_EQ(c.masterVolume().volume(), 0.1f);
    const float after = c.deviceMemory().deviceProfile("speakers") ? c.deviceMemory().deviceProfile("speakers")->volume : -1;
    EXPECT_FLOAT_EQ(after, remembered);
}

// The USB DAC with channel controls only is the output, and Alto plays on it.
WorldDefinition dacWorld() { return without(controllerWorld("usb-dac"), {"display", "test.bass"}); }

class RestartRoadOnChannels : public RestartRoad {
protected:
    RestartRoadOnChannels() : RestartRoad(dacWorld()) {}
};

// A device without a main control takes its level channel by channel. One channel that accepts it
// is enough for success and leaves no error message; the write fails, and the user is told, when
// no channel accepts.
TEST_F(RestartRoadOnChannels, OneRefusedChannelStillCountsAndAllRefusedFail) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(c.outputState().supportsNativeVolume());
    const AudioObjectID dac = harness.device("usb-dac");
    // One refusal is queued, so it is used up by the first channel write and the remaining ones go
    // through.
    harness.hardware.failNextCalls({AudioCall::setPropertyData, dac, selector::volumeScalar}, 1, status::unspecified);
    EXPECT_TRUE(master(0.3f));
    EXPECT_FALSE(c.errorMessage());

    // Eight refusals are queued so that no channel write of this call gets through. The call
    // answers false and the controller carries an error message.
    harness.hardware.failNextCalls({AudioCall::setPropertyData, dac, selector::volumeScalar}, 8, status::unspecified);
    EXPECT_FALSE(master(0.7f));
    EXPECT_EQ(c.errorMessage(), std::optional<std::string>("音量写入失败"));
}

TEST_F(RestartRoad, RoutedWritesReportAnUnknownOutputYetReachTheOthersAndNeedRouting) {
    AudioDeviceController& c = start();
    routeBass();
    ASSERT_EQ(c.outputState().independentOutputDevices().size(), 1u);
    // The level that reaches the device is the product of the two numbers: 0.8 × 0.5 = 0.4, read
    // back here on channel 1 because the DAC has channel controls only.
    EXPECT_TRUE(routed({{"usb-dac", 0.8f}}, 0.5f));
    EXPECT_NEAR(harness.deviceVolume(harness.device("usb-dac"), 1), 0.4f, 1e-4);

    // A gone output on either side of a known one, in the map's order: the known one is written
    // all the same (a failed resume's silence must reach it), the call fails, and the bridge is
    // left as it was.
    const std::size_t aggregates = harness.hardware.calls(AudioCall::createAggregateDevice).size();
    EXPECT_FALSE(routed({{"usb-dac", 0.8f}, {"zzz-gone", 0.5f}}, 1.0f));
    EXPECT_NEAR(harness.deviceVolume(harness.device("usb-dac"), 1), 0.8f, 1e-4);
    EXPECT_FALSE(routed({{"aaa-gone", 0.5f}, {"usb-dac", 0.8f}}, 0.0f));
    EXPECT_NEAR(harness.deviceVolume(harness.device("usb-dac"), 1), 0.0f, 1e-4);
    harness.settle();
    // The bridge is built on an aggregate device, so an unchanged count of creations shows that
    // the unknown outputs did not cause a rebuild. The settle before it lets work that was put off
    // run first; without it a late rebuild would go unseen.
    EXPECT_EQ(harness.hardware.calls(AudioCall::createAggregateDevice).size(), aggregates);

    c.routes().setApplicationOutputEnabled(false);
    // With routing off there is no independent output to write to, so a known one fails as well.
    // An empty map still succeeds, because nothing was asked for.
    EXPECT_FALSE(routed({{"usb-dac", 0.8f}}, 1.0f));
    EXPECT_TRUE(routed({}, 1.0f));
}

TEST_F(RestartRoad, TheReaderTakesRoutedLevelsOnlyWhileRoutingIsOn) {
    AudioDeviceController& c = start();
    routeBass();
    const AudioObjectID dac = harness.device("usb-dac");
    EXPECT_TRUE(liveSnapshot().independentVolumes.contains("usb-dac"));

    // Turning routing off keeps the stored route but empties the levels in the snapshot. Turning
    // it on again brings the routed output back, which the quit snapshot below is then taken from.
    c.routes().setApplicationOutputEnabled(false);
    harness.settle();
    EXPECT_TRUE(liveSnapshot().independentVolumes.empty());
    c.routes().setApplicationOutputEnabled(true);
    harness.advance(1s);

    // An application routed to an output that is gone gets full level and the global tone.
    const QuitAudioSnapshot quit = road->restartQuitSnapshot(false, liveSnapshot());
    ASSERT_EQ(quit.applications.size(), 2u);
    EXPECT_TRUE(quit.isRestart());
    EXPECT_EQ(quit.sourcePID, 4000);
    EXPECT_FLOAT_EQ(quit.softwareVolume, 1.0f);  // native master
    // Processes cross to the service by pid and start token; object numbers are this process's own.
    for (const QuitAudioSnapshot::Application& application : quit.applications) {
        ASSERT_TRUE(application.processes) << application.bundleID;
        // The named processes must match the object numbers one for one. The start token goes with
        // the pid because a pid can be used again by another process, and the pid alone would then
        // point at the wrong one.
        ASSERT_EQ(application.processes->size(), application.processObjectIDs.size()) << application.bundleID;
        for (const NamedProcess& named : *application.processes) EXPECT_TRUE(named.startToken) << named.pid;
    }
    EXPECT_TRUE(quit.bypassedProcesses.has_value());
    (void)dac;
}

// ---- Preparing a restart

// The controller hands its audio to a quit-transition service that this test plays: the launch
// registers the service's process, it beats while it runs and reports that it took the output
// once the commit time is set.
class RestartPreparation : public RestartRoad {
protected:
    void SetUp() override {
        harness.hardware.setOutputLead(45ms);
        launcher.nextPid = 9100;
        launcher.onLaunch = [this](pid_t pid) {
            service = pid;
            // The token is read from the last argument of the recorded launch. It names the folder
            // shared with the service, so it has to be known before the files below are written.
            token = launcher.launches.back().back();
            probe.set(pid, {});
            ProcessDefinition process;
            process.bundleID = "local.tessaly.quit-transition";
            process.executable = "TessalyQuitTransition";
            process.runningOutput = false;
            process.pid = pid;
            ASSERT_TRUE(harness.hardware.addProcess(process, "TessalyQuitTransition").ok());
            // With no lead set, the file is not written at all, which is how a test plays a
            // service whose lead cannot be read.
            if (serviceLead) RestartAudioFiles::write(std::uint64_t(serviceLead->count()), folder() / "output-lead.json");
            // Runs before the first beat, so whatever a test changes here happens while the
            // preparation is still waiting for the service, between its first and second look at
            // the audio.
            if (onLaunch) onLaunch();
            beat();
        };
        // The wait for the service is a blocking poll, during which the loop in prepare() may not
        // get its turn. Beating from the poll keeps the service looking alive there as well.
        duringServiceStart = [this] { beat(); };
        start();
        play();
    }
    // Valid only after a launch has set the token; the folder is dereferenced without a check.
    fs::path folder() const { return *QuitAudioTransition::folder(token); }
    void beat() {
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{service, harness.scheduler.clock().wallNow() - 10ms},
                                 folder() / "heartbeat.json");
    }
    // Runs the preparation to its end; notes how far ahead of its moment the commit was set, and
    // the relaunch note the service found by then.
    std::optional<std::exception_ptr> prepare(RestartRelaunch relaunch = RestartRelaunch::byApp) {
        // Two layers: an empty optional means the preparation has not ended, and a null pointer
        // inside it means it ended well. That is why the tests assert `result` and then expect
        // `*result` to be false.
        std::optional<std::exception_ptr> result;
        road->prepareRestartPlayback(false, relaunch, [&](std::exception_ptr error) { result = error; });
        // At most 600 steps of 5 ms, three simulated seconds. A preparation that hangs ends the
        // loop and fails the expectation below instead of blocking the run.
        for (int i = 0; i < 600 && !result; ++i) {
            if (!token.empty()) {
                beat();
                const auto clock = QuitAudioTransition::handoff(token, harness.scheduler.clock());
                // A commit time of 0 means not yet committed. Only the first sighting is recorded,
                // so the lead is measured close to the moment it was set, and the service then
                // reports its start, as it would after seeing the commit.
                if (clock->commitTime() != 0 && !commitLead) {
                    commitLead = std::chrono::nanoseconds(clock->commitTime() - road->hostNow());
                    noteAtCommit = RestartAudioFiles::read<std::string>(folder() / RestartRelaunchNote::fileName);
                    RestartAudioFiles::write(harness.scheduler.clock().wallNow(), folder() / "started.json");
                }
            }
            // Renders only while the bridge runs, so that a controller that has stopped its audio
            // is not fed cycles.
            if (controller->processTapBackend().running()) {
                harness.hardware.renderCycle(harness.device("speakers"), 512, false);
            }
            harness.advance(5ms, 5ms);
        }
        EXPECT_TRUE(result) << "the preparation ended";
        return result;
    }

    pid_t service = 0;
    std::string token;
    // The output lead the played service reports. Empty means it reports none.
    std::optional<Duration> serviceLead = 30ms;
    std::function<void()> onLaunch;
    std::optional<Duration> commitLead;
    std::optional<std::string> noteAtCommit;
};

// A restart the app relaunches itself is noted as such before its commit, so that its service can
// tell the app's death before the relaunch is scheduled; an installer's restart, which ends the
// app after the commit on purpose, leaves no note and its service waits for the installer.
TEST_F(RestartPreparation, ARestartTheAppRelaunchesItselfIsNotedBeforeTheCommit) {
    const auto result = prepare(RestartRelaunch::byApp);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(noteAtCommit, "pending");
    EXPECT_TRUE(RestartRelaunchNote::relaunchNeverScheduled(folder()));
    // The note tells two deaths of the app apart. While it is still pending, a vanished app will
    // not come back and the service can stop waiting; once the relaunch is noted as scheduled, the
    // same disappearance is expected.
    RestartRelaunchNote::noteScheduled(folder());
    EXPECT_FALSE(RestartRelaunchNote::relaunchNeverScheduled(folder()));
}

TEST_F(RestartPreparation, AnInstallersRestartLeavesNoRelaunchNote) {
    const auto result = prepare(RestartRelaunch::byRequester);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // Shows that the commit was really reached. Without it, a preparation that stopped early would
    // also leave no note and the next check would prove nothing.
    EXPECT_TRUE(commitLead.has_value());
    EXPECT_FALSE(fs::exists(folder() / RestartRelaunchNote::fileName));
    EXPECT_FALSE(RestartRelaunchNote::relaunchNeverScheduled(folder()));
}

TEST_F(RestartPreparation, CommitsAheadOfTheLargerLeadAndAReadyServiceIsNotStartedTwice) {
    const auto result = prepare();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // The commit is set 250 ms ahead plus the larger of the two output leads, not their sum:
    // max(45, 30) = 45, and 250 + 45 = 295 ms.
    EXPECT_EQ(commitLead, 295ms) << "the bridge's 45 ms lead beats the service's 30 ms";
    const auto snapshot = RestartAudioFiles::read<QuitAudioSnapshot>(folder() / "snapshot.json");
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isRestart());
    ASSERT_TRUE(snapshot->recovery);
    EXPECT_EQ(snapshot->recovery->outputUID, "speakers");
    EXPECT_EQ(RestartPlaybackAdoption::outgoingToken(probe), token);
    EXPECT_FALSE(fs::exists(folder() / "abort.json"));

    // The token, folder and live process of the first run are still in place, so the second call
    // finds a service that is ready. The launch count staying at one is what shows it was used
    // again.
    const std::optional<std::exception_ptr> again = prepare();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(launcher.launches.size(), 1u) << "the ready service of the first preparation serves";
}

// With the bridge stopped, its 45 ms lead drops out of the sum. What remains is 250 + 30 = 280 ms
// with the service's lead, or the bare 250 ms when the service reported none.
TEST_F(RestartPreparation, WithoutABridgeTheAudioStopsFirstAndOnlyTheServicesLeadCounts) {
    struct Case {
        const char* name;
        std::optional<Duration> serviceLead;
        Duration expected;
    };
    for (const Case& c : {Case{"service lead", 30ms, 280ms}, Case{"unreadable lead", std::nullopt, 250ms}}) {
        SCOPED_TRACE(c.name);
        controller->bridge().stop();
        harness.settle();
        ASSERT_FALSE(controller->processTapBackend().running());
        serviceLead = c.serviceLead;
        commitLead.reset();
        // The traces of the previous case are cleared: the old token, so that prepare() does not
        // beat into the old folder, and the files on disk, so that no earlier service is found
        // ready. The process itself is ended at the bottom of the loop for the same reason.
        token.clear();
        fs::remove_all(RestartAudioFiles::quitRoot());
        const auto result = prepare();
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_EQ(commitLead, c.expected);
        EXPECT_FALSE(controller->processTapBackend().running()) << "the controller stopped its audio";
        probe.end(service);
    }
}

// A restart with nothing to hand over is a success, not an error: the preparation ends with a null
// error and no process is launched, so the restart itself can go ahead.
TEST_F(RestartPreparation, NothingToHandOverStartsNoService) {
    struct Case {
        const char* name;
        std::function<void(AudioDeviceController&)> arrange;
    };
    const std::vector<Case> cases = {
        {"option off", [](auto& c) { c.soundOptions().setLifecycleTransitionEnabled(false); }},
        {"no control", [](auto& c) { c.setControlEnabled(false); }},
    };
    for (const Case& c : cases) {
        c.arrange(*controller);
        harness.settle();
        const auto result = prepare();
        ASSERT_TRUE(result) << c.name;
        EXPECT_FALSE(*result) << c.name;
        EXPECT_TRUE(launcher.launches.empty()) << c.name;
        // Both settings are put back after each case, so that the second one tests the lost
        // control alone and not the option left off by the first.
        controller->soundOptions().setLifecycleTransitionEnabled(true);
        controller->setControlEnabled(true);
    }
}

// The audio is captured before the service starts and again afterwards, and the two must agree.
// Here Alto's level changes in between, so the service would take over with outdated levels. The
// preparation fails, tells the service to abort and leaves the commit time at 0.
TEST_F(RestartPreparation, AChangeBetweenTheTwoCapturesAbortsTheStartedService) {
    onLaunch = [this] { controller->applications().setApplicationVolume("test.alto", 0.3f); };
    const auto result = prepare();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(launcher.launches.size(), 1u);
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "abort.json"));
    EXPECT_EQ(QuitAudioTransition::handoff(token, harness.scheduler.clock())->commitTime(), 0u);
}

// ---- Cancelling a prepared restart

class RestartCancel : public RestartRoad {
protected:
    void SetUp() override {
        start();
        folder = *QuitAudioTransition::folder(token);
        // The folder has to exist before the handoff clock is opened inside it. No service is
        // launched in this fixture; the files alone stand for one.
        fs::create_directories(folder);
        clock = std::make_shared<QuitAudioHandoff>(folder / "handoff.clock", true, harness.scheduler.clock());
    }
    // Runs the cancel to its end; the simulated time it took.
    Duration cancel() {
        bool finished = false;
        const MonotonicTime begun = harness.scheduler.now();
        road->cancelRestartPlayback(token, [&] { finished = true; });
        for (int i = 0; i < 200 && !finished; ++i) harness.advance(5ms, 5ms);
        EXPECT_TRUE(finished);
        // Time is stepped by 5 ms and read after the step in which the cancel finished, so the
        // result can be up to one step longer than the cancel itself.
        return harness.scheduler.now() - begun;
    }
    const std::string token = "0F6C7D52-8A4B-4D8E-9C1A-2B3C4D5E6F70";
    fs::path folder;
    std::shared_ptr<QuitAudioHandoff> clock;
};

// While no commit is set the service has not taken the output, so an abort is all it needs. The
// return time stays 0 because there is nothing to return.
TEST_F(RestartCancel, BeforeACommitTheServiceIsToldToAbort) {
    cancel();
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder / "abort.json"));
    EXPECT_EQ(clock->returnTime(), 0u);
}

// Once a commit is set an abort would come too late, so a return is scheduled instead. Clock
// values are nanoseconds: the commit lies 10 ms ahead and the return is expected 50 ms ahead, 40
// ms after the commit. The cancel reports back no sooner than 90 ms, which leaves the service time
// to hand over.
TEST_F(RestartCancel, AfterACommitTheAudioReturnsAndNoAbortIsWritten) {
    const std::uint64_t now = road->hostNow();
    clock->commit(now + 10'000'000);
    const Duration took = cancel();
    EXPECT_EQ(clock->returnTime(), now + 50'000'000);
    EXPECT_GE(took, 90ms);
    EXPECT_FALSE(fs::exists(folder / "abort.json"));
}

// ---- Taking the audio back after a relaunch

TEST_F(RestartCancel, AServiceThatNeverAcknowledgesThisProcessTimesOutAtItsAcknowledgement) {
    play();
    QuitAudioSnapshot quit = road->restartQuitSnapshot(false, liveSnapshot());
    auto session = std::make_shared<RestartPlaybackSession>(token, quit, clock, 0);
    harness.sessions.store(session);
    probe.set(9100, {});
    // This file holds the pid the service has acknowledged. 9100 is the service's own pid and this
    // process is 4000, so the file is there and readable but never counts as the acknowledgement
    // being waited for.
    RestartAudioFiles::write(std::int32_t{9100}, folder / "incoming-ready.json");
    // The service's heartbeat, a little in the past so that no rounding dates it in the future.
    auto beat = [&] {
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{9100, harness.scheduler.clock().wallNow() - 10ms},
                                 folder / "heartbeat.json");
    };
    beat();
    bool finished = false;
    const MonotonicTime begun = harness.scheduler.now();
    road->completeRestartPlayback(session, [&] { finished = true; });
    // 800 steps of 5 ms give four simulated seconds, enough for the timeout of at least three.
    // Beats and render cycles go on throughout, so that the missing acknowledgement is the one
    // thing that can fail.
    for (int i = 0; i < 800 && !finished; ++i) {
        beat();
        for (int c = 0; c < 2; ++c) harness.hardware.renderCycle(harness.device("speakers"), 512);
        harness.advance(5ms, 5ms);
    }
    ASSERT_TRUE(finished);
    EXPECT_GE(harness.scheduler.now() - begun, 3s);
    EXPECT_EQ(harness.sessions.current(), nullptr);
    // After the failure the service is told to let go. Otherwise it would keep holding the output
    // for a process that has given up taking it back.
    EXPECT_EQ(clock->rawIntent(), static_cast<std::int64_t>(QuitAudioHandoff::Intent::release));
    // The failure record is looked for only after the flush has reported success, so a record
    // still waiting to be written cannot be missed.
    ASSERT_TRUE(RestartPlaybackDiagnostics::flush());
    std::optional<RestartPlaybackDiagnostics::Failure> failure;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("handoff-failure-")) {
            failure = RestartPlaybackDiagnostics::Failure::fromJson(*RestartAudioFiles::readJson(entry.path()));
        }
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, "waiting_service_ack");
    EXPECT_EQ(failure->reason, "timeout");
    EXPECT_EQ(failure->incomingAcknowledged, false);
    std::vector<std::string> phases;
    for (const auto& line : harness.routeLog()) phases.push_back(line.value("phase", ""));
    EXPECT_TRUE(has(phases, "restart_resume_begin"));
    EXPECT_TRUE(has(phases, "restart_resume_end"));
}

// A quit-transition service as the take-back meets it: a process of its own that beats and has
// acknowledged this process; `recovery` travels in its snapshot.
class RestartTakeBack : public RestartCancel {
protected:
    void SetUp() override {
        RestartCancel::SetUp();
        play();
        probe.set(9100, {});
        ProcessDefinition process;
        process.bundleID = "local.tessaly.quit-transition";
        process.executable = "TessalyQuitTransition";
        process.pid = 9100;
        process.runningOutput = false;
        service = harness.hardware.addProcess(process, "TessalyQuitTransition").value;
        // The acknowledgement names 4000, this process, so the take-back gets past the wait that
        // times out in the test above.
        RestartAudioFiles::write(std::int32_t{4000}, folder / "incoming-ready.json");
        RestartAudioFiles::write(token, RestartAudioFiles::quitRoot() / "active.json");
        // The recovery is made to differ from the live state: Alto at 0.3 and muted instead of 1.0
        // and unmuted, and a master of 0.9. A test can then tell from the levels afterwards what
        // was restored and what was left alone.
        recovery = liveSnapshot();
        recovery.volume = 0.9f;
        recovery.applications["test.alto"] = {0.3f, true};
    }
    // Runs the take-back of a session carrying `quit` to its end.
    void takeBack(QuitAudioSnapshot quit) {
        auto session = std::make_shared<RestartPlaybackSession>(token, std::move(quit), clock, service);
        // The session is published before the take-back begins. It must be gone from the store
        // when the take-back ends, whether it succeeded or failed.
        harness.sessions.store(session);
        bool finished = false;
        road->completeRestartPlayback(session, [&] { finished = true; });
        for (int i = 0; i < 800 && !finished; ++i) {
            RestartAudioFiles::write(RestartAudioFiles::Heartbeat{9100, harness.scheduler.clock().wallNow() - 10ms},
                                     folder / "heartbeat.json");
            for (int c = 0; c < 2; ++c) harness.hardware.renderCycle(harness.device("speakers"), 512);
            harness.advance(5ms, 5ms);
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(harness.sessions.current(), nullptr);
        std::vector<std::string> phases;
        for (const auto& line : harness.routeLog()) phases.push_back(line.value("phase", ""));
        EXPECT_TRUE(has(phases, "restart_resume_begin"));
        EXPECT_TRUE(has(phases, "restart_resume_end"));
    }
    // Empty when no failure was recorded, which is what a successful take-back expects.
    std::optional<RestartPlaybackDiagnostics::Failure> failure() {
        EXPECT_TRUE(RestartPlaybackDiagnostics::flush());
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("handoff-failure-")) {
                return RestartPlaybackDiagnostics::Failure::fromJson(*RestartAudioFiles::readJson(entry.path()));
            }
        }
        return std::nullopt;
    }
    // The application has to be in the list, as the result of the search is dereferenced
    // unchecked. The reference points into the controller's own rows, so call this again after a
    // change rather than keeping it.
    const AudioApplication& row(const std::string& bundleID) const {
        const auto& rows = controller->applications().audioApplications();
        return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.bundleID() == bundleID; });
    }

    AudioObjectID service = 0;
    RestartAudioSnapshot recovery;
};

// A successful take-back sets the return time and leaves the intent at none. The applications get
// their old levels back, but the recovery's 0.9 is not written to the speakers: a native master
// lives in the device and may have been changed since the quit.
TEST_F(RestartTakeBack, AnAcknowledgedServiceHandsBackAndTheOldApplicationsReturnButNotANativeMaster) {
    const float master = harness.deviceVolume(harness.device("speakers"));
    takeBack(road->restartQuitSnapshot(false, recovery));
    EXPECT_NE(clock->returnTime(), 0u);
    EXPECT_EQ(clock->rawIntent(), static_cast<std::int64_t>(QuitAudioHandoff::Intent::none));
    EXPECT_FALSE(failure());
    EXPECT_FLOAT_EQ(row("test.alto").volume(), 0.3f);
    EXPECT_TRUE(row("test.alto").isMuted());
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), master) << "a native master is not written";
    EXPECT_EQ(QuitAudioTransition::active(), token) << "the service ends its transition itself";
}

// The service died once it had acknowledged this process: the app takes the audio back all the
// same, and ends the transition the service can no longer end.
TEST_F(RestartTakeBack, AServiceThatDiedAfterItsAcknowledgementLeavesNoActiveTransition) {
    // takeBack() goes on writing fresh heartbeats and the process object stays in the simulated
    // hardware, so the probe alone tells that the service is gone. That must be enough for the app
    // to end the transition itself.
    probe.end(9100);
    takeBack(road->restartQuitSnapshot(false, recovery));
    EXPECT_NE(clock->returnTime(), 0u);
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
}

TEST_F(RestartTakeBack, AnOutputChangedSinceTheQuitFailsReleasesTheServiceAndRestoresNothing) {
    QuitAudioSnapshot quit = road->restartQuitSnapshot(false, recovery);
    // Both the snapshot and its recovery are moved to the DAC, so that they agree with each other
    // and the one mismatch is with the live output, still the speakers.
    quit.outputUID = "usb-dac";
    quit.recovery->outputUID = "usb-dac";
    takeBack(quit);
    EXPECT_EQ(clock->rawIntent(), static_cast<std::int64_t>(QuitAudioHandoff::Intent::release));
    EXPECT_EQ(clock->returnTime(), 0u);
    const auto recorded = failure();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->stage, "validate_output");
    EXPECT_EQ(recorded->reason, "output_changed");
    EXPECT_EQ(recorded->errorDomain, "Brivane.QuitAudioTransition");
    // Alto keeps the live 1.0, unmuted. The 0.3 and the mute from the recovery belong to an output
    // that is no longer in use, so none of it is applied.
    EXPECT_FLOAT_EQ(row("test.alto").volume(), 1.0f);
    EXPECT_FALSE(row("test.alto").isMuted());
}

// ---- Resuming from a restart guardian that speaks the command protocol

class RestartResume : public RestartRoad {
protected:
    // Takes the world as a parameter so that a derived fixture can run the same resume on another
    // default output.
    explicit RestartResume(const WorldDefinition& world = controllerWorld()) : RestartRoad(world) {}
    void SetUp() override {
        start();
        play();
        snapshot = liveSnapshot();
        // The target of the ramp, set apart from the live level so that reaching it shows in the
        // writes. The protocol file written below is what makes the road talk to this guardian in
        // commands; the earlier protocol's fixture removes it.
        snapshot.volume = 0.5f;
        guardian = RestartAudioFiles::root() / token;
        RestartAudioFiles::write(3, guardian / "protocol.json");
    }
    // Runs the resume while the stand-in guardian acknowledges each command (unless told not
    // to); records the commands it saw and the oldest pulse age met.
    std::exception_ptr resume(bool acknowledges = true, std::function<void()> duringRamp = {},
                              const std::function<void()>& eachStep = {}) {
        bool finished = false;
        std::exception_ptr error;
        begun = harness.scheduler.now();
        road->resumeProtectedAudio(snapshot, token, false, [&](std::exception_ptr e) {
            finished = true;
            error = e;
        });
        // At most ten simulated seconds, about twice the longest wait the tests expect from a
        // resume that fails.
        for (int i = 0; i < 2000 && !finished; ++i) {
            const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
            // A command stays in its file until the next replaces it, so it is read again at every
            // step. Comparing its id with the last one seen records it once, and the
            // acknowledgement is that same id written back.
            if (command && (actions.empty() || actions.back().second != command->id)) {
                actions.emplace_back(command->action, command->id);
                if (acknowledges) RestartAudioFiles::write(command->id, guardian / "ack.json");
            }
            if (const auto pulse = RestartAudioFiles::readDate(guardian / "host-pulse.json")) {
                // The guardian takes a stale pulse for a dead app. Keeping the greatest age over
                // the whole resume lets a test check that the pulse never paused, even during the
                // ramp.
                oldestPulse = std::max(oldestPulse, harness.scheduler.clock().wallNow() - *pulse);
            }
            // One recorded command means the prepare was seen and the commit was not, so after 300
            // ms the ramp should be under way. The hook is emptied after its call so that it runs
            // once.
            if (duringRamp && actions.size() == 1 && harness.scheduler.now() - begun > 300ms) {
                duringRamp();
                duringRamp = {};
            }
            if (eachStep) eachStep();
            harness.advance(5ms, 5ms);
        }
        EXPECT_TRUE(finished);
        took = harness.scheduler.now() - begun;
        return error;
    }
    std::vector<std::string> actionNames() const {
        std::vector<std::string> names;
        for (const auto& [action, id] : actions) names.push_back(action);
        return names;
    }
    // The stand-in guardian acknowledges a command it has not seen yet.
    void acknowledge() {
        // For tests that step time themselves and need to choose when the guardian answers. A
        // missing command, or one already recorded, leaves the acknowledgement file as it is.
        const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
        if (!command || (!actions.empty() && actions.back().second == command->id)) return;
        actions.emplace_back(command->action, command->id);
        RestartAudioFiles::write(command->id, guardian / "ack.json");
    }

    const std::string token = "6A1D3C55-2B7E-4F10-8D2A-9E4B5C6D7E8F";
    // An output's own level and mute.
    const PropertyAddress volume{selector::volumeScalar, scope::output, element::main};
    const PropertyAddress mute{selector::mute, scope::output, element::main};
    RestartAudioSnapshot snapshot;
    fs::path guardian;
    std::vector<std::pair<std::string, std::string>> actions;
    Duration oldestPulse{};
    MonotonicTime begun;
    Duration took{};
};

TEST_F(RestartResume, PreparesRampsInFortyStepsAndCommits) {
    const AudioObjectID speakers = harness.device("speakers");
    // Starting and playing may already have written levels. Counting from here leaves those out,
    // so that the 41 writes below belong to the resume.
    const std::size_t writesBefore = harness.volumeWrites(speakers).size();
    EXPECT_FALSE(resume());
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "commit"}));
    EXPECT_LE(oldestPulse, 100ms);
    const std::vector<float> writes = harness.volumeWrites(speakers);
    ASSERT_GE(writes.size() - writesBefore, 41u);  // the silence, then the forty steps
    EXPECT_FLOAT_EQ(writes.back(), 0.5f);
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
}

TEST_F(RestartResume, AnUnansweredPrepareFailsAfterAboutFiveSecondsAndHolds) {
    // An acknowledgement is already there, but for another command. It must not pass for an answer
    // to this prepare, or the ramp would start while the guardian still holds the output.
    RestartAudioFiles::write(std::string("an-earlier-command"), guardian / "ack.json");
    EXPECT_TRUE(resume(false));
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6000ms);
    const auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
    ASSERT_TRUE(last);
    // On failure the guardian is told to keep its protection, and the speakers stay at zero.
    // Raising the level here would sound through an output the guardian had not agreed to give up.
    EXPECT_EQ(last->action, "hold");
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

TEST_F(RestartResume, AnOutputChangeDuringTheRampHolds) {
    // Routing Alto to the DAC makes the snapshot no longer match the live routes. The levels
    // already raised are brought back to zero and the guardian is told to hold, instead of
    // finishing a ramp for a setup that has changed.
    EXPECT_TRUE(resume(true, [&] { controller->routes().setApplicationOutputDevice("test.alto", "usb-dac"); }));
    const auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->action, "hold");
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

// A new application appearing during the ramp has its bridge replaced: the ramp holds while the
// hand-over runs (a loaded machine can still be in it when the ramp starts), then finishes.
TEST_F(RestartResume, ABridgeReplacedDuringTheRampHoldsItUntilTheNewOnePlays) {
    bool pending = false;
    const auto newApplication = [&] {
        ASSERT_TRUE(harness.addProcess("test.cello", 7003, "Cello"));
        controller->applications().discover();
        harness.settle();
        // Remembered so that the test can show it reached the case it is about. If the new
        // application had asked for no new bridge, the ramp would finish in the same way and prove
        // nothing.
        pending = controller->restartPort().bridgeTopologyPending();
    };
    const auto playing = [&] {
        // The replacement bridge counts as playing only once its callbacks run. Rendering on each
        // output at every step provides them; without that the ramp would stay on hold.
        for (const AudioOutputDeviceInfo& device : controller->outputState().outputDevices()) harness.hardware.renderCycle(device.id, 512);
    };
    EXPECT_FALSE(resume(true, newApplication, playing));
    EXPECT_TRUE(pending) << "the new application asked for no new bridge";
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "commit"}));
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
}

// The resume's writes go to the controller's level-write queue, which a slow server may hold:
// the main thread never waits for them, and the resume goes on only once they have landed. It
// asks the guardian to prepare only once the silence is written, and takes no ramp step before
// the one before it has landed.
class RestartResumeOverAQueue : public RestartResume {
protected:
    void SetUp() override {
        // Set before the base SetUp(), because the controller is started in there and has to find
        // the queue. The writes that the start itself left on the queue are run afterwards, so
        // that each test begins with an empty one.
        harness.levelWrites = &queue;
        RestartResume::SetUp();
        queue.runAll();
        harness.settle();
    }
    // The command the guardian has now, if any.
    std::optional<std::string> command() const {
        const auto written = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
        return written ? std::optional(written->action) : std::nullopt;
    }
    ManualExecutor queue;
};

// The queue is run by hand, so each stage can be looked at while its write is still held: first
// the silence before the prepare, then the first ramp step, and finally the whole ramp.
TEST_F(RestartResumeOverAQueue, GoesOnOnlyOnceItsWritesHaveLanded) {
    const AudioObjectID speakers = harness.device("speakers");
    bool finished = false;
    std::exception_ptr error;
    road->resumeProtectedAudio(snapshot, token, false, [&](std::exception_ptr e) {
        finished = true;
        error = e;
    });
    harness.advance(200ms);
    EXPECT_EQ(command(), std::nullopt) << "asked the guardian to prepare before the silence landed";
    ASSERT_GT(queue.pendingCount(), 0u);
    queue.runAll();
    harness.settle();
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.0f);
    ASSERT_EQ(command(), std::optional<std::string>("prepare"));
    acknowledge();

    // The first step is asked for, and nothing after it while it is held.
    harness.advance(300ms);
    // The first step sits on the queue and has not reached the device. A further second without a
    // single new write shows that the ramp waits for the landing and is not driven by time alone.
    const std::size_t held = harness.volumeWrites(speakers).size();
    EXPECT_GT(queue.pendingCount(), 0u);
    harness.advance(1s);
    EXPECT_EQ(harness.volumeWrites(speakers).size(), held);
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.0f);

    // Let go, the ramp runs its forty steps, each after the one before, and commits.
    for (int i = 0; i < 4000 && !finished; ++i) {
        queue.runAll();
        acknowledge();
        harness.advance(5ms, 5ms);
    }
    ASSERT_TRUE(finished);
    EXPECT_FALSE(error);
    const std::vector<float> writes = harness.volumeWrites(speakers);
    EXPECT_GE(writes.size() - held, 40u);
    // The ramp rises from 0 to 0.5, so writes in the right order never go down. Two equal
    // neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(writes.begin() + static_cast<std::ptrdiff_t>(held), writes.end())) << "a step landed out of order";
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "commit"}));
}

TEST_F(RestartResume, AMutedMasterStaysSilentAndKeepsItsLevel) {
    snapshot.muted = true;
    const AudioObjectID speakers = harness.device("speakers");
    const std::size_t writesBefore = harness.volumeWrites(speakers).size();
    EXPECT_FALSE(resume());
    const std::vector<float> writes = harness.volumeWrites(speakers);
    // The last write is left out because it may carry the remembered 0.5, which is harmless once
    // the mute is on. Writing the bound as `i + 1 < size` also avoids an unsigned underflow when
    // there are no writes.
    for (std::size_t i = writesBefore; i + 1 < writes.size(); ++i) EXPECT_FLOAT_EQ(writes[i], 0.0f) << i;
    EXPECT_TRUE(controller->masterVolume().isMuted());
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
}


TEST_F(RestartResume, ADeadlineThatRunsOutStopsTheRampWithAHoldAndSilence) {
    std::optional<Outcome<bool>> outcome;
    // The deadline wraps the resume: its Done callback is handed over as the resume's own
    // completion, so whichever comes first settles the outcome. A deadline that runs out gives an
    // outcome that is ok but holds false, not an error.
    TerminalAudioDeadline::run(
        harness.scheduler, 500ms,
        [&](TerminalAudioDeadline::Done done) { road->resumeProtectedAudio(snapshot, token, false, std::move(done)); },
        [&](Outcome<bool> result) { outcome = std::move(result); });
    // Runs the full two seconds without stopping at the outcome, so that a commit written after
    // the 500 ms deadline would still be recorded and fail the test.
    for (int i = 0; i < 400; ++i) {
        if (const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json")) {
            if (actions.empty() || actions.back().second != command->id) actions.emplace_back(command->action, command->id);
            RestartAudioFiles::write(command->id, guardian / "ack.json");
        }
        harness.advance(5ms, 5ms);
    }
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->ok());
    EXPECT_FALSE(outcome->value()) << "the deadline ran out";
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "hold"})) << "no commit after the deadline";
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

// The caller gives up once the commit is written, before or after the guardian's acknowledgement:
// its answer decides, since a guardian that acknowledged the commit lets go, and silence written
// then would have no one to bring it back.
class RestartResumeStoppedAtTheCommit : public RestartResume, public ::testing::WithParamInterface<bool> {};

TEST_P(RestartResumeStoppedAtTheCommit, KeepsTheRaisedLevels) {
    // True: the commit is acknowledged and then the caller gives up. False: the caller gives up
    // first and the acknowledgement follows 200 ms later. Both must end with the levels raised.
    const bool acknowledgedFirst = GetParam();
    std::optional<Outcome<bool>> outcome;
    // Sixty seconds lie far beyond the ten the loop can run, so the outcome comes from the cancel
    // below and not from the deadline.
    const std::shared_ptr<TerminalAudioDeadline::Race> race = TerminalAudioDeadline::run(
        harness.scheduler, 60s,
        [&](TerminalAudioDeadline::Done done) { road->resumeProtectedAudio(snapshot, token, false, std::move(done)); },
        [&](Outcome<bool> result) { outcome = std::move(result); });
    std::optional<std::string> unanswered;
    for (int i = 0; i < 2000 && !outcome; ++i) {
        if (const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json")) {
            if (actions.empty() || actions.back().second != command->id) {
                actions.emplace_back(command->action, command->id);
                const bool commit = command->action == "commit";
                if (commit && !acknowledgedFirst) {
                    // The commit's id is kept back so that the late acknowledgement further down
                    // answers exactly this command.
                    unanswered = command->id;
                } else {
                    RestartAudioFiles::write(command->id, guardian / "ack.json");
                }
                if (commit) race->cancel();
            }
        }
        harness.advance(5ms, 5ms);
    }
    ASSERT_TRUE(outcome);
    harness.advance(200ms);
    if (unanswered) RestartAudioFiles::write(*unanswered, guardian / "ack.json");  // a moment later
    harness.advance(1s);
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "commit"}));
    const auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->action, "commit") << "no hold over the commit";
    EXPECT_TRUE(RestartAudioFiles::handedBack(token));
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.5f);
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.5f);
}

INSTANTIATE_TEST_SUITE_P(AfterOrBeforeTheAcknowledgement, RestartResumeStoppedAtTheCommit, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterTheAcknowledgement" : "BeforeTheAcknowledgement"; });

TEST_F(RestartResume, AGivenUpResumeBringsASoftwareMasterBackToItsRememberedLevel) {
    // The display has no volume control of its own, so its master is a software level kept in the
    // settings. The bridge has to play again on the new output, and the snapshot is taken afresh
    // because the one from SetUp() describes the speakers.
    harness.hardware.setDefaultOutputDevice(harness.device("display"));
    harness.advance(1s);
    play();
    ASSERT_TRUE(controller->outputState().supportsSoftwareVolume());
    ASSERT_TRUE(controller->masterVolume().setSoftwareVolume(0.6f, std::nullopt));
    harness.advance(1s);
    snapshot = liveSnapshot();

    EXPECT_TRUE(resume(false));
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.0f);
    // The resume has silenced the master, but the stored setting must still be 0.6. That stored
    // value is the only thing the restore below can bring back, so a remembered 0 would leave the
    // app silent for good.
    EXPECT_FLOAT_EQ(read(*harness.settings, keys::softwareVolume), 0.6f) << "levels in transit are not remembered";

    road->restoreMasterAfterAbandonedResume();
    harness.advance(1s);
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.6f);
    EXPECT_FLOAT_EQ(read(*harness.settings, keys::softwareVolume), 0.6f);
}

// The cleanup of the given-up protection writes the speakers' own level back from the guardian's
// backup; the controller shows it at once, not a second later, so that a quit right then asks
// nothing about a silent master.
TEST_F(RestartResume, AGivenUpResumeReadsANativeMasterBackAtOnce) {
    const AudioObjectID speakers = harness.device("speakers");
    EXPECT_TRUE(resume(false));
    ASSERT_FLOAT_EQ(controller->masterVolume().volume(), 0.0f);
    // The level is changed from outside the controller, as the protection's cleanup would do it.
    // 0.42 matches no other level in this test, so seeing it proves a fresh read from the device.
    ASSERT_EQ(harness.hardware.setExternalPropertyData(speakers, {selector::volumeScalar, scope::output, 0}, 0.42f),
              status::ok);
    road->restoreMasterAfterAbandonedResume();
    // No simulated time passes between the call and this check, so the value has to be read within
    // the call and not by a later refresh.
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.42f);
}

// ---- The earlier guardian protocol: release and released

class EarlierResume : public RestartResume {
protected:
    void SetUp() override {
        RestartResume::SetUp();
        // Without this file the guardian counts as one of the earlier protocol: the road writes a
        // release file to each guardian and waits for the echo, and no command file is used.
        fs::remove(guardian / "protocol.json");
        snapshot.sourcePID = 1234;  // the instance before the relaunch
        // The second guardian belongs to another token. It has to be released as well, because a
        // guardian left armed could go on holding the output.
        guardians = {{token, 60}, {"7B2E4D66-3C8F-4A21-9E3B-0F5C6D7E8F90", 61}};
    }
    fs::path folderOf(const std::string& name) const { return RestartAudioFiles::root() / name; }
    // Every guardian beats, and echoes its own token once it was released.
    void guardiansRun() {
        for (const auto& [name, pid] : guardians) {
            probe.set(pid, {});
            RestartAudioFiles::write(std::int32_t{pid}, folderOf(name) / "armed.json");
            RestartAudioFiles::write(RestartAudioFiles::Heartbeat{pid, harness.scheduler.clock().wallNow() - 10ms, 2},
                                     folderOf(name) / "heartbeat.json");
            // A release is recorded the first time it is seen. The echo repeats the token that was
            // read, not the guardian's name, so a wrong token would show up in the recorded map.
            if (const auto release = RestartAudioFiles::read<std::string>(folderOf(name) / "release.json");
                release && !released.contains(name)) {
                released[name] = *release;
                if (echoes) RestartAudioFiles::write(*release, folderOf(name) / "released.json");
            }
        }
    }
    std::exception_ptr resumeEarlier() {
        bool finished = false;
        std::exception_ptr error;
        begun = harness.scheduler.now();
        road->resumeProtectedAudio(snapshot, token, true, [&](std::exception_ptr e) {
            finished = true;
            error = e;
        });
        for (int i = 0; i < 2000 && !finished; ++i) {
            // Every tenth step is every 50 ms, which keeps the heartbeats fresh without rewriting
            // the files on each step.
            if (i % 10 == 0) guardiansRun();
            harness.advance(5ms, 5ms);
        }
        EXPECT_TRUE(finished);
        took = harness.scheduler.now() - begun;
        return error;
    }

    std::map<std::string, pid_t> guardians;
    std::map<std::string, std::string> released;
    bool echoes = true;
};

TEST_F(EarlierResume, EveryLiveGuardianIsReleasedWithItsOwnTokenBeforeTheRamp) {
    // The guardians must already be armed and beating when the resume looks for them; the first
    // run inside the loop would come only after it had begun.
    guardiansRun();
    const AudioObjectID speakers = harness.device("speakers");
    const std::size_t writesBefore = harness.volumeWrites(speakers).size();
    EXPECT_FALSE(resumeEarlier()) << "rollback means nothing to a guardian of the earlier protocol";
    ASSERT_EQ(released.size(), 2u);
    // Each folder is named after its guardian's token, so key and value have to be equal. One
    // token written to both folders would fail here.
    for (const auto& [name, token] : released) EXPECT_EQ(token, name);
    EXPECT_FALSE(fs::exists(guardian / "command.json"));
    const std::vector<float> writes = harness.volumeWrites(speakers);
    ASSERT_GE(writes.size() - writesBefore, 41u);
    EXPECT_FLOAT_EQ(writes.back(), 0.5f);
}

TEST_F(EarlierResume, ASnapshotOfThisVeryProcessIsNeverReadyAndSilencesAfterAboutFiveSeconds) {
    // 4000 is this process. A snapshot it took itself means no relaunch has happened, so the
    // resume waits in vain, fails after about five seconds and releases no guardian, which would
    // otherwise let go of its protection too early.
    snapshot.sourcePID = 4000;
    guardiansRun();
    EXPECT_TRUE(resumeEarlier());
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6000ms);
    EXPECT_TRUE(released.empty());
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

// Both guardians receive their release but do not confirm it. Without the echo it is unknown
// whether they still hold the output, so the ramp does not start and the master stays at zero.
TEST_F(EarlierResume, GuardiansThatNeverEchoFailItAfterTheirOwnWait) {
    echoes = false;
    guardiansRun();
    EXPECT_TRUE(resumeEarlier());
    EXPECT_EQ(released.size(), 2u);
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6500ms);
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
    EXPECT_FLOAT_EQ(controller->masterVolume().volume(), 0.0f);
}

// ---- A routed output the user muted natively

class RoutedResume : public RestartResume {
protected:
    // The DAC is the default output here, which leaves the speakers free to be the routed one.
    RoutedResume() : RestartResume(dacWorld()) {}

    // The routed application plays on the speakers, which the user left natively muted at 0.7;
    // the guardian backed that level up and holds the output at 0. `landWrites` lands what the
    // routing wrote where the level writes run on a queue of their own.
    void routeToANativelyMutedOutputTheGuardianHolds(const std::function<void()>& landWrites = {}) {
        controller->routes().setApplicationOutputDevice("test.alto", "speakers");
        harness.advance(1s);
        play();
        // Writes still on a queue have to land before the native values are set below, or a late
        // one would overwrite the 0.7.
        if (landWrites) landWrites();
        const AudioObjectID speakers = harness.device("speakers");
        ASSERT_EQ(harness.hardware.setPropertyData(speakers, volume, PropertyValue(0.7f)), status::ok);
        ASSERT_EQ(harness.hardware.setPropertyData(speakers, mute, PropertyValue(std::uint32_t{1})), status::ok);
        snapshot = liveSnapshot();
        // A natively muted output enters the snapshot as 0.0, not as its 0.7. The snapshot alone
        // therefore cannot give the level back; the 0.7 survives only in the backup saved on the
        // next line, before the output is set to 0 as the guardian would.
        ASSERT_EQ(snapshot.independentVolumes, (std::map<std::string, float>{{"speakers", 0.0f}}));
        RestartNativeVolumeBackup::save("speakers", {volume}, {0.7f}, guardian);
        ASSERT_EQ(harness.hardware.setPropertyData(speakers, volume, PropertyValue(0.0f)), status::ok);
    }
};

TEST_F(RoutedResume, ANativelyMutedRoutedOutputKeepsItsLevelStillMuted) {
    // A failed ASSERT inside the helper leaves only the helper. The wrapper stops this test as
    // well, instead of resuming from a setup that was not reached.
    ASSERT_NO_FATAL_FAILURE(routeToANativelyMutedOutputTheGuardianHolds());
    const AudioObjectID speakers = harness.device("speakers");

    EXPECT_FALSE(resume());
    // The snapshot says 0.0 and the device holds 0, so 0.7 can come only from the guardian's
    // backup. The mute stays on, since the user set it.
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.7f);
    EXPECT_EQ(harness.hardware.property<std::uint32_t>(speakers, mute).value, 1u);
}

// ---- The app's end during a resume

// Over a level-write queue on a thread of its own, like the app's. The resume is handed the
// levels back (the guardian acknowledged its prepare) when the app ends; from then on the main
// loop never runs again, as after the app's last event, and what the exit owes must still land.
template <class Resume>
class ResumeEndedByTheExit : public Resume {
protected:
    void SetUp() override {
        // The `this->` is needed because the base class depends on the template parameter, and its
        // members are not found by plain name. As with the manual queue, the writes have to be
        // hooked up before the base SetUp() starts the controller.
        this->harness.levelWrites = &queue;
        Resume::SetUp();
        landEveryWrite();
    }
    void landEveryWrite() {
        // The drain waits for the queue's own thread; the settle then runs on the main thread what
        // those writes handed back. In the other order the replies would be left waiting.
        queue.drain();
        this->harness.settle();
    }
    void exitOnceHandedBack() {
        this->road->resumeProtectedAudio(this->snapshot, this->token, false, [](std::exception_ptr) {});
        for (int i = 0; i < 400; ++i) {
            landEveryWrite();
            this->acknowledge();
            // Stops at the first acknowledged command, which has to be the prepare. From then on
            // the guardian has given the levels back, so the app alone is responsible for them
            // when it ends.
            if (!this->actions.empty()) break;
            this->harness.advance(5ms, 5ms);
        }
        ASSERT_EQ(this->actionNames(), std::vector<std::string>{"prepare"});
        this->road->finishResumeForExit();
        // Only the queue is drained, with no settle after it. Whatever the exit still owes must be
        // on the queue already; a step that needed another turn of the main loop would be lost.
        queue.drain();
    }
    SerialExecutor queue{"test.level-writes"};
};

using MasterResumeEndedByTheExit = ResumeEndedByTheExit<RestartResume>;
using RoutedResumeEndedByTheExit = ResumeEndedByTheExit<RoutedResume>;

TEST_F(MasterResumeEndedByTheExit, LiftsTheMastersMuteOnceItsLevelLanded) {
    const AudioObjectID speakers = harness.device("speakers");
    // The mute is the controller's live state, while the snapshot was taken before it and says
    // unmuted. The exit therefore has to lift the mute as well as write the 0.5; the level alone
    // would leave the master silent.
    controller->masterVolume().setMuted(true, nullptr);
    landEveryWrite();
    ASSERT_TRUE(controller->masterVolume().isMuted());
    ASSERT_FALSE(snapshot.muted);

    exitOnceHandedBack();
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.5f);
    EXPECT_EQ(harness.hardware.property<std::uint32_t>(speakers, mute).value, 0u) << "the master was left muted";
}

TEST_F(RoutedResumeEndedByTheExit, GivesANativelyMutedRoutedOutputItsLevelBack) {
    // The helper has to land the routing's writes through this fixture's queue, so the landing
    // step is passed in.
    ASSERT_NO_FATAL_FAILURE(routeToANativelyMutedOutputTheGuardianHolds([this] { landEveryWrite(); }));
    const AudioObjectID speakers = harness.device("speakers");

    exitOnceHandedBack();
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.7f) << "the routed output was left at the guardian's 0";
    // The level is back, but the output is still muted as the user left it: the exit repairs what
    // the guardian changed and nothing more.
    EXPECT_EQ(harness.hardware.property<std::uint32_t>(speakers, mute).value, 1u);
}

}  // namespace
}  // namespace tessaly::test
