// What the media keys and the global hot keys do, over the real outputs, rows, cycle and keys, with
// a master volume and an output switch that keep what they are asked.

#include "ControllerHarness.h"
#include "FakeDesktop.h"
#include "UnroutedApplications.h"

#include "controller/components/keys/KeyActions.h"
#include "controller/components/outputs/MasterVolumeControls.h"
#include "controller/components/outputs/OutputSwitchControls.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::test {
namespace {

constexpr const char* alto = "test.alto";

// Keeps the level and mute so that a key's step can be read back afterwards. The level is clamped
// to 0...1, and the percentage is cut off, not rounded.
struct StoredMasterVolume final : MasterVolumeControls {
    float level = 0.5f;
    bool muted = false;
    float volume() const override { return level; }
    bool isMuted() const override { return muted; }
    int displayedPercent() const override { return static_cast<int>(level * 100.0f); }
    std::string menuBarIcon() const override { return {}; }
    float maximumAllowedVolume() const override { return 1.0f; }
    void setVolume(float value) override { level = std::clamp(value, 0.0f, 1.0f); }
    void toggleMute() override { muted = !muted; }
};

// Only notes the request. OutputState keeps its current device after a press, so a second press in
// the same world would start from the same output again.
struct RecordingOutputSwitch final : OutputSwitchControls {
    // "<uid> <source>", with " (user)" when the user chose it.
    std::vector<std::string> selections;
    void selectOutputDevice(const AudioOutputDeviceInfo& device, bool recordsUserAction, const std::string& source) override {
        selections.push_back(device.uid + " " + source + (recordsUserAction ? " (user)" : ""));
    }
};

// Display, Speakers and USB DAC listed, the display current; Alto at half volume; Alto in front.
struct KeyWorld {
    // Members are built from top to bottom and destroyed in reverse. The harness and the fakes
    // come first because the rest is built from their parts, and outputs has to precede routes,
    // applications, keys and actions; keep to that order when adding a member.
    ControllerHarness harness;
    FakeDesktop fakes;
    OutputState outputs;
    DeviceMemory memory{*harness.settings};
    RecordingAppAnalytics analytics;
    UnroutedApplications routes{outputs};
    ApplicationList applications{{.settings = *harness.settings,
                                  .hardware = harness.hardware,
                                  .processes = harness.processes,
                                  .workspace = harness.workspace,
                                  .scheduler = harness.scheduler,
                                  .mainThread = harness.mainThread,
                                  .background = harness.background,
                                  .locale = QLocale(QLocale::English),
                                  .outputs = outputs,
                                  .discovered = [](std::uint32_t, ApplicationList::DiscoveryResult) {},
                                  .memory = memory,
                                  .routes = routes,
                                  .analytics = analytics}};
    HotKeyCycleExclusions cycle{*harness.settings};
    // The controlEnabled callback reads the flag whenever it is called, not once at construction,
    // so a test can turn the controls off after the world is built.
    KeyControls keys{{.settings = *harness.settings,
                      .scheduler = harness.scheduler,
                      .desktop = fakes.desktop,
                      .controlEnabled = [this] { return outputs.isControlEnabled(); }}};
    StoredMasterVolume master;
    RecordingOutputSwitch outputSwitch;
    KeyActions actions{{.outputs = outputs,
                        .masterVolume = master,
                        .applications = applications,
                        .outputSwitch = outputSwitch,
                        .cycle = cycle,
                        .keys = keys,
                        .volumeHUD = fakes.hud,
                        .analytics = analytics}};

    // The cycle cases count on this list order: 10 is display, 11 speakers and 12 usb-dac. Skipped
    // outputs are given by uid, while the feedback text carries the display name.
    KeyWorld() {
        outputs.setOutputDevices({{.id = 10, .uid = "display", .name = "Display"},
                                  {.id = 11, .uid = "speakers", .name = "Speakers"},
                                  {.id = 12, .uid = "usb-dac", .name = "USB DAC"}});
        outputs.setDeviceID(10);
        applications.publishApplications({AudioApplication(alto, "Alto", nullptr, {41}, {7001}, 0.5f, false)});
        keys.noteActivatedApplication(std::string(alto));
    }

    // The result of find is dereferenced without a check, so this needs Alto's row to be in the
    // list, as the constructor publishes it.
    float altoVolume() const { return applications.find(alto)->volume(); }
};

using Key = std::variant<MediaKeyAction, GlobalHotKeyAction>;

// A media key reaches the actions as the key monitor reports it; a hot key as the desktop's.
void press(KeyWorld& world, const Key& key) {
    // The media key is only emitted as a signal of KeyControls; nothing here calls KeyActions for
    // it, so those cases also cover the connection between the two. A hot key calls its action
    // directly and does not pass through the handler kept by FakeHotKeys.
    if (const auto* media = std::get_if<MediaKeyAction>(&key)) Q_EMIT world.keys.mediaKeyPressed(*media);
    else world.actions.performGlobalHotKeyAction(std::get<GlobalHotKeyAction>(key));
}

// --- The master volume: every step and mute is shown on the overlay as a level, not a text.

struct MasterCase {
    // Becomes part of the generated test's name, so it must be unique within the suite and hold
    // only letters and digits.
    const char* name;
    Key key;
    float volume;
    bool muted;
    std::vector<AnalyticsControl> recorded;  // media keys record nothing
};

class MasterKeys : public ::testing::TestWithParam<MasterCase> {};

// Each row starts from a fresh world at level 0.5, unmuted. A mute leaves the level alone, so the
// overlay must get 0.5 together with the mute flag, not a zero.
TEST_P(MasterKeys, StepOrMuteAndShowTheLevel) {
    const MasterCase& row = GetParam();
    KeyWorld world;
    press(world, row.key);
    EXPECT_FLOAT_EQ(world.master.level, row.volume);
    EXPECT_EQ(world.master.muted, row.muted);
    // Has to stop the test when it fails, because the next lines index the first entry.
    ASSERT_EQ(world.fakes.hud.levels.size(), 1u);
    EXPECT_FLOAT_EQ(world.fakes.hud.levels[0].first, row.volume);
    EXPECT_EQ(world.fakes.hud.levels[0].second, row.muted);
    EXPECT_TRUE(world.fakes.hud.messages.empty());
    EXPECT_EQ(world.keys.hotKeyFeedback(), std::nullopt);
    EXPECT_EQ(world.analytics.interactions(), row.recorded);
}

// One step is 0.05, so 0.5 goes to 0.55 or 0.45. Media and hot keys must give the same levels and
// differ only in what analytics records.
INSTANTIATE_TEST_SUITE_P(
    KeyActions, MasterKeys,
    ::testing::Values(
        MasterCase{"MediaUp", MediaKeyAction::volumeUp, 0.55f, false, {}},
        MasterCase{"MediaDown", MediaKeyAction::volumeDown, 0.45f, false, {}},
        MasterCase{"MediaMute", MediaKeyAction::toggleMute, 0.5f, true, {}},
        MasterCase{"HotKeyUp", GlobalHotKeyAction::masterVolumeUp, 0.55f, false, {AnalyticsControl::shortcutMasterVolumeUp}},
        MasterCase{"HotKeyDown", GlobalHotKeyAction::masterVolumeDown, 0.45f, false,
                   {AnalyticsControl::shortcutMasterVolumeDown}},
        MasterCase{"HotKeyMute", GlobalHotKeyAction::masterMute, 0.5f, true, {AnalyticsControl::shortcutMasterMute}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The application in front: its row steps within 0...1, and the feedback names it.

struct ForegroundCase {
    const char* name;
    std::string inFront;
    GlobalHotKeyAction action;
    float before;
    float after;
    std::string feedback;
};

class ForegroundKeys : public ::testing::TestWithParam<ForegroundCase> {};

TEST_P(ForegroundKeys, StepTheRowInFrontOrSayThereIsNone) {
    const ForegroundCase& row = GetParam();
    KeyWorld world;
    // Replaces the 0.5 Alto was published with, so that a case can start close enough to an end of
    // the range for one step to overshoot it.
    world.applications.setApplicationVolume(alto, row.before);
    KeyControls& keys = world.keys;
    // Takes the place of Alto, which the constructor put in front.
    keys.noteActivatedApplication(row.inFront);
    press(world, row.action);
    EXPECT_FLOAT_EQ(world.altoVolume(), row.after);
    EXPECT_EQ(keys.hotKeyFeedback(), row.feedback);
    // The same text has to reach both the stored feedback and the overlay, exactly once, and no
    // level may be shown beside it.
    EXPECT_EQ(world.fakes.hud.messages, std::vector<std::string>{row.feedback});
    EXPECT_TRUE(world.fakes.hud.levels.empty());
}

// From 0.97 any step above 0.03 passes full volume and must end at exactly 1; from 0.03 the same
// holds for silence. These rows therefore pin the limits, not the step size. In the last row the
// application in front has no row of its own, and Alto staying at 0.5 shows that the key does not
// fall back to another application.
INSTANTIATE_TEST_SUITE_P(
    KeyActions, ForegroundKeys,
    ::testing::Values(
        ForegroundCase{"UpStopsAtFull", alto, GlobalHotKeyAction::foregroundApplicationVolumeUp, 0.97f, 1.0f, "Alto 音量 100%"},
        ForegroundCase{"DownStopsAtSilence", alto, GlobalHotKeyAction::foregroundApplicationVolumeDown, 0.03f, 0.0f,
                       "Alto 音量 0%"},
        ForegroundCase{"InFrontButSilent", "org.example.editor", GlobalHotKeyAction::foregroundApplicationVolumeUp, 0.5f,
                       0.5f, "当前操作的应用没有可调节的音频"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The output cycle: the outputs not skipped, in list order, wrapping around.

struct CycleCase {
    const char* name;
    std::uint32_t current;  // 99: an output not listed
    std::vector<std::string> skipped;
    GlobalHotKeyAction action;
    std::optional<std::string> selected;  // none: no switch
    std::string feedback;
};

class CycleKeys : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleKeys, SelectTheNextOutputNotSkipped) {
    const CycleCase& row = GetParam();
    KeyWorld world;
    world.outputs.setDeviceID(row.current);
    for (const std::string& uid : row.skipped) world.cycle.setOutputDeviceIncludedInHotKeyCycle(uid, false);
    press(world, row.action);
    // Comparing the whole list proves that there was exactly one switch, or none. The expected
    // text also fixes the source name and, through "(user)", that the switch counts as the user's
    // own action.
    EXPECT_EQ(world.outputSwitch.selections,
              row.selected ? std::vector<std::string>{*row.selected + " output_cycle_shortcut (user)"}
                           : std::vector<std::string>{});
    EXPECT_EQ(world.keys.hotKeyFeedback(), row.feedback);
}

// With the list display, speakers, usb-dac: next from 10 gives 11, or 12 when speakers is skipped,
// and next from 12 wraps to 10. From the unlisted 99 there is no position to step from, so next
// takes the first output and previous the last. With all three skipped there is no switch, but the
// user still gets a message.
INSTANTIATE_TEST_SUITE_P(
    KeyActions, CycleKeys,
    ::testing::Values(
        CycleCase{"NextInListOrder", 10, {}, GlobalHotKeyAction::nextOutputDevice, "speakers", "已切换到 Speakers"},
        CycleCase{"NextPassesOverASkippedOne", 10, {"speakers"}, GlobalHotKeyAction::nextOutputDevice, "usb-dac",
                  "已切换到 USB DAC"},
        CycleCase{"NextWrapsToTheFirst", 12, {}, GlobalHotKeyAction::nextOutputDevice, "display", "已切换到 Display"},
        CycleCase{"UnlistedCurrentGoesNextToTheFirst", 99, {}, GlobalHotKeyAction::nextOutputDevice, "display",
                  "已切换到 Display"},
        CycleCase{"UnlistedCurrentGoesBackToTheLast", 99, {}, GlobalHotKeyAction::previousOutputDevice, "usb-dac",
                  "已切换到 USB DAC"},
        CycleCase{"NothingLeftToCycle", 10, {"display", "speakers", "usb-dac"}, GlobalHotKeyAction::previousOutputDevice,
                  std::nullopt, "没有其他可切换的输出设备"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- With the controls off, no key does anything.

TEST(KeyActionsControlsOff, NoKeyActsRecordsOrAnswers) {
    KeyWorld world;
    world.outputs.setControlEnabled(false);
    // Hot keys come from allCases, so a new one listed there is covered by itself; the media keys
    // are written out and a new one has to be added here.
    std::vector<Key> every{MediaKeyAction::volumeUp, MediaKeyAction::volumeDown, MediaKeyAction::toggleMute};
    for (const GlobalHotKeyAction action : GlobalHotKeyActions::allCases) every.emplace_back(action);
    // All keys are pressed in one world, where a step up and a step down, or two mutes, can cancel
    // out. The overlay's lists only grow, so they would still show a press that acted.
    for (const Key& key : every) press(world, key);
    EXPECT_FLOAT_EQ(world.master.level, 0.5f);
    EXPECT_FALSE(world.master.muted);
    EXPECT_FLOAT_EQ(world.altoVolume(), 0.5f);
    EXPECT_TRUE(world.outputSwitch.selections.empty());
    EXPECT_TRUE(world.fakes.hud.levels.empty());
    EXPECT_TRUE(world.fakes.hud.messages.empty());
    EXPECT_EQ(world.keys.hotKeyFeedback(), std::nullopt);
    EXPECT_TRUE(world.analytics.entries().empty());
}

}  // namespace
}  // namespace tessaly::test
