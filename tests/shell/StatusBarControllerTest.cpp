// The status item, the quick panel's click sequence and dismissal, and the windows, offscreen with
// the fallback window as the status item.

#include "ShellFakes.h"

#include "design/dialogs/ProductAlertWindow.h"
#include "foundation/Log.h"
#include "shell/quit/QuitConfirmationAlert.h"
#include "shell/SettingsKeys.h"
#include "telemetry/core/AppAnalytics.h"

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QPushButton>
#include "support/RenderSupport.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::ShellHarness;

QWidget* statusButton(FallbackStatusWindow& window) { return window.window().findChild<QWidget*>(); }

// Clicks the fallback window's button with the pointer over it, as a user does.
void clickStatusButton(ShellHarness& h, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* target = statusButton(*h.fallback);
    h.cursor = target->mapToGlobal(target->rect().center());
    QTest::mouseClick(target, button, {}, target->rect().center());
    h.turn();
}

int onboardingWindows() {
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "onboardingWindow" && window->isVisible()) ++count;
    return count;
}

TEST(FallbackStatusWindow, ClicksToggleThePanelAboveIt) {
    ShellHarness h;
    h.turn();
    ASSERT_NE(h.fallback, nullptr);
    ASSERT_TRUE(h.fallback->isVisible());
    EXPECT_TRUE(h.fallback->hasImage());
    // A window among the others: never kept over them, and its tool tip shows though it takes no focus.
    const Qt::WindowFlags flags = h.fallback->window().windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(statusButton(*h.fallback)->testAttribute(Qt::WA_AlwaysShowToolTips));
    EXPECT_EQ(statusButton(*h.fallback)->toolTip(), "Tessaly");
    const QRect button = *h.fallback->buttonGeometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(button.bottom(), available.bottom() - FallbackStatusWindow::screenMargin);
    EXPECT_EQ(button.right(), available.right() - FallbackStatusWindow::screenMargin);

    clickStatusButton(h);
    ASSERT_TRUE(h.statusBar->isPanelVisible());
    EXPECT_TRUE(h.audio.panelVisible);
    h.turn();
    const QRect frame = h.panel().contentFrame();
    EXPECT_EQ(frame.y() + frame.height(), button.top() - 6) << "6 points above the button";
    EXPECT_EQ(frame.right(), available.right() - 8) << "kept 8 points inside the screen's right edge";
    EXPECT_EQ(frame.width(), 380);
    EXPECT_EQ(frame.height(), test::FakePanelContent::preferredHeight) << "sized by its content's report";

    clickStatusButton(h);
    EXPECT_FALSE(h.statusBar->isPanelVisible());
    EXPECT_FALSE(h.audio.panelVisible);
    clickStatusButton(h, Qt::RightButton);
    EXPECT_TRUE(h.statusBar->isPanelVisible());
    clickStatusButton(h, Qt::RightButton);
    EXPECT_FALSE(h.statusBar->isPanelVisible());
}

TEST(StatusPanelDismissal, EscapeClosesOnlyInThePanel) {
    ShellHarness h;
    h.turn();
    h.settingsWindows.show();
    h.turn();
    h.statusBar->togglePopover();
    h.turn();
    ASSERT_TRUE(h.statusBar->isPanelVisible());
    QTest::keyClick(h.settingsWindows.window(), Qt::Key_Escape);
    EXPECT_TRUE(h.statusBar->isPanelVisible());
    QTest::keyClick(&h.panel(), Qt::Key_Escape);
    EXPECT_FALSE(h.statusBar->isPanelVisible());
}

TEST(StatusPanelDismissal, AClickInARegisteredDialogKeepsItOpenAClickElsewhereClosesIt) {
    ShellHarness h;
    h.turn();
    h.statusBar->togglePopover();
    h.turn();
    QWidget dialog(nullptr, Qt::Dialog);
    dialog.resize(200, 120);
    dialog.show();
    h.dialogs.begin(QtDialogWindows::windowOf(&dialog));
    h.statusBar->panelDidResignKey();
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(20, 20));
    h.turn();
    EXPECT_TRUE(h.statusBar->isPanelVisible());

    QWidget other;
    other.resize(200, 120);
    other.show();
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(20, 20));
    h.turn();
    EXPECT_FALSE(h.statusBar->isPanelVisible());
}

// Choosing an item of a menu the panel popped up, or pressing in a window opened from the panel,
// is using the panel, not leaving it; a press elsewhere still closes it, and the status button's
// next click opens it again rather than closing what is already closed.
TEST(StatusPanelDismissal, ThePanelsOwnMenusAndWindowsKeepItOpen) {
    ShellHarness h;
    h.turn();
    clickStatusButton(h);
    ASSERT_TRUE(h.statusBar->isPanelVisible());
    QWidget* content = h.panel().content();
    ASSERT_NE(content, nullptr);
    h.cursor = content->mapToGlobal(QPoint(10, 10));  // the pointer went into the panel

    QMenu menu(content);
    QAction* pin = menu.addAction(QStringLiteral("Pin"));
    QMenu* submenu = menu.addMenu(QStringLiteral("Equaliser"));
    QAction* open = submenu->addAction(QStringLiteral("Open"));
    int chosen = 0;
    QObject::connect(pin, &QAction::triggered, [&chosen] { ++chosen; });
    QObject::connect(open, &QAction::triggered, [&chosen] { ++chosen; });
    menu.popup(content->mapToGlobal(QPoint(10, 10)));
    QApplication::processEvents();
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(pin).center());
    h.turn();
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(h.statusBar->isPanelVisible()) << "a menu item chosen";

    submenu->popup(content->mapToGlobal(QPoint(10, 10)));
    QApplication::processEvents();
    QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(open).center());
    h.turn();
    EXPECT_EQ(chosen, 2);
    EXPECT_TRUE(h.statusBar->isPanelVisible()) << "a submenu item chosen";

    // A window something in the panel opened: pressing in it and its taking the focus keep the panel.
    auto* opened = new QWidget(content, Qt::Window);
    opened->resize(200, 120);
    opened->show();
    QApplication::processEvents();
    QTest::mouseClick(opened, Qt::LeftButton, {}, QPoint(20, 20));
    h.statusBar->panelDidResignKey();
    h.turn();
    EXPECT_TRUE(h.statusBar->isPanelVisible()) << "a window opened from the panel";
    delete opened;

    QWidget other;
    other.resize(200, 120);
    other.show();
    h.cursor = other.mapToGlobal(QPoint(20, 20));
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(20, 20));
    h.turn();
    ASSERT_FALSE(h.statusBar->isPanelVisible()) << "a press elsewhere";
    h.scheduler.advance(std::chrono::seconds(2));
    clickStatusButton(h);
    EXPECT_TRUE(h.statusBar->isPanelVisible()) << "the next click on the status button opens it";
}

TEST(StatusPanelDismissal, ATrayActivationRightAfterAFocusCloseKeepsThePanelClosed) {
    ShellHarness h;
    h.turn();
    for (auto [delay, opens] : {std::pair{100, false}, std::pair{600, true}}) {
        h.statusBar->togglePopover();
        ASSERT_TRUE(h.statusBar->isPanelVisible());
        // The click on the tray icon took the focus: the pointer is not over the fallback window.
        h.statusBar->panelDidResignKey();
        ASSERT_FALSE(h.statusBar->isPanelVisible());
        h.scheduler.advance(std::chrono::milliseconds(delay));
        h.statusBar->togglePopover(StatusPanelClickSequence::activationButton);
        EXPECT_EQ(h.statusBar->isPanelVisible(), opens) << delay << " ms";
        h.statusBar->closePanel();
    }
}

TEST(StatusPanelDismissal, AnotherApplicationsActivationClosesItOurOwnDoesNot) {
    ShellHarness h;
    h.turn();
    h.statusBar->togglePopover();
    h.statusBar->workspaceDidActivateApplication(std::string("local.tessaly.app"));
    EXPECT_TRUE(h.statusBar->isPanelVisible());
    h.statusBar->workspaceDidActivateApplication(std::string("org.example.player"));
    EXPECT_FALSE(h.statusBar->isPanelVisible());
    EXPECT_EQ(h.audio.activated.size(), 2u);
}

TEST(StatusPanelReview, OpeningThePanelAsksForAReviewClosingItCancelsTheRequest) {
    ShellHarness h;
    h.turn();
    h.statusBar->togglePopover();
    ASSERT_TRUE(h.statusBar->isPanelVisible());
    EXPECT_EQ(h.audio.reviewRequests, 1);
    EXPECT_EQ(h.audio.reviewCancels, 0);
    h.statusBar->closePanel();
    EXPECT_EQ(h.audio.reviewCancels, 1);
}

// Every move to another screen asks for a later step; over a long run the steps that ran are let
// go rather than piling up for as long as the app lives.
TEST(StatusPanelSize, StepsThatRanAreLetGo) {
    ShellHarness h;
    h.turn(std::chrono::seconds(1));
    h.statusBar->togglePopover();
    h.turn(std::chrono::seconds(1));
    for (int move = 0; move < 200; ++move) {
        Q_EMIT h.panel().screenChanged();
        h.turn();
    }
    EXPECT_LE(h.statusBar->heldTimers(), 2u);
}

TEST(StatusPanelSize, IdenticalReportsChangeNoFrame) {
    ShellHarness h;
    h.turn();
    h.statusBar->togglePopover();
    h.turn();
    const int before = h.statusBar->panelFrameChanges();
    h.statusBar->schedulePanelResize({380, 300.4});
    h.statusBar->schedulePanelResize({380, 320});
    h.turn();
    EXPECT_EQ(h.statusBar->panelFrameChanges(), before + 1) << "a burst of reports is one change";
    EXPECT_EQ(h.panel().contentFrame().height(), 320);
    h.statusBar->schedulePanelResize({380, 320});
    h.statusBar->schedulePanelResize({379.6, 319.2});
    h.turn();
    EXPECT_EQ(h.statusBar->panelFrameChanges(), before + 1);
}

// Content taller than the screen allows is not cut off without a sign: it scrolls inside the
// frame, with a scroll bar, at its full width.
TEST(StatusPanelFrame, ContentTallerThanTheFrameScrollsWithABar) {
    StatusPanel panel;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addSpacerItem(new QSpacerItem(10, 2000, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* last = new QLabel(QStringLiteral("the second output card"));
    column->addWidget(last);
    panel.setContent(content);
    panel.setContentFrame(QRect(100, 100, 380, 600));
    panel.show();
    QApplication::processEvents();
    QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
    EXPECT_GT(content->height(), 2000);
    EXPECT_EQ(content->width(), 380) << "the bar lies over the content";
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible()) << "a sign that more follows";
    panel.scrollArea()->ensureWidgetVisible(last);
    EXPECT_TRUE(last->visibleRegion().boundingRect().height() > 0) << "the end can be reached";

    // Content that fits: no bar, nothing to scroll.
    panel.setContentFrame(QRect(100, 100, 380, content->sizeHint().height() + 10));
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
}

TEST(StatusItem, HidingTheIconHidesItAndClosesThePanel) {
    ShellHarness h;
    h.turn();
    h.statusBar->togglePopover();
    h.visibility.setHidden(true);
    EXPECT_FALSE(h.fallback->isVisible());
    EXPECT_FALSE(h.statusBar->isPanelVisible());
    // Without the icon, a reopen places the panel at the top centre of the screen.
    h.statusBar->reopenApplication();
    h.turn();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(h.panel().contentFrame().center().x(), available.center().x());
    EXPECT_EQ(h.panel().contentFrame().top(), available.top() + 6);
    h.visibility.setHidden(false);
    EXPECT_TRUE(h.fallback->isVisible());
}

TEST(StatusItem, TheIconFollowsTheController) {
    ShellHarness h;
    h.turn();
    h.audio.icon = "no.such.symbol";
    Q_EMIT h.audio.iconStateChanged();
    EXPECT_FALSE(h.fallback->hasImage());
    h.audio.icon = "speaker.slash.fill";
    Q_EMIT h.audio.iconStateChanged();
    EXPECT_TRUE(h.fallback->hasImage());
}

// The fallback window, counting what reaches it: each set of a tray icon is a call to its host.
// It names no window of its own, as a tray icon does not.
class CountingStatusItem final : public StatusItem {
public:
    int symbolSets = 0;
    QString toolTip;
    QString kind() const override { return QStringLiteral("counting"); }
    void setSymbol(const std::string& name) override {
        ++symbolSets;
        item_.setSymbol(name);
    }
    bool hasImage() const override { return item_.hasImage(); }
    void setToolTip(const QString& text) override {
        toolTip = text;
        item_.setToolTip(text);
    }
    void setVisible(bool visible) override { item_.setVisible(visible); }
    bool isVisible() const override { return item_.isVisible(); }
    std::optional<QRect> buttonGeometry() const override { return item_.buttonGeometry(); }

private:
    FallbackStatusWindow item_;
};

// A tray host that goes away (a desktop shell quitting or restarting) leaves the stand-in window in
// its place, with the open panel kept open; a host that comes back takes over again.
TEST(StatusItem, TheStandInAppearsWhenTheTrayHostLeaves) {
    bool hostRuns = true;
    FallbackStatusWindow* standIn = nullptr;
    ShellHarness h(
        {}, true,
        [&]() -> std::unique_ptr<StatusItem> {
            standIn = nullptr;
            if (hostRuns) return std::make_unique<CountingStatusItem>();
            auto window = std::make_unique<FallbackStatusWindow>();
            standIn = window.get();
            return window;
        },
        [&] { return hostRuns; });
    h.turn(std::chrono::seconds(1));
    ASSERT_EQ(h.statusBar->statusItem()->kind(), "counting");
    h.statusBar->togglePopover();
    h.turn();
    ASSERT_TRUE(h.statusBar->isPanelVisible());

    hostRuns = false;
    h.turn(std::chrono::seconds(2));
    ASSERT_NE(standIn, nullptr) << "no status item is left";
    EXPECT_EQ(h.statusBar->statusItem(), standIn);
    EXPECT_TRUE(standIn->isVisible());
    EXPECT_TRUE(standIn->hasImage());
    EXPECT_TRUE(h.statusBar->isPanelVisible());

    hostRuns = true;
    h.turn(std::chrono::seconds(2));
    EXPECT_EQ(h.statusBar->statusItem()->kind(), "counting");
}

TEST(StatusItem, TheSymbolIsSetOnlyWhenItChanges) {
    CountingStatusItem* item = nullptr;
    ShellHarness h({}, true, [&item]() -> std::unique_ptr<StatusItem> {
        auto made = std::make_unique<CountingStatusItem>();
        item = made.get();
        return made;
    });
    h.turn(std::chrono::seconds(1));
    ASSERT_NE(item, nullptr);
    const int atStart = item->symbolSets;
    EXPECT_EQ(atStart, 1) << "the launch's repeated checks find the symbol in place";
    // A volume drag within one symbol's range: many changes, one symbol.
    for (int change = 0; change < 40; ++change) Q_EMIT h.audio.iconStateChanged();
    h.statusBar->togglePopover();
    h.statusBar->togglePopover();
    EXPECT_EQ(item->symbolSets, atStart);
    h.audio.icon = "speaker.wave.3.fill";
    for (int change = 0; change < 40; ++change) Q_EMIT h.audio.iconStateChanged();
    EXPECT_EQ(item->symbolSets, atStart + 1);
    EXPECT_TRUE(item->hasImage());
}

// The tool tip names the app, and under it a simulated sound system, so that its invented devices
// are not taken for the user's.
TEST(StatusItem, TheToolTipNamesTheAppAndASimulatedSoundSystem) {
    for (const std::optional<SoundSystemNotice>& simulated :
         {std::optional<SoundSystemNotice>(), std::optional<SoundSystemNotice>({.simulated = true, .title = "声音为模拟"})}) {
        CountingStatusItem* item = nullptr;
        ShellHarness h({}, true, [&item]() -> std::unique_ptr<StatusItem> {
            auto made = std::make_unique<CountingStatusItem>();
            item = made.get();
            return made;
        });
        h.audio.simulated = simulated;
        h.turn(std::chrono::seconds(1));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->toolTip, simulated ? QStringLiteral("Tessaly\n声音为模拟") : QStringLiteral("Tessaly"));
    }
}

// When the setup window goes, the status item is where the user looks next: it is shown (and
// raised) again, whatever happened to it meanwhile.
TEST(StatusItem, ClosingTheSetupWindowBringsTheStatusItemForward) {
    ShellHarness h({}, false);
    h.turn();
    h.turn();
    ASSERT_NE(h.onboardingWindows.window(), nullptr);
    ASSERT_TRUE(h.fallback->isVisible());
    h.fallback->window().hide();
    h.onboardingWindows.window()->close();
    h.turn();
    EXPECT_TRUE(h.fallback->isVisible());
    EXPECT_TRUE(h.fallback->hasImage());
}

// The stand-in is a window like the others, which the user may close (from the task bar, say):
// starting the app again (from the launcher) opens the panel and brings the stand-in back.
TEST(StatusItem, StartingAgainBringsAClosedStandInBack) {
    ShellHarness h;
    h.turn();
    ASSERT_TRUE(h.fallback->isVisible());
    h.fallback->window().close();
    h.turn();
    ASSERT_FALSE(h.fallback->isVisible());
    h.statusBar->reopenApplication();
    // Read at once: the offscreen platform activates the window it shows, which a real display
    // does not do to one that takes no focus, and that would close the panel on the next turn.
    EXPECT_TRUE(h.fallback->isVisible());
    EXPECT_TRUE(h.statusBar->isPanelVisible());
}

// --- Windows

TEST(OnboardingWindow, OpensAtTheStoredStepWithinTheStepsThatExist) {
    for (auto [stored, expected] : {std::pair{7, 1}, std::pair{-3, 0}, std::pair{1, 1}}) {
        ShellHarness h({}, true);
        h.settings->set("permissionIntroductionStep", SettingsValue(std::int64_t(stored)));
        h.onboardingWindows.show(false);
        EXPECT_EQ(h.onboardingWindows.openedStep(), expected) << stored;
        QWidget* first = h.onboardingWindows.window();
        // Registered by its window, as the coordinator's window events name it, so it rises above
        // the panel and its close ends the registration.
        EXPECT_TRUE(h.dialogs.owns(QtDialogWindows::windowOf(first)));
        h.onboardingWindows.show(false);
        EXPECT_EQ(h.onboardingWindows.window(), first) << "the same window comes forward";
        EXPECT_EQ(h.onboardingWindows.openedStep(), expected);
        h.onboardingWindows.show(true);
        h.turn();
        EXPECT_EQ(h.onboardingWindows.openedStep(), 0) << "started over";
        EXPECT_NE(h.onboardingWindows.window(), first);
        EXPECT_EQ(onboardingWindows(), 1);
        h.onboardingWindows.window()->close();
        h.turn();
        EXPECT_FALSE(h.dialogs.isPresented()) << "closing ends the registration";
    }
}

TEST(OnboardingWindow, AnIncompleteIntroductionGivesOneWindowWhicheverPathBuildsTheStatusItem) {
    LogCapture log;
    ShellHarness h({}, false);
    h.turn();
    h.turn(std::chrono::milliseconds(100));
    h.turn(std::chrono::seconds(1));
    EXPECT_EQ(onboardingWindows(), 1);
    EXPECT_EQ(log.count("Onboarding window shown"), 1u);
    // A reopen while it is incomplete fronts the onboarding, not the panel.
    h.statusBar->reopenApplication();
    EXPECT_FALSE(h.statusBar->isPanelVisible());
    EXPECT_EQ(onboardingWindows(), 1);
}

TEST(SettingsWindow, RequestsCountUpAndStartAgainAfterClosing) {
    ShellHarness h;
    h.settingsWindows.show(true);
    h.settingsWindows.show(true);
    EXPECT_EQ(h.navigation.browserTabsRequest(), 2);
    h.settingsWindows.show(false, BrowserKind::chrome);
    EXPECT_EQ(h.navigation.browserGuide(), BrowserKind::chrome);
    h.settingsWindows.window()->close();
    h.turn();
    EXPECT_EQ(h.settingsWindows.window(), nullptr);
    EXPECT_EQ(h.navigation.browserTabsRequest(), 0);
    h.settingsWindows.show(true);
    EXPECT_EQ(h.navigation.browserTabsRequest(), 1);
    EXPECT_EQ(h.navigation.browserGuide(), std::nullopt);
}

TEST(WindowBreadcrumbs, EveryShowOfAWindowAndEveryCloseOfAnOpenOneIsNoted) {
    ShellHarness h;
    h.turn();
    h.settingsWindows.show();
    h.settingsWindows.show();  // brought forward: shown again
    h.settingsWindows.window()->close();
    h.turn();
    h.onboardingWindows.show(false);
    h.onboardingWindows.show(false);
    h.onboardingWindows.show(true);  // the open one closes, a new one opens
    h.onboardingWindows.window()->close();
    h.turn();
    clickStatusButton(h);
    clickStatusButton(h);
    h.statusBar->closePanel();  // already closed
    EXPECT_EQ(h.breadcrumbs, (std::vector<std::string>{"settings.show", "settings.show", "settings.close",
                                                       "onboarding.show", "onboarding.show", "onboarding.show",
                                                       "onboarding.close", "onboarding.close", "quickPanel.show",
                                                       "quickPanel.close"}));
}

TEST(SettingsWindow, AMinimisedSettingsWindowReturnsWhenThePanelOpens) {
    ShellHarness h;
    h.turn();
    h.settingsWindows.show();
    h.turn();
    h.settingsWindows.window()->showMinimized();
    h.turn();
    ASSERT_TRUE(h.settingsWindows.window()->isMinimized());
    clickStatusButton(h);
    EXPECT_TRUE(h.statusBar->isPanelVisible());
    EXPECT_FALSE(h.settingsWindows.window()->isMinimized());
}

TEST(LaunchSwitches, DemoOpenMenuOpensThePanelAfter800MillisecondsAndShowSettingsTheWindow) {
    {
        LaunchOptions launch;
        launch.demoOpenMenu = true;
        ShellHarness h(launch, false);
        h.turn();
        h.turn(std::chrono::milliseconds(700));
        EXPECT_FALSE(h.statusBar->isPanelVisible());
        h.turn(std::chrono::milliseconds(100));
        EXPECT_TRUE(h.statusBar->isPanelVisible());
        EXPECT_EQ(onboardingWindows(), 0) << "the first-window logic is skipped";
    }
    {
        LaunchOptions launch;
        launch.showSettings = true;
        ShellHarness h(launch, false);
        h.turn();
        EXPECT_NE(h.settingsWindows.window(), nullptr);
        EXPECT_EQ(onboardingWindows(), 0);
    }
}

TEST(LaunchSwitches, AHiddenIconOpensThePanelOnlyForALaunchByHand) {
    for (bool atLogin : {false, true}) {
        LaunchOptions launch;
        launch.launchedAtLogin = atLogin;
        std::shared_ptr<SettingsStore> settings;
        ShellHarness h(launch, true);
        h.visibility.setHidden(true);
        h.turn();
        h.turn();
        EXPECT_EQ(h.statusBar->isPanelVisible(), !atLogin);
    }
}

QWidget* openQuitAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "quitConfirmation" && window->isVisible()) return window;
    return nullptr;
}

TEST(QuitHooks, TheStatusBarDecidesWhatAQuitDoesToTheAudio) {
    ShellHarness h;
    h.audio.state.supportsSoftwareVolume = true;
    h.audio.state.volume = 0;
    std::vector<bool> replies;
    h.quit.replyToTermination = [&](bool t) { replies.push_back(t); };
    ASSERT_EQ(h.quit.shouldTerminate(false), QuitConfirmationController::Reply::later) << "master at 0 asks";
    QWidget* alert = openQuitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(h.dialogs.owns(QtDialogWindows::windowOf(alert)));
    QTest::keyClick(alert, Qt::Key_Escape);
    h.turn();
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_EQ(h.audio.stops, 0);
    h.audio.state.isControlEnabled = false;
    EXPECT_EQ(h.quit.shouldTerminate(false), QuitConfirmationController::Reply::now);
    EXPECT_EQ(h.audio.stops, 1);
}

// How each way out of the alert answers the quit, what it records and whether the audio stopped.
TEST(QuitHooks, TheAlertsKeysButtonsAndALogoutDecideTheQuit) {
    const auto proceedButton = [](QWidget* alert) {
        for (auto* button : alert->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("继续退出")) return button;
        return static_cast<QAbstractButton*>(nullptr);
    };
    struct Row {
        const char* name;
        std::function<void(ShellHarness& h, QWidget* alert)> act;
        std::optional<bool> reply;  // none: still open
        AnalyticsControl recorded;
        int stops = 0;
    };
    const Row rows[] = {
        {"escape", [](ShellHarness&, QWidget* a) { QTest::keyClick(a, Qt::Key_Escape); }, false,
         AnalyticsControl::quitMutedCancel},
        {"escape on the focused button",
         [](ShellHarness&, QWidget* a) { QTest::keyClick(a->focusWidget() ? a->focusWidget() : a, Qt::Key_Escape); },
         false, AnalyticsControl::quitMutedCancel},
        {"return", [](ShellHarness&, QWidget* a) { QTest::keyClick(a, Qt::Key_Return); }, false,
         AnalyticsControl::quitMutedCancel},
        {"continue", [&](ShellHarness&, QWidget* a) { proceedButton(a)->click(); }, true,
         AnalyticsControl::quitMutedConfirm, 1},
        {"the development build's quit control", [](ShellHarness&, QWidget*) { EXPECT_TRUE(QuitConfirmationAlert::proceedIfOpen()); },
         true, AnalyticsControl::quitMutedConfirm, 1},
        {"control escape", [](ShellHarness&, QWidget* a) { QTest::keyClick(a, Qt::Key_Escape, Qt::ControlModifier); },
         std::nullopt, AnalyticsControl::quitMutedCancel},
        {"logout", [](ShellHarness& h, QWidget*) { h.quit.noteSystemTermination(); }, true,
         AnalyticsControl::quitMutedCancel, 1},
    };
    for (const Row& row : rows) {
        ScopedRecordingAnalytics analytics;
        ShellHarness h;
        h.audio.state.supportsSoftwareVolume = true;
        h.audio.state.isMuted = true;
        std::vector<bool> replies;
        h.quit.replyToTermination = [&](bool t) { replies.push_back(t); };
        ASSERT_EQ(h.quit.shouldTerminate(false), QuitConfirmationController::Reply::later) << row.name;
        QWidget* alert = openQuitAlert();
        ASSERT_NE(alert, nullptr) << row.name;
        ASSERT_NE(proceedButton(alert), nullptr);
        EXPECT_TRUE(proceedButton(alert)->shortcut().isEmpty()) << "the continue button has no key";
        row.act(h, alert);
        h.turn();
        if (!row.reply) {
            EXPECT_TRUE(replies.empty()) << row.name;
            EXPECT_NE(openQuitAlert(), nullptr) << row.name << ": the alert's own handling decides";
            EXPECT_EQ(h.quit.shouldTerminate(false), QuitConfirmationController::Reply::cancel) << "a second quit";
            QTest::keyClick(openQuitAlert(), Qt::Key_Escape);
            h.turn();
            EXPECT_EQ(replies, std::vector<bool>{false});
            continue;
        }
        EXPECT_EQ(openQuitAlert(), nullptr) << row.name;
        EXPECT_EQ(replies, std::vector<bool>{*row.reply}) << row.name;
        EXPECT_EQ(analytics->interactions(), std::vector<AnalyticsControl>{row.recorded}) << row.name;
        EXPECT_EQ(h.audio.stops, row.stops) << row.name;
    }
}

// --- Renders

TEST(ShellRenders, QuitConfirmation) {
    QSize size;
    {
        std::unique_ptr<ProductAlertWindow> probe(QuitConfirmationAlert::make());
        size = probe->size();
    }
    test::renderBothSchemes("quit-confirmation", size, [] {
        ProductAlertWindow* alert = QuitConfirmationAlert::make();
        alert->setAttribute(Qt::WA_DeleteOnClose, false);
        return alert;
    });
}

// The symbol window where no tray host runs (the status panel is drawn around the real quick panel
// with the panel's renders).
TEST(ShellRenders, FallbackWindow) {
    // The fallback window owns its window, so it is drawn here rather than handed over.
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        FallbackStatusWindow item;
        item.setSymbol("speaker.wave.2.fill");
        forceColorScheme(&item.window(), scheme);
        item.window().show();
        QApplication::processEvents();
        constexpr int size = FallbackStatusWindow::buttonSize;
        QImage image(QSize(size, size) * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(4);
        image.fill(scheme == ColorScheme::dark ? QColor(20, 20, 24) : QColor(210, 214, 220));
        item.window().render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto path = test::renderFile("shell-fallback-window", scheme);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
    }
}

}  // namespace
}  // namespace tessaly
