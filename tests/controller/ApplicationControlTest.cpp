// Applications in the audio controller over the simulated sound system and the real engine:
// volume and mute with the debounced save, the discovery cycle, the list order, the capture
// rebuild, routing to another output, and the stored values it must not trust blindly.

#include "ApplicationControlFixture.h"

#include "model/devicememory/DeviceAudioProfile.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

using test::alto;
using test::ApplicationControl;
using test::bass;
using test::ControllerHarness;
using namespace std::chrono_literals;

TEST_F(ApplicationControl, AValueWithinTheThresholdChangesNothing) {
    controller->applications().setApplicationVolume(alto, 0.5f);
    harness.advance(300ms);
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    int published = 0;
    QObject::connect(&controller->applications(), &ApplicationList::audioApplicationsChanged, [&] { ++published; });
    writes.clear();
    setGainTarget(alto, 0.123f);

    controller->applications().setApplicationVolume(alto, 0.50005f);
    harness.advance(300ms);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.5f);
    EXPECT_TRUE(analytics.entries().empty());
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(writeTimes("applicationVolumes").empty());
    EXPECT_FLOAT_EQ(gainTarget(alto), 0.123f);  // nothing was handed to the bridge
}

// One application's step is that row's change alone: one keyed update, the row sent by itself with
// nothing announced to the views as a whole, that one gain handed to the running bridge (the
// other's target is left as it stands), and no call to the sound system from the main thread.
// Under the volume order a step that moves the row republishes the order instead.
struct OneRowCase {
    const char* name;
    ApplicationSortMode mode;
    float altoVolume;
    bool moves;
};

class OneRowStep : public ApplicationControl, public ::testing::WithParamInterface<OneRowCase> {};

TEST_P(OneRowStep, PublishesTheRowAloneAndHandsOverItsGainOnly) {
    const OneRowCase& c = GetParam();
    controller->applications().setApplicationVolume(bass, 0.5f);
    controller->applications().setApplicationSortMode(c.mode);
    harness.advance(300ms);
    ASSERT_EQ(order(), (std::vector<std::string>{alto, bass}));
    std::vector<std::vector<ListChange>> updates;
    int republished = 0;
    QObject::connect(&controller->applications(), &ApplicationList::audioApplicationsUpdated,
                     [&](const std::vector<ListChange>& changes) { updates.push_back(changes); });
    QObject::connect(&controller->applications(), &ApplicationList::audioApplicationsChanged, [&] { ++republished; });
    std::vector<AudioApplication> rowsAlone;
    int announced = 0;
    QObject::connect(&controller->applications(), &ApplicationList::applicationUpdated,
                     [&](const AudioApplication& updatedRow) { rowsAlone.push_back(updatedRow); });
    QObject::connect(controller, &AudioDeviceController::objectWillChange, [&] { ++announced; });
    setGainTarget(bass, 0.123f);
    harness.hardware.setCallLogEnabled(true);
    harness.hardware.clearCallLog();

    controller->applications().setApplicationVolume(alto, c.altoVolume);

    EXPECT_TRUE(harness.hardware.callLog().empty()) << harness.hardware.callLog().size() << " calls";
    EXPECT_FLOAT_EQ(row(alto).volume(), c.altoVolume);
    EXPECT_FLOAT_EQ(gainTarget(alto), c.altoVolume * c.altoVolume);
    EXPECT_FLOAT_EQ(gainTarget(bass), 0.123f);
    ASSERT_EQ(updates.size(), 1u);
    const auto count = [&](ListChange::Kind kind) {
        return std::count_if(updates[0].begin(), updates[0].end(), [&](const ListChange& change) { return change.kind == kind; });
    };
    const auto updated = std::find_if(updates[0].begin(), updates[0].end(),
                                      [](const ListChange& change) { return change.kind == ListChange::Kind::update; });
    ASSERT_NE(updated, updates[0].end());
    EXPECT_EQ(count(ListChange::Kind::update), 1);
    EXPECT_EQ(count(ListChange::Kind::insert) + count(ListChange::Kind::remove), 0);
    if (c.moves) {
        EXPECT_EQ(order(), (std::vector<std::string>{bass, alto}));
        EXPECT_EQ(republished, 1);
        EXPECT_EQ(count(ListChange::Kind::move), 1);
        EXPECT_EQ(updated->to, 1);
        EXPECT_TRUE(rowsAlone.empty());
        EXPECT_GT(announced, 0);
    } else {
        EXPECT_EQ(order(), (std::vector<std::string>{alto, bass}));
        EXPECT_EQ(republished, 0);
        EXPECT_EQ(updates[0].size(), 1u);
        EXPECT_EQ(*updated, (ListChange{ListChange::Kind::update, 0, 0}));
        ASSERT_EQ(rowsAlone.size(), 1u);
        EXPECT_EQ(rowsAlone[0], row(alto));
        EXPECT_EQ(announced, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, OneRowStep,
                         ::testing::Values(OneRowCase{"ByName", ApplicationSortMode::name, 0.3f, false},
                                           OneRowCase{"ByVolumeKeepingItsPlace", ApplicationSortMode::volume, 0.8f, false},
                                           OneRowCase{"ByVolumeMovingDown", ApplicationSortMode::volume, 0.3f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationControl, SliderMovesReachTheBridgeAtOnceAndAreSavedOnceAfterTheLast) {
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    harness.hardware.clearCallLog();
    writes.clear();
    const double start = toSeconds(harness.scheduler.now().time_since_epoch());
    for (float volume : {0.6f, 0.7f, 0.8f}) {
        controller->applications().setApplicationVolume(alto, volume);
        EXPECT_FLOAT_EQ(gainTarget(alto), volume * volume);
        harness.advance(50ms);
    }
    EXPECT_EQ(analytics.entries().size(), 3u);
    harness.advance(90ms);  // 0.24 s after the first move
    EXPECT_TRUE(writeTimes("applicationVolumes").empty());
    harness.advance(10ms);
    ASSERT_EQ(writeTimes("applicationVolumes").size(), 1u);
    EXPECT_NEAR(writeTimes("applicationVolumes")[0] - start, 0.25, 1e-6);
    EXPECT_EQ(harness.settings->dictionaryValue("applicationVolumes")->at(alto), SettingsValue(static_cast<double>(0.8f)));
    EXPECT_EQ(newAggregates(), 0u);
}

TEST_F(ApplicationControl, TenMovesGiveOneSaveAfterTheLast) {
    writes.clear();
    for (int move = 1; move <= 10; ++move) {
        controller->applications().setApplicationVolume(alto, 0.05f * static_cast<float>(move));
        if (move < 10) harness.advance(50ms);
    }
    harness.advance(145ms);
    EXPECT_TRUE(writeTimes("applicationVolumes").empty());
    harness.advance(5ms);
    EXPECT_EQ(writeTimes("applicationVolumes").size(), 1u);
    harness.advance(1s);
    EXPECT_EQ(writeTimes("applicationVolumes").size(), 1u);
}

TEST_F(ApplicationControl, VolumesAreClampedAndNotANumberChangesNothing) {
    controller->applications().setApplicationVolume(alto, 1.7f);
    EXPECT_FLOAT_EQ(row(alto).volume(), 1);
    controller->applications().setApplicationVolume(alto, -0.2f);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0);
    controller->applications().setApplicationVolume(alto, 0.4f);
    controller->applications().toggleApplicationMute(alto);
    ASSERT_TRUE(row(alto).isMuted());
    controller->applications().setApplicationVolume(alto, NAN);
    EXPECT_TRUE(row(alto).isMuted());
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.4f);
    // Any finite value unmutes, the row's own volume too.
    controller->applications().setApplicationVolume(alto, 0.4f);
    EXPECT_FALSE(row(alto).isMuted());
}

TEST_F(ApplicationControl, MuteTogglesGiveASilentRowFullVolumeThenMuteAndUnmute) {
    controller->applications().setApplicationVolume(alto, 0);
    harness.advance(300ms);
    struct Step {
        float volume;
        bool muted;
        float gain;
    } steps[] = {{1, false, 1}, {1, true, 0}, {1, false, 1}};
    for (const Step& step : steps) {
        controller->applications().toggleApplicationMute(alto);
        EXPECT_FLOAT_EQ(row(alto).volume(), step.volume);
        EXPECT_EQ(row(alto).isMuted(), step.muted);
        EXPECT_FLOAT_EQ(gainTarget(alto), step.gain);
        // A mute is saved at once.
        EXPECT_EQ(harness.settings->dictionaryValue("applicationMuted")->at(alto), SettingsValue(step.muted));
        EXPECT_EQ(harness.settings->dictionaryValue("applicationVolumes")->at(alto), SettingsValue(double(step.volume)));
    }
}

TEST_F(ApplicationControl, AToggleSupersedesAPendingSave) {
    controller->applications().setApplicationVolume(alto, 0.3f);
    writes.clear();
    controller->applications().toggleApplicationMute(bass);
    EXPECT_EQ(writeTimes("applicationVolumes").size(), 1u);
    EXPECT_FALSE(controller->applications().applicationSettingsSavePending());
    harness.advance(300ms);
    EXPECT_EQ(writeTimes("applicationVolumes").size(), 1u);
}

TEST_F(ApplicationControl, VolumeModeReordersAsAVolumePassesItsNeighbour) {
    controller->applications().setApplicationSortMode(ApplicationSortMode::volume);
    EXPECT_EQ(order(), (std::vector<std::string>{alto, bass}));
    controller->applications().setApplicationVolume(alto, 0.2f);
    EXPECT_EQ(order(), (std::vector<std::string>{bass, alto}));
    controller->applications().toggleApplicationMute(bass);  // muted counts as silent
    EXPECT_EQ(order(), (std::vector<std::string>{alto, bass}));
}

TEST_F(ApplicationControl, RequestsDuringADiscoveryCollapseIntoOneMore) {
    ASSERT_FALSE(controller->applications().discoveryRunning());
    controller->applications().discover();
    EXPECT_EQ(harness.background.pendingCount(), 1u);
    for (int request = 0; request < 10; ++request) controller->applications().discover();
    EXPECT_EQ(harness.background.pendingCount(), 1u);

    harness.background.runAll();
    harness.mainThread.runAll();
    EXPECT_TRUE(controller->applications().discoveryRunning());
    EXPECT_EQ(harness.background.pendingCount(), 1u);
    harness.background.runAll();
    harness.mainThread.runAll();
    EXPECT_FALSE(controller->applications().discoveryRunning());
    EXPECT_EQ(harness.background.pendingCount(), 0u);
}

TEST_F(ApplicationControl, ASecondIdenticalDiscoveryPublishesSavesAndHandsOverNothing) {
    controller->applications().discover();
    harness.settle();
    int published = 0;
    int announced = 0;
    QObject::connect(&controller->applications(), &ApplicationList::audioApplicationsChanged, [&] { ++published; });
    QObject::connect(controller, &AudioDeviceController::objectWillChange, [&] { ++announced; });
    writes.clear();
    setGainTarget(alto, 0.123f);
    controller->applications().discover();
    harness.settle();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(announced, 0);  // views have nothing to re-read
    EXPECT_TRUE(writeTimes("applicationVolumes").empty());
    EXPECT_TRUE(writeTimes("applicationMuted").empty());
    EXPECT_FLOAT_EQ(gainTarget(alto), 0.123f);
    EXPECT_FALSE(controller->bridge().applicationListRebuildScheduled());
}

TEST_F(ApplicationControl, ANewApplicationIsNamedRememberedAndMutedWhenAsked) {
    controller->applications().setMuteNewApplications(true);
    ASSERT_TRUE(harness.addProcess("test.cello", 7003, "Cello"));
    controller->applications().discover();
    harness.settle();
    EXPECT_TRUE(row("test.cello").isMuted());
    EXPECT_FLOAT_EQ(row("test.cello").volume(), controller->applications().defaultApplicationVolume());
    EXPECT_FALSE(row(alto).isMuted());  // already listed: never muted as new
    EXPECT_EQ(harness.settings->dictionaryValue("applicationMuted")->at("test.cello"), SettingsValue(true));
    const auto names = harness.settings->stringDictionaryValue("knownAudioApplicationNames");
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->contains("test.cello"));
    EXPECT_TRUE(controller->bridge().applicationListRebuildScheduled());
}

// Captures the engine made: new bridges (a new aggregate each) and changes of the running
// bridge's applications (its aggregate's tap list), refused ones included.
std::size_t captureAttempts(const SimulatedAudioHardware& hardware) {
    return hardware.calls(AudioCall::createAggregateDevice).size() +
           hardware.calls(AudioCall::setPropertyData, selector::aggregateTapList).size();
}

std::vector<std::string> capturedApplications(ControllerHarness& harness) {
    std::vector<std::string> captured;
    for (const auto& configuration : harness.bridge()->configurations()) captured.push_back(configuration.bundleID);
    return captured;
}

TEST(ApplicationRebuildTiming, FirstWaits035sAndOneSoonAfterWaitsForTheSpacing) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    // The first bridge waited for the first discovery pass: it captures the playing applications
    // from its start, and no capture follows it.
    EXPECT_EQ(capturedApplications(harness), (std::vector<std::string>{alto, bass}));
    const std::size_t atStart = captureAttempts(harness.hardware);
    harness.advance(400ms);
    EXPECT_EQ(captureAttempts(harness.hardware), atStart);

    // A new application asks for a capture: the first rebuild waits 0.35 s.
    ASSERT_TRUE(harness.addProcess("test.cello", 7003, "Cello"));
    controller.applications().discover();
    harness.settle();
    ASSERT_TRUE(controller.bridge().applicationListRebuildScheduled());
    harness.advance(345ms);
    EXPECT_EQ(captureAttempts(harness.hardware), atStart);
    harness.advance(5ms);
    EXPECT_EQ(captureAttempts(harness.hardware), atStart + 1);
    EXPECT_EQ(capturedApplications(harness), (std::vector<std::string>{alto, bass, "test.cello"}));

    // 0.5 s after that rebuild another new application needs another: it waits 1.5 s.
    harness.advance(500ms);
    ASSERT_TRUE(harness.addProcess("test.viola", 7004, "Viola"));
    controller.applications().discover();
    harness.settle();
    ASSERT_TRUE(controller.bridge().applicationListRebuildScheduled());
    harness.advance(1495ms);
    EXPECT_EQ(captureAttempts(harness.hardware), atStart + 1);
    harness.advance(5ms);
    EXPECT_EQ(captureAttempts(harness.hardware), atStart + 2);
    EXPECT_EQ(capturedApplications(harness), (std::vector<std::string>{alto, bass, "test.cello", "test.viola"}));
}

// A new application the engine cannot capture (here: every new aggregate and every change of the
// running one's taps refused) leaves the running set-up in control of those it has, and is tried
// again after pauses that double, not every poll.
TEST_F(ApplicationControl, ARefusedCaptureKeepsTheRunningSetUpAndBacksOff) {
    constexpr int refusals = 5;
    harness.hardware.failNextCalls({AudioCall::createAggregateDevice}, refusals, status::illegalOperation);
    harness.hardware.failNextCalls({AudioCall::setPropertyData, 0, selector::aggregateTapList}, refusals, status::illegalOperation);
    ASSERT_TRUE(harness.addProcess("test.cello", 7003, "Cello"));
    controller->applications().discover();
    harness.settle();

    std::vector<double> attempts;  // seconds since the application appeared
    std::size_t seen = captureAttempts(harness.hardware);
    for (int step = 1; step <= 700 && attempts.size() <= refusals; ++step) {
        harness.advance(100ms);
        if (captureAttempts(harness.hardware) != seen) attempts.push_back(0.1 * step);
        seen = captureAttempts(harness.hardware);
        if (attempts.size() == 2 && step % 10 == 0) {
            // Between refusals the bridge before them still takes every gain.
            controller->applications().setApplicationVolume(alto, 0.5f);
            EXPECT_FLOAT_EQ(gainTarget(alto), 0.25f);
            EXPECT_TRUE(controller->outputState().supportsSoftwareVolume() || controller->outputState().supportsNativeVolume());
        }
    }
    ASSERT_EQ(attempts.size(), refusals + 1u) << "the capture was not tried again often enough";
    for (std::size_t i = 1; i < refusals; ++i) {
        const double pause = attempts[i] - attempts[i - 1];
        EXPECT_NEAR(pause, 2.0 * (1 << (i - 1)), 1.01) << "pause after refusal " << i;
    }
    // The attempt after the last refusal captures it.
    EXPECT_EQ(capturedApplications(harness), (std::vector<std::string>{alto, bass, "test.cello"}));
}

// ---- Stored values the controller must not trust blindly

class ApplicationControlWithNames : public ApplicationControl {
protected:
    ApplicationControlWithNames()
        : ApplicationControl([](SettingsStore& settings) {
              settings.set("knownAudioApplicationNames",
                           SettingsValue::Dictionary{{"gone.app", "Gone"}, {"bad", SettingsValue(std::int64_t{3})}});
          }) {}
};

TEST_F(ApplicationControlWithNames, ADamagedNameCostsOnlyThatName) {
    harness.advance(2s);  // a few more cycles
    EXPECT_EQ(harness.settings->stringDictionaryValue("knownAudioApplicationNames"),
              (std::map<std::string, std::string>{{"gone.app", "Gone"}, {alto, "Alto"}, {bass, "Bass"}}));
    std::vector<std::string> catalogue;
    for (const KnownAudioApplication& entry : controller->applications().knownAudioApplications()) catalogue.push_back(entry.bundleID);
    EXPECT_EQ(catalogue, (std::vector<std::string>{alto, bass, "gone.app"}));
}

class ApplicationControlWithProfile : public ApplicationControl {
protected:
    ApplicationControlWithProfile()
        : ApplicationControl([](SettingsStore& settings) {
              settings.set("deviceMemoryMasterEnabled", SettingsValue(true));
              settings.set("knownAudioApplicationNames", SettingsValue::Dictionary{{alto, "Alto"}, {bass, "Bass"}});
              DeviceAudioProfile profile;
              profile.volume = 0.5f;
              profile.applicationVolumes = {{alto, 40}, {bass, -3}};
              DeviceAudioProfileStore::write(settings, keys::deviceAudioProfiles, {{"speakers", profile}});
          }) {}
};

TEST_F(ApplicationControlWithProfile, RememberedVolumesOutOfRangeAreClamped) {
    EXPECT_FLOAT_EQ(row(alto).volume(), 1);
    EXPECT_FLOAT_EQ(row(bass).volume(), 0);
    controller->applications().toggleApplicationMute(alto);  // saves
    const auto stored = harness.settings->dictionaryValue("applicationVolumes");
    ASSERT_TRUE(stored.has_value());
    for (const auto& [bundleID, value] : *stored) {
        EXPECT_LE(*value.toDouble(), 1.0) << bundleID;
        EXPECT_GE(*value.toDouble(), 0.0) << bundleID;
    }
}

// ---- Routing, end to end over the simulated world

TEST_F(ApplicationControl, SliderMovesChangeTheLevelOnTheSpeakerWithoutANewBridge) {
    const AudioObjectID speakers = harness.device("speakers");
    controller->applications().toggleApplicationMute(bass);
    controller->applications().setApplicationVolume(alto, 1);
    harness.hardware.clearCallLog();
    const float full = peakAfter(speakers);
    ASSERT_GT(full, 0.001f);
    controller->applications().setApplicationVolume(alto, 0.5f);
    const float half = peakAfter(speakers);
    EXPECT_NEAR(half / full, 0.25f, 0.02f);  // the gain is squared
    controller->applications().toggleApplicationMute(alto);
    EXPECT_LT(peakAfter(speakers), 1e-5f);
    EXPECT_EQ(newAggregates(), 0u);
}

TEST_F(ApplicationControl, RoutingPlaysAnApplicationOnAnotherOutputAndTurningItOffBringsItBack) {
    const AudioObjectID speakers = harness.device("speakers");
    const AudioObjectID dac = harness.device("usb-dac");
    controller->applications().toggleApplicationMute(bass);
    ASSERT_GT(peakAfter(speakers), 0.001f);
    const std::shared_ptr<ProcessTapAudioBridge> before = harness.bridge();
    harness.hardware.clearCallLog();

    controller->routes().setApplicationOutputDevice(alto, "usb-dac");
    harness.settle();
    EXPECT_EQ(controller->routes().applicationOutputID(alto), dac);
    ASSERT_EQ(controller->outputState().independentOutputDevices().size(), 1u);
    EXPECT_EQ(harness.settings->object("applicationOutputDeviceUIDs"),
              SettingsValue(SettingsValue::Dictionary{{alto, "usb-dac"}}));
    const std::shared_ptr<ProcessTapAudioBridge> routed = harness.bridge();
    ASSERT_NE(routed, before);
    EXPECT_LT(peakAfter(speakers), 1e-5f);
    EXPECT_GT(peakAfter(dac), 0.001f);
    // One new bridge (with its child on the headset output), and no further rebuild.
    harness.advance(3s);
    EXPECT_EQ(harness.bridge(), routed);
    EXPECT_EQ(newAggregates(), 2u);

    controller->routes().setApplicationOutputEnabled(false);
    harness.settle();
    EXPECT_NE(harness.bridge(), routed);
    EXPECT_EQ(controller->routes().applicationOutputID(alto), std::nullopt);
    EXPECT_GT(peakAfter(speakers), 0.001f);
    EXPECT_LT(peakAfter(dac), 1e-5f);
    // The route stays stored for when routing is on again.
    EXPECT_EQ(controller->routes().applicationOutputDeviceUIDs().at(alto), "usb-dac");
    EXPECT_EQ(harness.settings->object("applicationOutputEnabled"), SettingsValue(false));
}

TEST(ApplicationRoutingDefaultWorld, OneApplicationPlaysOnTheWiredHeadsetAndComesBack) {
    ControllerHarness harness(worldFile::defaultWorld());
    AudioDeviceController& controller = harness.started();
    harness.advance(1s);
    const AudioObjectID speakers = harness.device("tessaly:builtin-speakers");
    const AudioObjectID headset = harness.device("tessaly:usb-headset");
    const std::string melody = "org.tessaly.demo.melody";
    // Only the melody is heard (a toggle re-sorts the list, so the rows are taken first).
    const std::vector<AudioApplication> rows = controller.applications().audioApplications();
    for (const AudioApplication& row : rows) {
        if (row.bundleID() != melody && !row.isMuted()) controller.applications().toggleApplicationMute(row.bundleID());
    }
    auto peakAfter = [&](AudioObjectID device) {
        for (int i = 0; i < 100; ++i) harness.hardware.renderCycle(device, 512);
        return harness.hardware.speakerOutput(device).peak();
    };
    ASSERT_GT(peakAfter(speakers), 0.001f);
    // Starfall, which plays on the headset by itself, is muted there by its tap like every row
    // but the melody.
    const float headsetBefore = peakAfter(headset);
    const std::shared_ptr<ProcessTapAudioBridge> before = harness.bridge();

    controller.routes().setApplicationOutputDevice(melody, "tessaly:usb-headset");
    harness.settle();
    const std::shared_ptr<ProcessTapAudioBridge> routed = harness.bridge();
    ASSERT_NE(routed, before);
    EXPECT_GT(peakAfter(headset), headsetBefore + 0.01f);
    EXPECT_LT(peakAfter(speakers), 1e-5f);
    harness.advance(3s);
    EXPECT_EQ(harness.bridge(), routed);  // exactly one new bridge

    controller.routes().setApplicationOutputEnabled(false);
    harness.settle();
    EXPECT_GT(peakAfter(speakers), 0.001f);
    EXPECT_NEAR(peakAfter(headset), headsetBefore, 1e-3f);
}

// Starfall plays on the USB headset by itself rather than on the default output: the desktop's
// choice, which is its route while the user chose none in the panel. The controller lists it, plays
// it there through a child bridge at its volume and mute, follows a move made in another mixer
// within half a second, and never stores that route; a route chosen in the panel wins.
TEST(ApplicationOnASecondOutput, PlaysWhereTheDesktopSendsItUnlessThePanelRoutesIt) {
    ControllerHarness harness(worldFile::defaultWorld());
    AudioDeviceController& controller = harness.started();
    const AudioObjectID speakers = harness.device("tessaly:builtin-speakers");
    const AudioObjectID headset = harness.device("tessaly:usb-headset");
    const std::string starfall = "org.tessaly.demo.starfall";
    const AudioObjectID starfallProcess = harness.hardware.processObjects(starfall).at(0);
    auto peakAfter = [&](AudioObjectID device) {
        for (int i = 0; i < 100; ++i) harness.hardware.renderCycle(device, 512);
        return harness.hardware.speakerOutput(device).peak();
    };
    // Two seconds of sound on the default output, so that discoveries run while its bridge plays.
    for (int step = 0; step < 20; ++step) {
        for (int i = 0; i < 10; ++i) harness.hardware.renderCycle(speakers, 512);
        harness.advance(100ms);
    }
    const std::vector<AudioApplication> rows = controller.applications().audioApplications();
    ASSERT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const AudioApplication& row) { return row.bundleID() == starfall; }));
    for (const AudioApplication& row : rows) {
        if (row.bundleID() != starfall && !row.isMuted()) controller.applications().toggleApplicationMute(row.bundleID());
    }
    using Routes = std::map<std::string, std::string>;
    EXPECT_EQ(controller.routes().desktopOutputDeviceUIDs(), (Routes{{starfall, "tessaly:usb-headset"}}));
    EXPECT_EQ(controller.routes().applicationOutputRoutes(), (Routes{{starfall, "tessaly:usb-headset"}})) << "what the panel shows";
    EXPECT_TRUE(controller.routes().applicationOutputDeviceUIDs().empty()) << "the desktop's choice is not stored as the app's";
    EXPECT_FALSE(harness.settings->object("applicationOutputDeviceUIDs").has_value());

    controller.applications().setApplicationVolume(starfall, 1);
    const float full = peakAfter(headset);
    ASSERT_GT(full, 0.01f);
    EXPECT_LT(peakAfter(speakers), 1e-5f);
    controller.applications().setApplicationVolume(starfall, 0.5f);
    EXPECT_NEAR(peakAfter(headset) / full, 0.25f, 0.02f);  // the gain is squared
    controller.applications().toggleApplicationMute(starfall);
    EXPECT_LT(peakAfter(headset), 1e-5f);
    EXPECT_LT(peakAfter(speakers), 1e-5f);
    controller.applications().toggleApplicationMute(starfall);
    controller.applications().setApplicationVolume(starfall, 1);

    // Moved in another mixer while the app runs: followed within half a second, each way.
    struct Move {
        const char* what;
        AudioObjectID to;
        AudioObjectID heardOn, silentOn;
        Routes desktopRoutes;
    };
    const Move moves[] = {
        {"to the default output", 0, speakers, headset, {}},
        {"back to the headset", headset, headset, speakers, {{starfall, "tessaly:usb-headset"}}},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        ASSERT_EQ(harness.hardware.setProcessDevice(starfallProcess, move.to), status::ok);
        harness.advance(500ms);
        EXPECT_EQ(controller.routes().desktopOutputDeviceUIDs(), move.desktopRoutes);
        EXPECT_GT(peakAfter(move.heardOn), 0.01f);
        EXPECT_LT(peakAfter(move.silentOn), 1e-5f);
    }

    // A second application sent there and back while the first stays.
    const AudioObjectID melodyProcess = harness.hardware.processObjects("org.tessaly.demo.melody").at(0);
    if (controller.applications().find("org.tessaly.demo.melody")->isMuted()) controller.applications().toggleApplicationMute("org.tessaly.demo.melody");
    ASSERT_EQ(harness.hardware.setProcessDevice(melodyProcess, headset), status::ok);
    harness.advance(500ms);
    EXPECT_EQ(controller.routes().desktopOutputDeviceUIDs().size(), 2u);
    ASSERT_EQ(harness.hardware.setProcessDevice(melodyProcess, 0), status::ok);
    harness.advance(500ms);
    EXPECT_EQ(controller.routes().desktopOutputDeviceUIDs(), (Routes{{starfall, "tessaly:usb-headset"}}));
    controller.applications().toggleApplicationMute("org.tessaly.demo.melody");
    EXPECT_GT(peakAfter(headset), 0.01f) << "the first stays on the headset";
    EXPECT_LT(peakAfter(speakers), 1e-5f);

    // Sent to the default output in the panel: that route wins, and is the app's own.
    controller.routes().setApplicationOutputDevice(starfall, std::nullopt);
    harness.settle();
    EXPECT_GT(peakAfter(speakers), 0.01f);
    EXPECT_LT(peakAfter(headset), 1e-5f);
    EXPECT_EQ(controller.routes().applicationOutputRoutes(), Routes{});
    EXPECT_EQ(controller.routes().desktopOutputDeviceUIDs(), (Routes{{starfall, "tessaly:usb-headset"}}));
    // Routed to the headset in the panel: stored as the app's own.
    controller.routes().setApplicationOutputDevice(starfall, "tessaly:usb-headset");
    harness.settle();
    EXPECT_GT(peakAfter(headset), 0.01f);
    EXPECT_EQ(controller.routes().applicationOutputDeviceUIDs(), (Routes{{starfall, "tessaly:usb-headset"}}));
}

TEST_F(ApplicationControl, RoutesThatCannotTakeEffectAreRefusedOrIgnored) {
    const std::shared_ptr<ProcessTapAudioBridge> before = harness.bridge();
    controller->routes().setApplicationOutputDevice(alto, "no-such-output");
    controller->routes().setApplicationOutputDevice("com.apple.CoreSimulator.audio", "usb-dac");
    EXPECT_TRUE(controller->routes().applicationOutputDeviceUIDs().empty());
    // A route to the current output is stored but plays where the system output is.
    controller->routes().setApplicationOutputDevice(alto, "speakers");
    harness.settle();
    EXPECT_EQ(controller->routes().applicationOutputDeviceUIDs().at(alto), "speakers");
    EXPECT_EQ(controller->routes().applicationOutputID(alto), std::nullopt);
    EXPECT_TRUE(controller->outputState().independentOutputDevices().empty());
    EXPECT_EQ(harness.bridge(), before);
    controller->routes().closeIndependentOutput("usb-dac");  // nothing is routed there
    EXPECT_EQ(controller->routes().applicationOutputDeviceUIDs().size(), 1u);
}

class ApplicationControlRoutingOff : public ApplicationControl {
protected:
    ApplicationControlRoutingOff()
        : ApplicationControl([](SettingsStore& settings) {
              settings.set("applicationOutputEnabled", SettingsValue(false));
              settings.set("applicationOutputDeviceUIDs", SettingsValue::Dictionary{{alto, "usb-dac"}});
              settings.set("deviceMemoryMasterEnabled", SettingsValue(true));
              settings.set("defaultApplicationVolume", SettingsValue(0.4));
              settings.set("knownAudioApplicationNames", SettingsValue::Dictionary{{alto, "Alto"}, {bass, "Bass"}});
              settings.set("applicationVolumes", SettingsValue::Dictionary{{alto, SettingsValue(0.3)}});
          }) {}
};

TEST_F(ApplicationControlRoutingOff, AnOutputWithoutMemoryGivesTheDefaultApplicationVolume) {
    ASSERT_FLOAT_EQ(row(alto).volume(), 0.3f);
    controller->routes().setApplicationOutputEnabled(true);
    EXPECT_EQ(controller->routes().applicationVolumeOwner(alto), "usb-dac");
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.4f);
    EXPECT_FLOAT_EQ(row(bass).volume(), 1);  // its output did not change

    // A route set by hand takes what the new output remembers.
    DeviceAudioProfile remembered;
    remembered.applicationVolumes = {{alto, 0.7f}};
    DeviceAudioProfileStore::write(*harness.settings, keys::deviceAudioProfiles, {{"speakers", remembered}});
    controller->routes().setApplicationOutputDevice(alto, std::nullopt);
    EXPECT_FLOAT_EQ(row(alto).volume(), 0.7f);
}

}  // namespace
}  // namespace tessaly
