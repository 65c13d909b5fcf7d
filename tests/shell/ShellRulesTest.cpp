// The shell's rules as plain code: status symbol, panel layout and sizing, the click sequence,
// launch switches and the quit confirmation test.

#include "controller/outputs/MasterVolumePolicy.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "platform/processes/ProcessLiveness.h"
#include "shell/LaunchOptions.h"
#include "shell/quit/QuitAudioPolicy.h"
#include "shell/status/StatusPanelClickSequence.h"
#include "shell/status/StatusPanelLayout.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

struct IconCase {
    const char* name;
    float volume;
    bool muted;
    const char* symbol;
};

class StatusIcon : public testing::TestWithParam<IconCase> {};

TEST_P(StatusIcon, FollowsVolumeAndMute) {
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(GetParam().volume, GetParam().muted), GetParam().symbol);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusIcon,
                         testing::Values(IconCase{"Silent", 0, false, "speaker.slash.fill"},
                                         IconCase{"Muted", 0.8f, true, "speaker.slash.fill"},
                                         IconCase{"Low", 0.33f, false, "speaker.wave.1.fill"},
                                         IconCase{"MediumFromExactly034", 0.34f, false, "speaker.wave.2.fill"},
                                         IconCase{"HighFromExactly067", 0.67f, false, "speaker.wave.3.fill"},
                                         IconCase{"Boosted", 1.4f, false, "speaker.wave.3.fill"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LayoutCase {
    const char* name;
    QSizeF content;
    QRectF anchor;
    QRectF visible;
    QRectF screen;
    QRectF expected;
};

class PanelLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PanelLayout, PlacesThePanelBesideItsAnchorAwayFromTheEdge) {
    const auto& c = GetParam();
    EXPECT_EQ(StatusPanelLayout::frame(c.content, c.anchor, c.visible, c.screen), c.expected);
}

// Bottom-left coordinates: y grows upwards, a rectangle's y is its lowest.
INSTANTIATE_TEST_SUITE_P(
    Table, PanelLayout,
    testing::Values(
        // A tall content is limited to the visible height less 24; its top sits 6 below the anchor.
        LayoutCase{"TallContentUnderAnchor", {380, 2000}, {1000, 900, 24, 22}, {0, 0, 1440, 900}, {0, 0, 1440, 922},
                   {822, 18, 380, 876}},
        // An anchor 3 points from the right edge of a top bar: the panel keeps 8 points from it.
        LayoutCase{"PushedInsideRightEdge", {380, 300}, {1413, 900, 24, 22}, {0, 0, 1440, 900}, {0, 0, 1440, 922},
                   {1052, 594, 380, 300}},
        // A screen narrower than the content and its margins: the left margin wins.
        LayoutCase{"NarrowScreenKeepsLeftMargin", {380, 300}, {150, 600, 24, 22}, {0, 0, 300, 600}, {0, 0, 300, 622},
                   {8, 294, 380, 300}},
        // No status item: the anchor is the top centre of the visible frame.
        LayoutCase{"TopCentreWithoutAnchor", {380, 300}, {720, 900, 0, 0}, {0, 0, 1440, 900}, {0, 0, 1440, 922},
                   {530, 594, 380, 300}},
        // No screen: the height limit falls back to 776.
        LayoutCase{"NoScreen", {380, 2000}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {8, 8, 380, 776}},
        // A tray in a 32 high bar at the bottom: the panel opens above it, clear of the icon.
        LayoutCase{"BottomTrayOpensAbove", {380, 300}, {1400, 4, 24, 24}, {0, 32, 1440, 868}, {0, 0, 1440, 900},
                   {1052, 40, 380, 300}},
        // A tray in a 32 wide bar on the left: to its right, centred on it.
        LayoutCase{"LeftTrayOpensToTheRight", {380, 300}, {4, 500, 24, 24}, {32, 0, 1408, 900}, {0, 0, 1440, 900},
                   {40, 362, 380, 300}},
        // On the right: to its left, centred on it.
        LayoutCase{"RightTrayOpensToTheLeft", {380, 300}, {1412, 300, 24, 24}, {0, 0, 1408, 900}, {0, 0, 1440, 900},
                   {1020, 162, 380, 300}},
        // A StatusNotifier host's Activate(1430, 890) on a 1440 × 900 screen whose bar reserves no
        // space: as near the bottom as the right, so above the point.
        LayoutCase{"ActivatePointAtTheBottomRight", {380, 300}, {1430, 10, 0, 0}, {0, 0, 1440, 900}, {0, 0, 1440, 900},
                   {1052, 16, 380, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelLayout, ConvertsBetweenQtAndBottomLeftCoordinatesOnce) {
    // A panel 18 points above the bottom of a 900 high screen stands 6 below a 22 high menu bar
    // in Qt's coordinates.
    const QRectF bottomLeft(822, 18, 380, 876);
    const QRectF qt = StatusPanelLayout::toQt(bottomLeft, 900);
    EXPECT_EQ(qt, QRectF(822, 6, 380, 876));
    EXPECT_EQ(StatusPanelLayout::fromQt(qt, 900), bottomLeft);
}

TEST(PanelSizing, ReportsThatChangeNothingAreDropped) {
    const QSizeF current(380, 500);
    EXPECT_EQ(StatusPanelSizing::sizeToApply({380, 500}, current, current), std::nullopt);
    // Rises to the same whole point.
    EXPECT_EQ(StatusPanelSizing::sizeToApply({379.2, 499.7}, current, current), std::nullopt);
    EXPECT_EQ(StatusPanelSizing::sizeToApply({0, 500}, current, current), std::nullopt);
    EXPECT_EQ(StatusPanelSizing::sizeToApply({380, 500.2}, current, current), QSizeF(380, 501));
    // The window's own frame differs (it was never sized): the size is applied.
    EXPECT_EQ(StatusPanelSizing::sizeToApply({380, 500}, current, {380, 1}), QSizeF(380, 500));
}

TEST(ClickSequence, DecidesByThePanelsStateAtThePress) {
    using Action = StatusPanelClickSequence::Action;
    StatusPanelClickSequence sequence;
    // Pressed while open, closed by a dismissal rule before the release: stays closed.
    sequence.recordPress(1, 10.0, true, true);
    EXPECT_EQ(sequence.toggle(1, 10.1, false), Action::close);
    EXPECT_FALSE(sequence.start);
    // Pressed while closed, opened by another route before the release: stays open.
    sequence.recordPress(1, 20.0, false, true);
    EXPECT_EQ(sequence.toggle(1, 20.1, true), Action::open);
    // A release of another button than the press decides by the state now.
    sequence.recordPress(1, 30.0, false, true);
    EXPECT_EQ(sequence.toggle(2, 30.1, true), Action::close);
    // A second press on the status button of the same click keeps the first.
    sequence.recordPress(1, 40.0, true, true);
    sequence.recordPress(1, 40.05, false, true);
    EXPECT_EQ(sequence.toggle(1, 40.1, false), Action::close);
    // No event: by the state now.
    EXPECT_EQ(sequence.toggle(std::nullopt, 50, false), Action::open);
}

struct ActivationCase {
    const char* name;
    double delay;
    int button;
    StatusPanelClickSequence::Action action;
};

class TrayActivationAfterFocusClose : public testing::TestWithParam<ActivationCase> {};

// Clicking the tray icon first takes the focus from the open panel (closing it), then arrives as
// an activation: within 0.5 s it is that same click, whichever button, and keeps the panel closed.
TEST_P(TrayActivationAfterFocusClose, KeepsThePanelClosedOnlyWithinHalfASecond) {
    StatusPanelClickSequence sequence;
    sequence.recordFocusClose(100.0);
    EXPECT_EQ(sequence.toggle(GetParam().button, 100.0 + GetParam().delay, false), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrayActivationAfterFocusClose,
    testing::Values(ActivationCase{"LeftAfter100ms", 0.1, 1, StatusPanelClickSequence::Action::close},
                    ActivationCase{"RightAfter100ms", 0.1, 2, StatusPanelClickSequence::Action::close},
                    ActivationCase{"LeftAfter600ms", 0.6, 1, StatusPanelClickSequence::Action::open},
                    ActivationCase{"RightAfter600ms", 0.6, 2, StatusPanelClickSequence::Action::open}),
    [](const auto& info) { return std::string(info.param.name); });

// A tray host reports no press: a press elsewhere that closed the panel must not make the next
// click on the tray icon, seconds later, a close that does nothing.
TEST(StatusPanelClickSequence, APressAwayFromTheStatusItemGoesStale) {
    using Action = StatusPanelClickSequence::Action;
    StatusPanelClickSequence sequence;
    sequence.recordPress(1, 10.0, true, false);
    EXPECT_EQ(sequence.toggle(1, 13.0, false), Action::open);
    sequence.recordOutsidePress(1, 20.0, true);
    EXPECT_EQ(sequence.toggle(1, 23.0, false), Action::open);
    // Within the same click it still decides.
    sequence.recordOutsidePress(1, 30.0, true);
    EXPECT_EQ(sequence.toggle(1, 30.2, false), Action::close);
    // A press held on the status button itself stays valid until its release.
    sequence.recordPress(1, 40.0, true, true);
    EXPECT_EQ(sequence.toggle(1, 43.0, false), Action::close);
}

TEST(LaunchOptions, DevelopmentSwitchesActOnlyInDevelopmentBuilds) {
    const std::vector<std::string> arguments{"--demo-open-menu", "--show-settings", "--panel-dark", "--no-such-switch",
                                             "--launched-at-login"};
    const auto development = LaunchOptions::parse(arguments, "com.kovrin.corvexa.dev");
    EXPECT_TRUE(development.demoOpenMenu);
    EXPECT_TRUE(development.showSettings);
    EXPECT_TRUE(development.panelDark);
    EXPECT_FALSE(development.panelHighContrast);
    EXPECT_TRUE(development.launchedAtLogin);
    const auto release = LaunchOptions::parse(arguments, "com.kovrin.corvexa");
    EXPECT_FALSE(release.demoOpenMenu || release.showSettings || release.panelDark);
    EXPECT_TRUE(release.launchedAtLogin);
    // Whole arguments only.
    EXPECT_FALSE(LaunchOptions::parse({"--demo-open-menu=1"}, "x.dev").demoOpenMenu);
}

// Processes alive by a table; pid 4242 is alive but belongs to another user (kill says EPERM,
// which the liveness test counts as alive).
class TableLiveness final : public ProcessLiveness {
public:
    std::set<pid_t> alive{100, 4242};
    pid_t ownPid() const override { return 1; }
    bool isAlive(pid_t pid) const override { return alive.contains(pid); }
    std::optional<std::string> executablePath(pid_t) const override { return std::nullopt; }
};

AudioApplication application(std::vector<std::int32_t> pids, float volume, bool muted) {
    return AudioApplication("org.example.player", "Player", nullptr, {7}, std::move(pids), volume, muted);
}

struct QuitCase {
    const char* name;
    QuitAudioState state;
    bool asks;
};

QuitAudioState controllable() {
    QuitAudioState state;
    state.supportsSoftwareVolume = true;
    state.volume = 0.5f;
    return state;
}

QuitAudioState with(QuitAudioState state, const std::function<void(QuitAudioState&)>& change) {
    change(state);
    return state;
}

class QuitConfirmation : public testing::TestWithParam<QuitCase> {};

TEST_P(QuitConfirmation, AsksOnlyWhenTheQuitLeavesSoundSilenced) {
    TableLiveness processes;
    EXPECT_EQ(QuitAudioPolicy::requiresConfirmation(GetParam().state, processes), GetParam().asks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuitConfirmation,
    testing::Values(
        QuitCase{"NothingSilenced", controllable(), false},
        QuitCase{"MasterAtZero", with(controllable(), [](auto& s) { s.volume = 0; }), true},
        QuitCase{"MasterMuted", with(controllable(), [](auto& s) { s.isMuted = true; }), true},
        QuitCase{"MasterAtZeroWithoutVolumeControl",
                 with(controllable(), [](auto& s) { s.volume = 0; s.supportsSoftwareVolume = false; }), false},
        QuitCase{"ControlDisabledNeverAsks", with(controllable(), [](auto& s) {
                     s.isControlEnabled = false;
                     s.isMuted = true;
                     s.applications = {application({100}, 0, true)};
                 }), false},
        QuitCase{"MutedApplicationStillRunning",
                 with(controllable(), [](auto& s) { s.applications = {application({100}, 1, true)}; }), true},
        QuitCase{"ApplicationAtZeroOfAnotherUser",
                 with(controllable(), [](auto& s) { s.applications = {application({4242}, 0, false)}; }), true},
        QuitCase{"MutedApplicationWhoseProcessesExited",
                 with(controllable(), [](auto& s) { s.applications = {application({555, 0}, 1, true)}; }), false},
        QuitCase{"RoutedBluetoothOutputMutedUnderItsAddressKey", with(controllable(), [](auto& s) {
                     s.routedOutputUIDs = {"AC-12-34-56-78-9A:output"};
                     s.independentOutputMuted = {{"bluetooth:ac123456789a", true}};
                 }), true},
        QuitCase{"RoutedOutputNotMuted", with(controllable(), [](auto& s) {
                     s.routedOutputUIDs = {"usb-dac"};
                     s.independentOutputMuted = {{"usb-dac", false}};
                 }), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The token of the running quit transition comes from a file: it must name a transition folder,
// never another path.
TEST(QuitTransitionProtection, RequestsProtectionOnlyForThisProcesssOwnTransition) {
    test::TemporaryDirectory root;
    const std::string token = uuid::makeV4();
    std::filesystem::create_directories(root / "quit" / token);
    auto writeSnapshot = [&](const std::filesystem::path& folder, int pid) {
        std::filesystem::create_directories(folder);
        QuitAudioSnapshot snapshot;
        snapshot.sourcePID = pid;
        test::writeText(folder / "snapshot.json", snapshot.toJson().dump());
    };
    std::vector<std::string> requested;
    int noted = 0;
    QuitAudioPolicy::TransitionProtection protection;
    protection.root = root.path();
    protection.ownPid = 77;
    protection.noteSystemTermination = [&] { ++noted; };
    protection.requestProtection = [&](const std::string& t, bool system) {
        EXPECT_TRUE(system);
        requested.push_back(t);
    };

    std::optional<std::string> active = token;
    protection.activeToken = [&] { return active; };
    writeSnapshot(root / "quit" / token, 78);
    EXPECT_FALSE(QuitAudioPolicy::protectRunningTransition(protection)) << "another instance's transition";
    writeSnapshot(root / "quit" / token, 77);
    EXPECT_TRUE(QuitAudioPolicy::protectRunningTransition(protection));
    EXPECT_EQ(requested, std::vector<std::string>{token});

    // A token that walks out of the quit folder to a snapshot naming this process is refused.
    writeSnapshot(root / "elsewhere", 77);
    for (const std::string& bad : std::vector<std::string>{"../elsewhere", "../../" + root.path().filename().string() + "/elsewhere", ""}) {
        active = bad;
        EXPECT_FALSE(QuitAudioPolicy::protectRunningTransition(protection)) << bad;
    }
    active = std::nullopt;
    EXPECT_FALSE(QuitAudioPolicy::protectRunningTransition(protection));
    EXPECT_EQ(requested.size(), 1u);
    EXPECT_EQ(noted, 6) << "the system termination is noted every time";
}

}  // namespace
}  // namespace tessaly
