// Permissions, launch at login, the keys, the diagnostics report, the configuration file and the
// review request of the audio controller, over scripted desktop services.

#include "ControllerHarness.h"
#include "FakeDesktop.h"

#include "controller/ReviewPromptWindow.h"
#include "controller/SettingsKeyRegistry.h"
#include "controller/SettingsKeys.h"
#include "controller/components/outputs/NativeLevelWrites.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/Files.h"
#include "model/SettingsKeys.h"
#include "model/configuration/ConfigurationTransfer.h"
#include "platform/desktop/XdgAutostartLoginItem.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/core/AppAnalytics.h"
#include "telemetry/review/ReviewPromptManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;

// Drives a whole AudioDeviceController over scripted hardware, a manual clock and fake desktop
// services, and checks what arrives at those fakes, in the settings store and in the controller's
// own state. Keys enter through the handlers the controller registered with the fakes, while file
// panels and permissions answer with what the test put there beforehand. A controller from make
// has not finished its first refresh; settle lets queued work run, and advance moves the time on
// for delays and polls. Settings the controller is to start with must be stored before it is
// built.
struct ServicesHarness : ControllerHarness {
    explicit ServicesHarness(const WorldDefinition& world = controllerWorld()) : ControllerHarness(world) {
        // The base class holds only a pointer to the desktop, and it must be set before a
        // controller is built. The fakes already exist when this body runs.
        desktop = &fakes.desktop;
    }
    // The controller belongs to the base class and would outlive the fakes, which are destroyed
    // first as members of this derived class. It is therefore ended here, and settle runs the work
    // it left queued while the fakes still exist.
    ~ServicesHarness() {
        controller.reset();
        settle();
    }
    FakeDesktop fakes;
};

// --- Output cycle and hot-key feedback

struct CycleCase {
    // Also serves as the name of the generated test, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    GlobalHotKeyAction action;
    std::vector<std::string> excluded;
    std::optional<std::string> selected;  // nothing: no switch
    std::string feedback;
};

class OutputCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(OutputCycle, SkipsExcludedOutputsAndSaysWhereItWent) {
    const CycleCase& row = GetParam();
    // The outputs list as Display, Speakers, USB DAC; the display is the current one.
    ServicesHarness harness(controllerWorld("display"));
    // Stored before the start, so the controller has the exclusions when the key arrives.
    write(*harness.settings, keys::excludedHotKeyOutputDeviceUIDs, row.excluded);
    AudioDeviceController& controller = harness.started();
    ASSERT_EQ(controller.outputState().deviceID(), harness.device("display"));
    // The expected targets depend on the list order, so the starting point is checked before the
    // key is pressed.
    ASSERT_EQ(controller.outputState().outputDevices().front().uid, "display");
    RecordingAppAnalytics& analytics = harness.analytics;
    // Drops what the start recorded, so that the first interaction found below is the one the key
    // caused.
    analytics.clear();

    harness.fakes.hotKeys.handler(row.action);
    harness.settle();

    EXPECT_EQ(controller.keys().hotKeyFeedback(), row.feedback);
    EXPECT_EQ(harness.fakes.hud.messages, std::vector<std::string>{row.feedback});
    // Without an expected target the display must still be the current output.
    EXPECT_EQ(controller.outputState().deviceID(), harness.device(row.selected.value_or("display")));
    std::vector<std::string> sources;
    // The route log tells who asked for the switch. One request from the shortcut is expected, and
    // none at all when there is nowhere to go.
    for (const nlohmann::json& line : harness.routeLog()) {
        if (line.at("phase") == "selection_requested") sources.push_back(line.at("source").get<std::string>());
    }
    EXPECT_EQ(sources, row.selected ? std::vector<std::string>{"output_cycle_shortcut"} : std::vector<std::string>{});
    const auto expectedControl = row.action == GlobalHotKeyAction::nextOutputDevice ? AnalyticsControl::shortcutNextOutput
                                                                                    : AnalyticsControl::shortcutPreviousOutput;
    // The key press is recorded even when every output is excluded and nothing is switched.
    EXPECT_EQ(analytics.interactions().front(), expectedControl);
}

// When the current output is itself excluded, next takes the first allowed output and previous the
// last. In the wrapping case the allowed outputs are Display and USB DAC; going back from Display,
// the first, leads round to USB DAC. With all three excluded both directions end in the same
// message.
INSTANTIATE_TEST_SUITE_P(
    Keys, OutputCycle,
    ::testing::Values(
        CycleCase{"NextFromExcludedCurrentTakesTheFirst", GlobalHotKeyAction::nextOutputDevice, {"display"}, "speakers", "已切换到 Speakers"},
        CycleCase{"PreviousFromExcludedCurrentTakesTheLast", GlobalHotKeyAction::previousOutputDevice, {"display"}, "usb-dac", "已切换到 USB DAC"},
        CycleCase{"PreviousWrapsAround", GlobalHotKeyAction::previousOutputDevice, {"speakers"}, "usb-dac", "已切换到 USB DAC"},
        CycleCase{"EveryOutputExcluded", GlobalHotKeyAction::nextOutputDevice, {"display", "speakers", "usb-dac"}, std::nullopt,
                  "没有其他可切换的输出设备"},
        CycleCase{"EveryOutputExcludedBackwards", GlobalHotKeyAction::previousOutputDevice, {"display", "speakers", "usb-dac"},
                  std::nullopt, "没有其他可切换的输出设备"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotKeyFeedback, EachTextRestartsTheThreeSecondsAndDisabledControlDoesNothing) {
    ServicesHarness harness;
    AudioDeviceController& controller = harness.started();
    // Shown at 0 s, this text alone would expire at 3 s. The second one, shown at 1 s, must remain
    // until 4 s, so the look at 3.9 s proves that the first text's timer does not clear the second
    // text.
    controller.keys().showHotKeyFeedback("first");
    harness.advance(1s);
    controller.keys().showHotKeyFeedback("second");
    harness.advance(2900ms);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), "second");  // t = 3.9 s
    harness.advance(100ms);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), std::nullopt);  // t = 4.0 s

    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    // With control disabled a key must leave no trace: no volume change, no feedback and not even
    // a usage entry.
    controller.setControlEnabled(false);
    const float volume = controller.masterVolume().volume();
    harness.fakes.hotKeys.handler(GlobalHotKeyAction::masterVolumeUp);
    harness.fakes.hotKeys.handler(GlobalHotKeyAction::nextOutputDevice);
    EXPECT_TRUE(analytics.entries().empty());
    EXPECT_EQ(controller.masterVolume().volume(), volume);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), std::nullopt);
}

TEST(HotKeyFeedback, MasterKeysStepTheVolumeAndShowTheOverlay) {
    ServicesHarness harness;
    AudioDeviceController& controller = harness.started();
    controller.masterVolume().setVolume(0.5f);
    // Lets the direct volume change finish first, so that the key steps from 0.5.
    harness.advance(1s);
    harness.fakes.hotKeys.handler(GlobalHotKeyAction::masterVolumeDown);
    harness.advance(1s);
    // One key press is a step of 0.05, from 0.5 down to 0.45.
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.45f);
    // The list holds everything shown since the start. A single entry means that the key brought
    // up the overlay and the earlier setVolume call did not.
    ASSERT_EQ(harness.fakes.hud.levels.size(), 1u);
    EXPECT_FLOAT_EQ(harness.fakes.hud.levels[0].first, controller.masterVolume().volume());
}

// The overlay after a volume key, whichever road the key came by (the key monitor: X11 grabs or
// the portal's media keys; the hot keys: X11 grabs or the portal's shortcuts), while the output
// takes its writes on the level-write queue as in the app: at once it shows where the writes
// land, and once they have, what the output holds.
struct OverlayCase {
    const char* name;
    // Chooses which fake receives the keys: the global hot keys when true, the media key monitor
    // otherwise.
    bool hotKeys;
    const char* output;  // speakers: main volume 0.2 and a mute control; the USB DAC: channels at 0.6, no mute control
    std::vector<MediaKeyAction> keys;  // pressed one after another before any write lands
    float volume;
    bool muted;
};

// GoogleTest finds this function by its signature and prints the row's name in messages; otherwise
// it would fall back to dumping the bytes of the struct.
void PrintTo(const OverlayCase& row, std::ostream* out) { *out << row.name; }

class OverlayAfterAKey : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayAfterAKey, ShowsWhatTheOutputTakes) {
    const OverlayCase& row = GetParam();
    ServicesHarness harness(controllerWorld(row.output));
    // Gives the controller a separate queue for its level writes, so the test can look at the
    // overlay before and after they have landed. It is handed over before the start.
    SerialExecutor queue{"test.level-writes"};
    harness.levelWrites = &queue;
    harness.fakes.trust.trusted = true;  // the key monitor runs
    AudioDeviceController& controller = harness.started();
    // Draining lets the writes reach the hardware, and settling then passes their answers to the
    // controller. The order matters, because an answer exists only after its write.
    auto land = [&] {
        // A write's answer may ask for a further one (a mute lifted once its level landed).
        for (int round = 0; round < 3; ++round) {
            queue.drain();
            harness.settle();
        }
    };
    // Finishes the writes the start may have caused, so the keys begin from the levels the row
    // describes.
    land();
    ASSERT_TRUE(harness.fakes.mediaKeys.callbacks.handler);
    for (MediaKeyAction key : row.keys) {
        if (!row.hotKeys) {
            harness.fakes.mediaKeys.callbacks.handler(key);
            continue;
        }
        // Translates the row's media key into the matching hot key, so one table of keys serves
        // both roads.
        harness.fakes.hotKeys.handler(key == MediaKeyAction::volumeUp     ? GlobalHotKeyAction::masterVolumeUp
                                      : key == MediaKeyAction::volumeDown ? GlobalHotKeyAction::masterVolumeDown
                                                                          : GlobalHotKeyAction::masterMute);
    }
    ASSERT_TRUE(harness.fakes.hud.shown);
    // Nothing has been drained yet, so this is the controller's forecast. A second key must step
    // from the forecast of the first: two presses down from 0.2 give 0.1, while stepping twice
    // from the level the hardware still holds would give 0.15.
    EXPECT_NEAR(harness.fakes.hud.shown->first, row.volume, 1e-5) << "at once: where the writes land";
    EXPECT_EQ(harness.fakes.hud.shown->second, row.muted);

    land();
    const AudioObjectID output = harness.device(row.output);
    // Reads the level from the hardware and not from the controller, so the two can be compared.
    // An unreadable level becomes -1, which matches no row.
    const float held = NativeLevelWrites::readVolume(harness.hardware, output, OutputDeviceCatalogue::writableVolumeAddresses(harness.hardware, output)).value_or(-1);
    EXPECT_NEAR(held, row.volume, 1e-5);
    EXPECT_NEAR(controller.masterVolume().volume(), held, 1e-5);
    EXPECT_EQ(controller.masterVolume().isMuted(), row.muted);
    ASSERT_TRUE(harness.fakes.hud.shown);
    EXPECT_NEAR(harness.fakes.hud.shown->first, held, 1e-5) << "once landed: what the output holds";
    // The mute must also agree after landing. Two mutes in a row cancel out, and volume up after a
    // mute ends unmuted at 0.25.
    EXPECT_EQ(harness.fakes.hud.shown->second, row.muted);
}

// The speakers start at 0.2 with a mute control, so muting leaves their level at 0.2 and only sets
// the flag. The USB DAC has no such control: its level goes to 0 and still counts as muted.
INSTANTIATE_TEST_SUITE_P(
    Keys, OverlayAfterAKey,
    ::testing::Values(
        OverlayCase{"MediaKeyUp", false, "speakers", {MediaKeyAction::volumeUp}, 0.25f, false},
        OverlayCase{"HotKeyUp", true, "speakers", {MediaKeyAction::volumeUp}, 0.25f, false},
        OverlayCase{"MediaKeyDownTwiceBeforeTheFirstLands", false, "speakers",
                    {MediaKeyAction::volumeDown, MediaKeyAction::volumeDown}, 0.1f, false},
        OverlayCase{"MediaKeyMute", false, "speakers", {MediaKeyAction::toggleMute}, 0.2f, true},
        OverlayCase{"HotKeyMute", true, "speakers", {MediaKeyAction::toggleMute}, 0.2f, true},
        OverlayCase{"HotKeyMuteTwiceBeforeTheFirstLands", true, "speakers",
                    {MediaKeyAction::toggleMute, MediaKeyAction::toggleMute}, 0.2f, false},
        OverlayCase{"HotKeyUpLiftsTheMute", true, "speakers", {MediaKeyAction::toggleMute, MediaKeyAction::volumeUp}, 0.25f,
                    false},
        OverlayCase{"MuteWithoutAMuteControlGoesToSilence", true, "usb-dac", {MediaKeyAction::toggleMute}, 0.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForegroundApplication, OwnAndAggregateIdentifiersLeaveTheRememberedOneAlone) {
    ServicesHarness harness;
    // The process id ties the two calls together: the application is listed under 4242 first, then
    // 4242 is named as the one in front. Both come before make, because the controller takes up
    // the application in front while it is being built.
    harness.workspace.setRunningApplications({RunningApplication{4242, std::string("org.example.editor")}});
    harness.workspace.setFrontmostApplication(4242);
    AudioDeviceController& controller = harness.make();
    EXPECT_EQ(controller.keys().lastForegroundApplicationBundleID(), "org.example.editor");
    // If one of these identifiers were remembered, bringing the app's own window forward would
    // replace the application the volume keys act on.
    for (const char* ignored : {"local.tessaly.app", "local.tessaly.app.tests", "com.kovrin.corvexa",
                                "com.kovrin.corvexa.dev", "local.tessaly.aggregate.1234"}) {
        controller.keys().noteActivatedApplication(std::string(ignored));
    }
    // An activated application without an identifier must not clear the remembered one either.
    controller.keys().noteActivatedApplication(std::nullopt);
    EXPECT_EQ(controller.keys().lastForegroundApplicationBundleID(), "org.example.editor");
    controller.keys().noteActivatedApplication(std::string("org.example.silent"));
    EXPECT_EQ(controller.keys().lastForegroundApplicationBundleID(), "org.example.silent");
    // It plays no sound: the application keys say so.
    controller.keyActions().performGlobalHotKeyAction(GlobalHotKeyAction::foregroundApplicationVolumeUp);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), "当前操作的应用没有可调节的音频");
}

TEST(ForegroundApplication, TheApplicationKeysStepItsVolumeWithinBounds) {
    ServicesHarness harness;
    AudioDeviceController& controller = harness.started();
    harness.advance(1s);
    ASSERT_EQ(controller.applications().audioApplications().size(), 2u);
    // Returns -1 for an application that is not listed. This lies outside the volume range, so a
    // missing row fails the comparison.
    auto volumeOf = [&](const std::string& bundleID) {
        for (const AudioApplication& row : controller.applications().audioApplications()) {
            if (row.bundleID() == bundleID) return row.volume();
        }
        return -1.0f;
    };
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    // A step of 0.05 from 0.97 would reach 1.02; the volume stops at 1 and the text says 100%.
    controller.applications().setApplicationVolume("test.alto", 0.97f);
    controller.keys().noteActivatedApplication(std::string("test.alto"));
    harness.fakes.hotKeys.handler(GlobalHotKeyAction::foregroundApplicationVolumeUp);
    EXPECT_FLOAT_EQ(volumeOf("test.alto"), 1.0f);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), "Alto 音量 100%");
    EXPECT_EQ(analytics.interactions(), std::vector<AnalyticsControl>{AnalyticsControl::shortcutApplicationVolumeUp});

    // The application in front is not listed, but plays under identifiers that extend its own.
    controller.applications().setApplicationVolume("test.alto", 0.5f);
    // "test" has no row of its own, but "test.alto" and "test.bass" both extend it. Only one of
    // them is stepped: Alto goes from 0.5 to 0.45 while the other one stays at 1.
    controller.keys().noteActivatedApplication(std::string("test"));
    harness.fakes.hotKeys.handler(GlobalHotKeyAction::foregroundApplicationVolumeDown);
    EXPECT_FLOAT_EQ(volumeOf("test.alto"), 0.45f);
    EXPECT_EQ(controller.keys().hotKeyFeedback(), "Alto 音量 45%");
    EXPECT_FLOAT_EQ(volumeOf("test.bass"), 1.0f);
}

// --- Media keys and their permission

TEST(MediaKeys, RevokedTrustEndsTheKeysWithinOnePoll) {
    ServicesHarness harness;
    harness.fakes.trust.trusted = true;
    AudioDeviceController& controller = harness.started();
    ASSERT_TRUE(controller.keys().mediaKeyPermissionGranted());
    ASSERT_TRUE(controller.keys().mediaKeysEnabled());
    ASSERT_TRUE(harness.fakes.mediaKeys.running);

    harness.fakes.trust.trusted = false;
    // The permission service and the key monitor each have their own answer in the fakes, so both
    // must change together to describe one revoked grant.
    harness.fakes.mediaKeys.trust = [] { return false; };
    // Three seconds are enough for one poll. No callback reports the change here, so the poll
    // alone must notice it.
    harness.scheduler.advance(3s);
    harness.settle();
    EXPECT_FALSE(controller.keys().mediaKeyPermissionGranted());
    EXPECT_FALSE(controller.keys().mediaKeysEnabled());
    EXPECT_FALSE(harness.fakes.mediaKeys.running);

    // Granted again: the next poll starts the monitor again.
    harness.fakes.trust.trusted = true;
    harness.fakes.mediaKeys.trust = [] { return true; };
    harness.scheduler.advance(3s);
    EXPECT_TRUE(controller.keys().mediaKeysEnabled());
}

// The monitor reports its grant at every workspace pass (four times a second): the same grant
// again announces nothing, so that no view reads the whole controller for it; a revocation acts.
TEST(MediaKeys, AnUnchangedGrantFromTheMonitorAnnouncesNothing) {
    ServicesHarness harness;
    harness.fakes.trust.trusted = true;
    AudioDeviceController& controller = harness.started();
    ASSERT_TRUE(harness.fakes.mediaKeys.callbacks.authorizationChanged);
    int announced = 0;
    // Connected only after the start, so the announcements made while starting are not counted.
    QObject::connect(&controller, &AudioDeviceController::objectWillChange, [&] { ++announced; });
    // Four passes correspond to one second of reports from the monitor.
    for (int pass = 0; pass < 4; ++pass) harness.fakes.mediaKeys.callbacks.authorizationChanged(true);
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(controller.keys().mediaKeyPermissionGranted());

    harness.fakes.trust.trusted = false;
    harness.fakes.mediaKeys.trust = [] { return false; };
    harness.fakes.mediaKeys.callbacks.authorizationChanged(false);
    // A revocation may be announced more than once; the test asks only that it is announced.
    EXPECT_GT(announced, 0);
    EXPECT_FALSE(controller.keys().mediaKeyPermissionGranted());
}

TEST(MediaKeys, SwitchedOffKeysStayOffAndTheSetupStepTurnsThemOn) {
    ServicesHarness harness;
    harness.fakes.trust.trusted = true;
    // Records that the user switched the keys off by hand. This choice must outweigh the
    // permission: the monitor is not started at all, although the grant is there.
    write(*harness.settings, keys::websiteMediaKeysManuallyDisabled, true);
    AudioDeviceController& controller = harness.started();
    EXPECT_TRUE(controller.keys().mediaKeyPermissionGranted());
    EXPECT_FALSE(controller.keys().mediaKeysEnabled());
    EXPECT_EQ(harness.fakes.mediaKeys.starts, 0);

    // Asking for the setup counts as wanting the keys, so the stored refusal is cleared and the
    // keys come on at once. The grant already exists, hence no page is opened.
    controller.keys().beginMediaKeyPermissionSetup();
    EXPECT_FALSE(read(*harness.settings, keys::websiteMediaKeysManuallyDisabled));
    EXPECT_TRUE(controller.keys().mediaKeysEnabled());
    EXPECT_TRUE(harness.fakes.urls.opened.empty());

    // The agent reports a key: the master volume moves and the overlay shows it.
    const float before = controller.masterVolume().volume();
    harness.fakes.mediaKeys.callbacks.handler(MediaKeyAction::volumeDown);
    harness.advance(1s);
    EXPECT_LT(controller.masterVolume().volume(), before);
    EXPECT_EQ(harness.fakes.hud.levels.size(), 1u);
}

// The keys have no settings page on this desktop: the request is the monitor's own prompt.
TEST(MediaKeys, MissingTrustPromptsWithoutASettingsPageAndDisabledControlDoesNothing) {
    ServicesHarness harness;
    AudioDeviceController& controller = harness.started();
    controller.keys().beginMediaKeyPermissionSetup();
    EXPECT_TRUE(controller.keys().hasRequestedMediaKeyPermissionThisSession());
    // One request leads to exactly one prompt.
    EXPECT_EQ(harness.fakes.trust.prompts.size(), 1u);
    EXPECT_TRUE(harness.fakes.urls.opened.empty());

    // The flag is set again after control is disabled. That it is still true after the next call,
    // with the prompt count unchanged, shows that the setup returned before doing anything.
    controller.setControlEnabled(false);
    write(*harness.settings, keys::websiteMediaKeysManuallyDisabled, true);
    controller.keys().beginMediaKeyPermissionSetup();
    EXPECT_TRUE(read(*harness.settings, keys::websiteMediaKeysManuallyDisabled));
    EXPECT_EQ(harness.fakes.trust.prompts.size(), 1u);
}

// --- Launch at login

TEST(LaunchAtLogin, TheFlagFollowsTheEntryReadBack) {
    ServicesHarness harness;
    // The entry is a real one, written to a folder inside the test's own home, so the user's
    // autostart folder is not touched.
    const std::filesystem::path autostart = harness.home.root() / "config" / "autostart";
    // The path has a space and a percent sign because both need special care in the Exec line of a
    // desktop entry: the space calls for quoting, and the percent sign introduces a field code.
    XdgAutostartLoginItem entry("local.tessaly.app", "/opt/My Apps/tessaly 100%/tessaly", autostart);
    FakeDesktop& fakes = harness.fakes;
    // The same fakes as in the harness, with only the login item replaced by the real entry.
    ControllerDesktop desktop{entry, fakes.trust, fakes.urls, fakes.pasteboard, fakes.filePanels, fakes.mediaKeys,
                              fakes.hotKeys, fakes.hud, fakes.bluetooth, {}, {}};
    harness.desktop = &desktop;
    AudioDeviceController& controller = harness.make();
    EXPECT_FALSE(controller.keys().launchAtLoginEnabled());

    controller.maintenance().setLaunchAtLoginEnabled(true);
    EXPECT_TRUE(controller.keys().launchAtLoginEnabled());
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "已开启登录时启动");
    controller.maintenance().setLaunchAtLoginEnabled(false);
    EXPECT_FALSE(controller.keys().launchAtLoginEnabled());
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "已关闭登录时启动");

    // The folder cannot be made: a file stands where it belongs.
    writeText(harness.home.root() / "blocked", "");
    // A folder cannot be created below a regular file, so switching on must fail whatever rights
    // the test runs with.
    XdgAutostartLoginItem blocked("local.tessaly.app", "/usr/bin/tessaly", harness.home.root() / "blocked" / "autostart");
    ControllerDesktop failing{blocked, fakes.trust, fakes.urls, fakes.pasteboard, fakes.filePanels, fakes.mediaKeys,
                              fakes.hotKeys, fakes.hud, fakes.bluetooth, {}, {}};
    // The controller is given its desktop when it is built, so the failing entry needs a new
    // controller.
    harness.controller.reset();
    harness.desktop = &failing;
    AudioDeviceController& again = harness.make();
    again.maintenance().setLaunchAtLoginEnabled(true);
    EXPECT_FALSE(again.keys().launchAtLoginEnabled());
    ASSERT_TRUE(again.maintenance().maintenanceMessage());
    // Only the beginning is compared, since the rest is the reason the failed operation gave.
    EXPECT_TRUE(again.maintenance().maintenanceMessage()->starts_with("登录启动设置失败：")) << *again.maintenance().maintenanceMessage();
}

TEST(LaunchAtLogin, AFailedRemovalStillShowsTheStatusReadBack) {
    ServicesHarness harness;
    harness.fakes.loginItem.enabled = true;
    AudioDeviceController& controller = harness.make();
    EXPECT_TRUE(controller.keys().launchAtLoginEnabled());
    harness.fakes.loginItem.failure = "Operation not permitted";
    controller.maintenance().setLaunchAtLoginEnabled(false);
    // The entry could not be removed and is still enabled, so the flag must say true even though
    // false was asked for. Taking over the requested value would show a state the desktop does not
    // have.
    EXPECT_TRUE(controller.keys().launchAtLoginEnabled());
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "登录启动设置失败：Operation not permitted");
}

// --- Diagnostics report

TEST(DiagnosticsReport, ListsEveryLineAndCopiesOnlyTheText) {
    ServicesHarness harness;
    // Stored before the controller is made; the report must show this count further down.
    harness.settings->set("health.callbackStallCount", SettingsValue(std::int64_t{3}));
    AudioDeviceController& controller = harness.make();
    // Before the first refresh there is no current output.
    std::string report = controller.diagnosticsReport().text();
    // A long dash stands where a value is absent, so the line itself is present even without an
    // output.
    EXPECT_NE(report.find("\nConnection: \u2014\n"), std::string::npos) << report;

    // Completes the first refresh, after which the report has a device and a sample rate to show.
    harness.settle();
    report = controller.diagnosticsReport().text();
    EXPECT_TRUE(report.starts_with("Tessaly Diagnostics\nVersion: 2.3.4 (77)\nSystem: Debian GNU/Linux 12 (bookworm)\nSound system: \u2014\nDevice: Speakers\n"))
        << report;
    EXPECT_NE(report.find("\nSample rate: 48000.0 Hz\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nCallback stalls: 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nLatest error: None\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nPerformance reports: 0\n"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("\nMedia keys: Not available")) << report;
    // The report does not end in a line break, so 26 breaks make 27 lines. Adding or removing a
    // line shows up here even if no other check mentions it.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 26);

    controller.diagnosticsReport().copyDiagnostics();
    // The clipboard receives the text exactly as the report gives it, in a single copy.
    EXPECT_EQ(harness.fakes.pasteboard.texts, std::vector<std::string>{report});
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "诊断信息已复制");
}

TEST(DiagnosticsReport, ADevelopmentBuildWithoutVersionShowsTheFallbacks) {
    ServicesHarness harness;
    // An empty bundle description has neither version nor build number, and each gets its own
    // substitute.
    harness.fakes.desktop.bundle = BundleInfo{};
    AudioDeviceController& controller = harness.make();
    EXPECT_NE(controller.diagnosticsReport().text().find("\nVersion: 开发版 (\u2014)\n"), std::string::npos);
    EXPECT_NE(controller.diagnosticsReport().text().find("\nAdded latency: 0.00 ms\n"), std::string::npos);
}

// --- Configuration file

struct ConfigurationHarness : ServicesHarness {
    ConfigurationHarness() {
        scheduler.manualClock().setWallTime(WallTime(std::chrono::seconds(1740817800)));  // 2025-03-01T08:30:00Z
    }
    std::filesystem::path file = home.root() / "Tessaly-配置.json";

    // Answers the save panel in advance, exports and returns the written text. The file is the
    // same at each call, so a later export replaces the earlier one.
    std::string exported() {
        fakes.filePanels.saveChoice = file;
        controller->maintenance().exportConfiguration();
        return readText(file);
    }
    // Writes the text to the file, names that file as the panel's answer and runs the import. The
    // outcome is read from the controller's message and from the settings.
    void import(const std::string& text) {
        writeText(file, text);
        fakes.filePanels.openChoice = file;
        controller->maintenance().importConfiguration();
    }
};

TEST(ConfigurationExport, ClassifiesStoredValuesAndSortsEveryObject) {
    ConfigurationHarness harness;
    harness.make();
    // The whole text is compared, which pins the two-space indent, the sorted keys and the missing
    // line break at the end.
    EXPECT_EQ(harness.exported(),
              "{\n  \"deviceProfiles\": {},\n  \"exportedAt\": \"2025-03-01T08:30:00Z\",\n  \"schemaVersion\": 1,\n"
              "  \"settings\": {}\n}");
    EXPECT_EQ(harness.fakes.filePanels.proposedNames, std::vector<std::string>{"Tessaly-配置.json"});
    EXPECT_EQ(harness.controller->maintenance().maintenanceMessage(), "配置已导出");
    // It holds the user's device names and settings: readable by the user alone, whatever the umask.
    EXPECT_EQ(files::permissions(harness.file), 0600u);

    // The type in the file follows from the value, not from the key: a stored 1.0 or 0 goes out as
    // a bool, and other numbers such as 300 as a float. An empty array counts as a list of
    // strings, while an array mixing text and a number is left out, as is the theme.
    harness.settings->set("maximumVolume", SettingsValue(1.0));
    harness.settings->set("inactiveApplicationTimeout", SettingsValue(std::int64_t{300}));
    // Must appear as 0.85 in the file. Written as a widened double it would read 0.8500000238 and
    // fail the comparison.
    harness.settings->set("defaultApplicationVolume", SettingsValue(0.85f));
    harness.settings->set("muteNewApplications", SettingsValue(std::int64_t{0}));
    harness.settings->set("pinnedApplications", SettingsValue(SettingsValue::Array{}));
    harness.settings->set("hiddenApplications", SettingsValue(SettingsValue::Array{SettingsValue("a"), SettingsValue(1)}));
    harness.settings->set("appTheme", SettingsValue("dark"));
    const Json document = Json::parse(harness.exported());
    EXPECT_EQ(document["settings"], Json::parse(R"({
        "defaultApplicationVolume": {"float": 0.85, "type": "float"},
        "inactiveApplicationTimeout": {"float": 300, "type": "float"},
        "maximumVolume": {"bool": true, "type": "bool"},
        "muteNewApplications": {"bool": false, "type": "bool"},
        "pinnedApplications": {"strings": [], "type": "strings"}})"));
    // No such memory is stored, and the member is then absent instead of empty.
    EXPECT_FALSE(document.contains("deviceSettingsMemory"));
}

TEST(ConfigurationExport, AWriteFailureIsReportedAndACancelChangesNothing) {
    ConfigurationHarness harness;
    AudioDeviceController& controller = harness.make();
    // No answer has been set for the save panel, which stands for a cancelled dialogue. Cancelling
    // is not a failure and leaves no message.
    controller.maintenance().exportConfiguration();  // cancelled
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), std::nullopt);
    harness.fakes.filePanels.saveChoice = harness.home.root() / "missing-folder" / "out.json";
    controller.maintenance().exportConfiguration();
    ASSERT_TRUE(controller.maintenance().maintenanceMessage());
    EXPECT_TRUE(controller.maintenance().maintenanceMessage()->starts_with("导出失败：")) << *controller.maintenance().maintenanceMessage();

    // Values the JSON writer refuses: no file, the failure text.
    for (const SettingsValue& refused : {SettingsValue(std::numeric_limits<double>::infinity()), SettingsValue(std::string("\xff\xfe"))}) {
        // Picks a key that takes the value's type: the preferred output for text, the balance for
        // a number.
        harness.settings->set(refused.ifString() ? "preferredOutputDeviceUID" : "channelBalance", refused);
        harness.fakes.filePanels.saveChoice = harness.home.root() / "refused.json";
        controller.maintenance().exportConfiguration();
        EXPECT_TRUE(controller.maintenance().maintenanceMessage()->starts_with("导出失败：")) << *controller.maintenance().maintenanceMessage();
        // A refused export must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(harness.home.root() / "refused.json"));
        // Removes the value again, so that the next pass fails because of its own value and not
        // this one.
        harness.settings->remove(refused.ifString() ? "preferredOutputDeviceUID" : "channelBalance");
    }
}

// Contains what the import has to sort out: a maximum volume written as a bool, a theme that is
// not carried over, and profile volumes of 40 and -2 that lie outside the range.
const char* const importDocument = R"({
    "schemaVersion": 1,
    "exportedAt": "2025-03-01T08:30:00Z",
    "settings": {
        "nightModeEnabled": {"type": "bool", "bool": true},
        "maximumVolume": {"type": "bool", "bool": true},
        "channelBalance": {"type": "float", "float": 0.25},
        "appTheme": {"type": "string", "string": "dark"}
    },
    "deviceProfiles": {
        "speakers": {"volume": 40, "applicationVolumes": {"org.example.player": -2, "org.example.radio": 0.5}}
    }
})";

TEST(ConfigurationImport, WritesPortableSettingsReloadsThemAndReplacesProfiles) {
    ConfigurationHarness harness;
    harness.settings->set("appTheme", SettingsValue("light"));
    harness.settings->set("monoOutputEnabled", SettingsValue(true));
    const Bytes memory{'{', '}'};
    harness.settings->set("audioSettingsMemoryState", SettingsValue(memory));
    // A profile under another name. Finding exactly one profile after the import shows that the
    // stored ones are replaced and not merged.
    harness.settings->set("deviceAudioProfiles", SettingsValue(Bytes{'{', '"', 'o', 'l', 'd', '"', ':', '1', '}'}));
    AudioDeviceController& controller = harness.started();

    harness.import(importDocument);
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "配置已导入并生效");
    EXPECT_TRUE(controller.soundOptions().nightModeEnabled());
    // The bool true in the file has to arrive as the number 1, the counterpart of the way the
    // export writes a stored 1.0.
    EXPECT_FLOAT_EQ(controller.soundOptions().maximumVolume(), 1.0f);
    EXPECT_FLOAT_EQ(controller.soundOptions().channelBalance(), 0.25f);
    EXPECT_TRUE(controller.soundOptions().monoOutputEnabled());  // not in the file: kept
    // The file says "dark", but the theme is not a portable setting and keeps its stored value.
    EXPECT_EQ(harness.settings->stringValue("appTheme"), "light");
    EXPECT_EQ(harness.settings->dataValue("audioSettingsMemoryState"), memory);
    const auto profiles = DeviceAudioProfileStore::read(*harness.settings, keys::deviceAudioProfiles);
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 1u);
    // Profile volumes are clamped on import: 40 becomes 1 and -2 becomes 0, while 0.5 passes
    // unchanged.
    EXPECT_EQ(profiles->at("speakers").volume, 1.0f);
    EXPECT_EQ(profiles->at("speakers").applicationVolumes,
              (std::map<std::string, float>{{"org.example.player", 0.0f}, {"org.example.radio", 0.5f}}));
    EXPECT_FALSE(read(*harness.settings, keys::highFidelityBypassEnabled));
}

TEST(ConfigurationImport, RefusedFilesChangeNothing) {
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::string messagePrefix;
    };
    // Returns a function that parses the document anew when it is called, so each case edits a
    // fresh copy.
    auto edited = [](auto edit) {
        return [edit] {
            Json document = Json::parse(importDocument);
            edit(document);
            return document.dump();
        };
    };
    // The last version case shows the order of the checks: the document must be complete before
    // its version is judged, so version 9 without settings gives the general failure and not the
    // message about a newer version. The size case is 8388609 bytes, one more than the limit.
    const std::vector<Case> cases{
        {"newer version", edited([](Json& d) { d["schemaVersion"] = 2; }), "该配置由更高版本创建，暂时无法导入"},
        {"integer setting type", edited([](Json& d) { d["settings"]["nightModeEnabled"] = {{"type", "int"}, {"int", 1}}; }),
         "导入失败："},
        {"numeric date", edited([](Json& d) { d["exportedAt"] = 1740817800; }), "导入失败："},
        {"not JSON", [] { return std::string("{\"schemaVersion\": 1,"); }, "导入失败："},
        {"newer version missing a member", edited([](Json& d) { d["schemaVersion"] = 9; d.erase("settings"); }), "导入失败："},
        {"larger than 8 MiB", [] { return std::string(8 * 1024 * 1024 + 1, ' '); }, "导入失败：the file is larger than 8 MiB"},
    };
    for (const Case& row : cases) {
        ConfigurationHarness harness;
        AudioDeviceController& controller = harness.started();
        // Taken after the start, because starting may itself write settings. Comparing the whole
        // store catches an import that stops halfway and leaves some keys written.
        const SettingsValue::Dictionary before = harness.settings->snapshot();
        harness.import(row.text());
        ASSERT_TRUE(controller.maintenance().maintenanceMessage()) << row.name;
        EXPECT_TRUE(controller.maintenance().maintenanceMessage()->starts_with(row.messagePrefix)) << row.name << ": " << *controller.maintenance().maintenanceMessage();
        EXPECT_EQ(harness.settings->snapshot(), before) << row.name;
        EXPECT_FALSE(controller.soundOptions().nightModeEnabled()) << row.name;
    }
}

TEST(ConfigurationImport, VersionZeroIsAcceptedAndAFifoIsRefusedWithoutWaiting) {
    ConfigurationHarness harness;
    AudioDeviceController& controller = harness.started();
    Json document = Json::parse(importDocument);
    // An older version number is no obstacle; of the numbers tried in these tests, only those
    // above 1 are refused.
    document["schemaVersion"] = 0;
    harness.import(document.dump());
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "配置已导入并生效");

    const std::filesystem::path fifo = harness.home.root() / "pipe.json";
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does so
    // here, so an import that simply opened the file would hang the test.
    makeFifo(fifo);
    harness.fakes.filePanels.openChoice = fifo;
    controller.maintenance().importConfiguration();
    EXPECT_TRUE(controller.maintenance().maintenanceMessage()->starts_with("导入失败：")) << *controller.maintenance().maintenanceMessage();
}

TEST(ConfigurationImport, AnExportImportsBackToTheSameSettings) {
    ConfigurationHarness harness;
    // Leaves as the bool true, and the 0 of the next line as false. Both must come back with the
    // meaning they had as numbers.
    harness.settings->set("maximumVolume", SettingsValue(1.0));
    harness.settings->set("inactiveApplicationTimeout", SettingsValue(std::int64_t{0}));
    harness.settings->set("volumeBoostGain", SettingsValue(3.5));
    harness.settings->set("applicationCustomOrder", SettingsValue::stringArray({"b", "a"}));
    AudioDeviceController& controller = harness.started();
    const std::string text = harness.exported();
    // Changed between export and import, so that finding 3.5 afterwards proves the file was
    // applied.
    harness.settings->set("volumeBoostGain", SettingsValue(1.5));
    harness.import(text);
    EXPECT_FLOAT_EQ(controller.soundOptions().volumeBoostGain(), 3.5f);
    EXPECT_FLOAT_EQ(controller.soundOptions().maximumVolume(), 1.0f);
    EXPECT_EQ(controller.applications().inactiveApplicationTimeout(), InactiveApplicationTimeout::immediately);
    // The custom order must survive as written; sorting the list would turn it into "a", "b".
    EXPECT_EQ(controller.applications().applicationCustomOrder(), (std::vector<std::string>{"b", "a"}));
}

TEST(ConfigurationTransfer, EveryKeyMarkedPortableIsCarried) {
    const auto& carried = ConfigurationTransfer::portableSettingKeys();
    // Walks the registered key tables themselves, so a key newly marked portable fails here until
    // the transfer list carries it too.
    for (const SettingsKeyTable& table : allSettingsKeyTables()) {
        for (const SettingsKeyEntry& key : table.keys) {
            if (key.portable) {
                EXPECT_NE(std::find(carried.begin(), carried.end(), key.name), carried.end()) << key.name;
            }
        }
    }
}

// --- Review request

struct ScriptedReviewWindow final : ReviewPromptWindow {
    // The test clears this to act as a panel that was closed while a request was pending.
    bool presentable = true;
    QWidget* content = reinterpret_cast<QWidget*>(0x1);  // never dereferenced by the manager's requester here
    bool isPresentable() const override { return presentable; }
    QWidget* contentWidget() const override { return content; }
};

struct ReviewHarness : ServicesHarness {
    ReviewHarness() {
        // Eligible: first launch long ago.
        settings->set("reviewPrompt.firstLaunchAt", SettingsValue("2020-01-01T00:00:00Z"));
        // Built after the first launch date is stored, so the manager finds an old installation.
        // Its clock is the scheduler's, and asking only raises a counter.
        reviewPromptManager.emplace(*settings, [this] { return scheduler.wallNow(); }, [this](QWidget*) { ++requests; });
    }
    // Builds the controller itself, since this is where the harness's own manager is passed in
    // along with the fake desktop.
    AudioDeviceController& start() {
        controller = std::make_unique<AudioDeviceController>(AudioControllerServices{
            *settings, ProcessTapEnvironment{hardware, scheduler.clock(), processes, diagnostics, retirementQueue},
            processes, workspace, scheduler, mainThread, background, notifications, lifecycleQueue, sessions, health,
            analytics, routeWriter, nullptr, &*reviewPromptManager, &fakes.desktop});
        settle();
        return *controller;
    }
    std::optional<ReviewPromptManager> reviewPromptManager;
    int requests = 0;
};

TEST(ReviewRequest, AsksOnceTwoSecondsAfterTheLastShowingWhileThePanelIsPresentable) {
    ReviewHarness harness;
    AudioDeviceController& controller = harness.start();
    auto window = std::make_shared<ScriptedReviewWindow>();
    // The first showing at 0 s would ask at 2 s. The second at 1.5 s restarts the delay, so
    // nothing has been asked at 3.4 s and exactly one request comes at 3.5 s.
    controller.reviews().schedule(window);
    harness.advance(1500ms);
    controller.reviews().schedule(window);
    harness.advance(1900ms);
    EXPECT_EQ(harness.requests, 0);
    harness.advance(100ms);
    EXPECT_EQ(harness.requests, 1);

    // Closed before the delay ends, or a shown error: nothing is asked.
    ReviewHarness closed;
    AudioDeviceController& other = closed.start();
    auto panel = std::make_shared<ScriptedReviewWindow>();
    other.reviews().schedule(panel);
    panel->presentable = false;
    closed.advance(2s);
    // A window that no longer exists: the delay passes without a request.
    other.reviews().schedule(std::weak_ptr<ReviewPromptWindow>());
    closed.advance(2s);
    // The panel is presentable again, so that only the shown error can hold back the request.
    panel->presentable = true;
    other.setErrorMessage("音量写入失败");
    other.reviews().schedule(panel);
    // The bridge of this harness never renders, so its recovery restarts it now and then, and a
    // successful start clears the error: shown again just before the delay ends.
    closed.advance(1990ms);
    other.setErrorMessage("音量写入失败");
    closed.advance(10ms);
    EXPECT_EQ(closed.requests, 0);
}

// Without a manager of the caller's, the controller keeps the bookkeeping itself: the first launch
// at construction, each request (which shows nothing here) with its date and usage event.
TEST(ReviewRequest, TheControllersOwnManagerKeepsTheBookkeeping) {
    ServicesHarness harness;
    RecordingAppAnalytics& analytics = harness.analytics;
    analytics.clear();
    AudioDeviceController& controller = harness.started();
    // Dates are stored to the second.
    auto isNow = [&](const std::optional<WallTime>& date) {
        // The stored date has lost its fraction of a second, so it may lie up to one second before
        // the present, but not after it.
        return date && *date <= harness.scheduler.wallNow() && harness.scheduler.wallNow() - *date < 1s;
    };
    EXPECT_TRUE(isNow(readOptional(*harness.settings, keys::reviewFirstLaunchAt)));
    EXPECT_FALSE(readOptional(*harness.settings, keys::reviewLastRequestAt));

    // Moves the first launch into the past, so that the controller's own manager finds the
    // installation old enough to ask.
    harness.settings->set("reviewPrompt.firstLaunchAt", SettingsValue("2020-01-01T00:00:00Z"));
    auto panel = std::make_shared<ScriptedReviewWindow>();
    controller.reviews().schedule(panel);
    harness.advance(2s);
    EXPECT_TRUE(isNow(readOptional(*harness.settings, keys::reviewLastRequestAt)));
    std::size_t requested = 0;
    // Adds 1 for each matching entry, as a true comparison counts as 1.
    for (const auto& entry : analytics.entries()) requested += entry.event == AnalyticsEvent::reviewRequested;
    EXPECT_EQ(requested, 1u);
}

TEST(ReviewRequest, TheRatingPageStopsEveryLaterRequest) {
    ReviewHarness harness;
    AudioDeviceController& controller = harness.start();
    controller.reviews().openRatingPage();
    // Opening the page is remembered in the settings, and this flag is what holds back later
    // requests.
    EXPECT_TRUE(read(*harness.settings, keys::reviewUserInitiated));
    EXPECT_EQ(harness.fakes.urls.opened, std::vector<std::string>{ReviewPromptManager::appStoreReviewURL(*harness.settings)});
    auto window = std::make_shared<ScriptedReviewWindow>();
    controller.reviews().schedule(window);
    // One second longer than the delay. The first launch is old and the window presentable, so
    // only the visit to the rating page can explain that nothing is asked.
    harness.advance(3s);
    EXPECT_EQ(harness.requests, 0);
}

}  // namespace
}  // namespace tessaly::test
