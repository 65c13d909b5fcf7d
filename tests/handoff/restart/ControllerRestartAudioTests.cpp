#include "FakeHelperLauncher.h"
#include "FakeProcessProbe.h"
#include "controller/ControllerHarness.h"

#include "handoff/core/QuitAudioHandoff.h"
#include "handoff/core/RestartAudioFiles.h"
#include "handoff/core/RestartPlaybackDiagnostics.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/QuitAudioTransition.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The controller over the simulated world (native speakers, a USB DAC with channel controls, a
// display without any) and its restart road.
class RestartRoad : public ::testing::Test {
protected:
    explicit RestartRoad(const char* worldText = controllerWorldText) : harness(worldFile::parseText(worldText)) {}

    AudioDeviceController& start(bool capturing = true) {
        controller = capturing ? &harness.capturing() : &harness.started();
        road = std::make_unique<ControllerRestartAudio>(ControllerRestartAudio::Services{
            *controller, harness.scheduler, harness.mainThread, harness.background, probe, launcher});
        return *controller;
    }
    RestartAudioSnapshot liveSnapshot() {
        const auto reader = road->restartAudioSnapshotReader();
        EXPECT_TRUE(reader);
        const auto snapshot = reader ? reader() : std::nullopt;
        EXPECT_TRUE(snapshot);
        return snapshot.value_or(RestartAudioSnapshot{});
    }
    std::vector<std::string> issues(const RestartAudioSnapshot& snapshot) {
        return road->restartAudioReadinessIssues(snapshot);
    }
    static bool has(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    // The bridge has played: its callbacks ran and the discovery saw the output run.
    void play() {
        for (int i = 0; i < 10; ++i) harness.hardware.renderCycle(harness.device("speakers"), 512);
        harness.advance(1s);
        for (int i = 0; i < 10; ++i) harness.hardware.renderCycle(harness.device("speakers"), 512);
        ASSERT_TRUE(controller->processTapBackend().readyForRestartHandoff());
    }
    // Routes Bass to the USB DAC.
    void routeBass() {
        controller->setApplicationOutputDevice("test.bass", "usb-dac");
        harness.advance(1s);
    }

    ControllerHarness harness;
    FakeProcessProbe probe;
    FakeHelperLauncher launcher;
    AudioDeviceController* controller = nullptr;
    std::unique_ptr<ControllerRestartAudio> road;
};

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

    controller->setControlEnabled(false);
    RestartAudioSnapshot moved = live;
    moved.outputUID = "usb-dac";
    const auto disabled = issues(moved);
    ASSERT_GE(disabled.size(), 2u);
    EXPECT_EQ(disabled[0], "control_unavailable");
    EXPECT_EQ(disabled[1], "output_changed");
}

TEST_F(RestartRoad, WithoutARunningBridgeOnlyAPlainNativeSnapshotNeedsNoEngine) {
    start();
    controller->stopProcessTapBridge();
    harness.settle();
    RestartAudioSnapshot snapshot = liveSnapshot();
    snapshot.applications = {{"test.alto", {1.0f, false}}, {"test.bass", {1.0f, false}}};
    EXPECT_FALSE(has(issues(snapshot), "processing_engine_missing"));
    for (const char* reason : {"tap_unhealthy", "tap_not_ready_for_handoff", "tap_topology_pending"}) {
        EXPECT_FALSE(has(issues(snapshot), reason)) << reason;
    }
    snapshot.applications["test.bass"].volume = 0.99f;
    EXPECT_TRUE(has(issues(snapshot), "processing_engine_missing"));
}

TEST_F(RestartRoad, MasterWritesAreClampedAndAMuteIsLiftedOnlyAboveZero) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(c.supportsNativeVolume());
    ASSERT_FLOAT_EQ(c.maximumAllowedVolume(), 1.0f);
    const AudioObjectID speakers = harness.device("speakers");

    EXPECT_TRUE(road->writeRestartMaster(1.2f));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 1.0f);
    EXPECT_TRUE(road->writeRestartMaster(-0.3f));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.0f);

    ASSERT_TRUE(c.setMuted(true));
    EXPECT_TRUE(road->writeRestartMaster(0));
    EXPECT_TRUE(c.isMuted());
    EXPECT_TRUE(road->writeRestartMaster(0.4f));
    EXPECT_FALSE(c.isMuted());
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.4f);
}

TEST_F(RestartRoad, MasterLevelsInTransitAreNotRemembered) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(road->writeRestartMaster(0.5f));
    const float remembered = c.deviceProfile("speakers") ? c.deviceProfile("speakers")->volume : -1;
    EXPECT_TRUE(road->writeRestartMaster(0.1f, false));
    EXPECT_FLOAT_EQ(c.volume(), 0.1f);
    const float after = c.deviceProfile("speakers") ? c.deviceProfile("speakers")->volume : -1;
    EXPECT_FLOAT_EQ(after, remembered);
}

constexpr const char* dacWorldText = R"({
  "defaultOutput": "usb-dac",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.2}, "mute": {"controls": "main"}},
    {"uid": "usb-dac", "name": "USB DAC", "transport": "usb ", "sampleRate": 44100,
     "volume": {"controls": "channels", "value": 0.6}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.alto", "name": "Alto", "pid": 7001, "signal": {"kind": "sine", "frequency": 440, "level": 0.3}}
  ]
})";

class RestartRoadOnChannels : public RestartRoad {
protected:
    RestartRoadOnChannels() : RestartRoad(dacWorldText) {}
};

TEST_F(RestartRoadOnChannels, OneRefusedChannelStillCountsAndAllRefusedFail) {
    AudioDeviceController& c = start();
    ASSERT_TRUE(c.supportsNativeVolume());
    const AudioObjectID dac = harness.device("usb-dac");
    harness.hardware.failNextCalls({AudioCall::setPropertyData, dac, selector::volumeScalar}, 1, status::unspecified);
    EXPECT_TRUE(road->writeRestartMaster(0.3f));
    EXPECT_FALSE(c.errorMessage());

    harness.hardware.failNextCalls({AudioCall::setPropertyData, dac, selector::volumeScalar}, 8, status::unspecified);
    EXPECT_FALSE(road->writeRestartMaster(0.7f));
    EXPECT_EQ(c.errorMessage(), std::optional<std::string>("音量写入失败"));
}

TEST_F(RestartRoad, RoutedWritesStopAtAnUnknownOutputAndNeedRouting) {
    AudioDeviceController& c = start();
    routeBass();
    ASSERT_EQ(c.independentOutputDevices().size(), 1u);
    EXPECT_TRUE(road->writeRestartIndependent({{"usb-dac", 0.8f}}, 0.5f));
    EXPECT_NEAR(harness.deviceVolume(harness.device("usb-dac"), 1), 0.4f, 1e-4);

    const std::size_t aggregates = harness.hardware.calls(AudioCall::createAggregateDevice).size();
    EXPECT_FALSE(road->writeRestartIndependent({{"usb-dac", 0.8f}, {"zzz-gone", 0.5f}}, 1.0f));
    harness.settle();
    EXPECT_EQ(harness.hardware.calls(AudioCall::createAggregateDevice).size(), aggregates);

    c.setApplicationOutputEnabled(false);
    EXPECT_FALSE(road->writeRestartIndependent({{"usb-dac", 0.8f}}, 1.0f));
    EXPECT_TRUE(road->writeRestartIndependent({}, 1.0f));
}

TEST_F(RestartRoad, TheReaderTakesRoutedLevelsOnlyWhileRoutingIsOn) {
    AudioDeviceController& c = start();
    routeBass();
    const AudioObjectID dac = harness.device("usb-dac");
    EXPECT_TRUE(liveSnapshot().independentVolumes.contains("usb-dac"));

    c.setApplicationOutputEnabled(false);
    harness.settle();
    EXPECT_TRUE(liveSnapshot().independentVolumes.empty());
    c.setApplicationOutputEnabled(true);
    harness.advance(1s);

    // An application routed to an output that is gone gets full level and the global tone.
    const QuitAudioSnapshot quit = road->restartQuitSnapshot(false, liveSnapshot());
    ASSERT_EQ(quit.applications.size(), 2u);
    EXPECT_TRUE(quit.isRestart());
    EXPECT_EQ(quit.sourcePID, 4000);
    EXPECT_FLOAT_EQ(quit.softwareVolume, 1.0f);  // native master
    (void)dac;
}

// ---- Cancelling a prepared restart

class RestartCancel : public RestartRoad {
protected:
    void SetUp() override {
        start();
        folder = *QuitAudioTransition::folder(token);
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
        return harness.scheduler.now() - begun;
    }
    const std::string token = "0F6C7D52-8A4B-4D8E-9C1A-2B3C4D5E6F70";
    fs::path folder;
    std::shared_ptr<QuitAudioHandoff> clock;
};

TEST_F(RestartCancel, BeforeACommitTheServiceIsToldToAbort) {
    cancel();
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder / "abort.json"));
    EXPECT_EQ(clock->returnTime(), 0u);
}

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
    for (int i = 0; i < 800 && !finished; ++i) {
        beat();
        for (int c = 0; c < 2; ++c) harness.hardware.renderCycle(harness.device("speakers"), 512);
        harness.advance(5ms, 5ms);
    }
    ASSERT_TRUE(finished);
    EXPECT_GE(harness.scheduler.now() - begun, 3s);
    EXPECT_EQ(harness.sessions.current(), nullptr);
    EXPECT_EQ(clock->rawIntent(), static_cast<std::int64_t>(QuitAudioHandoff::Intent::release));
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

// ---- Resuming from a restart guardian that speaks the command protocol

class RestartResume : public RestartRoad {
protected:
    void SetUp() override {
        start();
        play();
        snapshot = liveSnapshot();
        snapshot.volume = 0.5f;
        guardian = RestartAudioFiles::root() / token;
        RestartAudioFiles::write(3, guardian / "protocol.json");
    }
    // Runs the resume while the stand-in guardian acknowledges each command (unless told not
    // to); records the commands it saw and the oldest pulse age met.
    std::exception_ptr resume(bool acknowledges = true, std::function<void()> duringRamp = {}) {
        bool finished = false;
        std::exception_ptr error;
        begun = harness.scheduler.now();
        road->resumeProtectedAudio(snapshot, token, false, [&](std::exception_ptr e) {
            finished = true;
            error = e;
        });
        for (int i = 0; i < 2000 && !finished; ++i) {
            const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
            if (command && (actions.empty() || actions.back().second != command->id)) {
                actions.emplace_back(command->action, command->id);
                if (acknowledges) RestartAudioFiles::write(command->id, guardian / "ack.json");
            }
            if (const auto pulse = RestartAudioFiles::readDate(guardian / "host-pulse.json")) {
                oldestPulse = std::max(oldestPulse, harness.scheduler.clock().wallNow() - *pulse);
            }
            if (duringRamp && actions.size() == 1 && harness.scheduler.now() - begun > 300ms) {
                duringRamp();
                duringRamp = {};
            }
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

    const std::string token = "6A1D3C55-2B7E-4F10-8D2A-9E4B5C6D7E8F";
    RestartAudioSnapshot snapshot;
    fs::path guardian;
    std::vector<std::pair<std::string, std::string>> actions;
    Duration oldestPulse{};
    MonotonicTime begun;
    Duration took{};
};

TEST_F(RestartResume, PreparesRampsInFortyStepsAndCommits) {
    const AudioObjectID speakers = harness.device("speakers");
    const std::size_t writesBefore = harness.volumeWrites(speakers).size();
    EXPECT_FALSE(resume());
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"prepare", "commit"}));
    EXPECT_LE(oldestPulse, 100ms);
    const std::vector<float> writes = harness.volumeWrites(speakers);
    ASSERT_GE(writes.size() - writesBefore, 41u);  // the silence, then the forty steps
    EXPECT_FLOAT_EQ(writes.back(), 0.5f);
    EXPECT_FLOAT_EQ(controller->volume(), 0.5f);
}

TEST_F(RestartResume, AnUnansweredPrepareFailsAfterAboutFiveSecondsAndHolds) {
    RestartAudioFiles::write(std::string("an-earlier-command"), guardian / "ack.json");
    EXPECT_TRUE(resume(false));
    EXPECT_GE(took, 4500ms);
    EXPECT_LE(took, 6000ms);
    const auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->action, "hold");
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

TEST_F(RestartResume, AnOutputChangeDuringTheRampHolds) {
    EXPECT_TRUE(resume(true, [&] { controller->setApplicationOutputDevice("test.alto", "usb-dac"); }));
    const auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian / "command.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->action, "hold");
    EXPECT_FLOAT_EQ(harness.deviceVolume(harness.device("speakers")), 0.0f);
}

TEST_F(RestartResume, AMutedMasterStaysSilentAndKeepsItsLevel) {
    snapshot.muted = true;
    const AudioObjectID speakers = harness.device("speakers");
    const std::size_t writesBefore = harness.volumeWrites(speakers).size();
    EXPECT_FALSE(resume());
    const std::vector<float> writes = harness.volumeWrites(speakers);
    for (std::size_t i = writesBefore; i + 1 < writes.size(); ++i) EXPECT_FLOAT_EQ(writes[i], 0.0f) << i;
    EXPECT_TRUE(controller->isMuted());
    EXPECT_FLOAT_EQ(controller->volume(), 0.5f);
}

}  // namespace
}  // namespace tessaly::test
