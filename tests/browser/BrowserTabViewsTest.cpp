// The browser tab rows, the extension menu and their place in the quick panel's application list;
// and the renders "browser-tabs-*" and "browser-menu-*".

#include "BrowserTabFixtures.h"

#include "browser/BrowserLocalBridge.h"
#include "browser/ChromiumLocalExtension.h"
#include "browser/views/BrowserExtensionMenu.h"
#include "browser/views/BrowserTabViews.h"
#include "browser/views/BrowserTabVolumeView.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/Identity.h"
#include "panel/BrowserTabSource.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelNameHelp.h"
#include "telemetry/core/AppAnalytics.h"

#include "support/RenderSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Row = BrowserTabVolumeValues::Row;

BrowserTabEntry entry(BrowserKind browser, std::string session, std::int64_t id, std::string title, double volume,
                      bool muted = false) {
    BrowserAudioTab audio = tab(id, volume, muted);
    audio.title = std::move(title);
    return {browser, std::move(session), audio};
}

// A tab controller the test drives: its entries and failures, and every command it is given.
class ScriptedTabs final : public BrowserTabSource {
    Q_OBJECT
public:
    // Handed out by entries() as it stands. Changing it tells the view nothing until publish()
    // emits changed(), which lets a test alter several tabs and announce them as one update.
    std::vector<Entry> listed;
    std::string failureID;
    std::optional<std::string> failure;
    std::vector<std::string> calls;
    // Runs after the command has been added to calls, so calls.back() is the command just given.
    std::function<void()> onCall;

    void publish() { Q_EMIT changed(); }
    // Lengthening the id on each call marks a new failure even when the text is the same as
    // before. A view that compared messages alone would miss the second of two equal failures.
    void fail(const std::string& message) {
        failure = message;
        failureID = failureID + "x";
        publish();
    }

    bool presentationOnly() const override { return false; }
    std::set<BrowserKind> runningBrowsers() const override { return {}; }
    std::set<BrowserKind> listedBrowsers() const override { return {}; }
    std::optional<bool> safariExtensionEnabled() const override { return std::nullopt; }
    std::vector<Entry> entries() const override { return listed; }
    std::set<BrowserKind> connectedBrowsers() const override { return {}; }
    std::set<BrowserKind> previouslyConnected() const override { return {}; }
    std::optional<std::string> errorMessage() const override { return failure; }
    std::string errorID() const override { return failureID; }
    void refresh() override {}
    void readSafariExtensionEnabled(std::function<void(std::optional<bool>)> done) override { done(std::nullopt); }
    void setSafariExtensionEnabled(std::optional<bool>) override {}
    void openExtensionSettings() override {}
    // Writes the command down as text: volume 0.3 without a mute becomes "0.3 unmuted" after the
    // entry's id. An absent volume reads as -1, and an absent mute reads the same as false, so the
    // record can't tell those two apart. The listed tab stays as it was.
    bool set(const Entry& entry, std::optional<double> volume, std::optional<bool> muted, bool preserve) override {
        calls.push_back("set " + entry.id() + " " + QString::number(volume.value_or(-1)).toStdString() +
                        (muted.value_or(false) ? " muted" : " unmuted") + (preserve ? " preserve" : ""));
        if (onCall) onCall();
        return true;
    }
    void toggleMute(const Entry& entry) override {
        calls.push_back("toggleMute " + entry.id());
        if (onCall) onCall();
    }
};

// The views over scripted tabs, with what they hand their host.
struct ViewHarness {
    // The views' callbacks capture this harness, and the views work on its tabs and scheduler, so
    // it has to outlive them. The tests declare it before their views, which destroys it after
    // them.
    ManualScheduler scheduler;
    ScriptedTabs tabs;
    ScopedRecordingAnalytics analytics;
    std::vector<std::string> events;  // host callbacks, commands and records in order
    std::vector<std::optional<std::string>> feedback;

    ViewHarness() {
        // The expected texts are in the source language, so the language is pinned rather than
        // taken from the machine.
        L10n::pinLanguageForTesting(L10n::sourceLanguage);
        // Commands join the host callbacks in events, which makes their order relative to
        // volumeChanged checkable. A test may replace this hook, and its commands then go where
        // the new hook puts them.
        tabs.onCall = [this] { events.push_back(tabs.calls.back()); };
    }

    std::unique_ptr<BrowserTabVolumeView> view(BrowserKind browser, BrowserLocalBridge* bridge = nullptr) {
        BrowserTabListArguments arguments{tabs, browser, scheduler};
        arguments.topSpacing = 2;
        arguments.editingChanged = [this](bool editing) { events.push_back(editing ? "editing" : "edited"); };
        arguments.volumeChanged = [this] { events.push_back("volumeChanged"); };
        arguments.feedback = [this](const std::optional<std::string>& message) { feedback.push_back(message); };
        auto made = std::make_unique<BrowserTabVolumeView>(std::move(arguments), bridge);
        made->resize(356, made->heightForWidth(356));
        return made;
    }
    std::vector<AnalyticsControl> recorded() { return analytics.recorder().interactions(); }
};

// --- Values

TEST(BrowserTabValues, RowsShowTheirTabsState) {
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
    // Muted at 0.6 and unmuted at 0 expect the same row: 0%, a crossed speaker and a button that
    // offers to unmute. The stored 0.6 isn't shown while the tab is muted. At 0.125 the percentage
    // is 12.5, rounded up to 13 in both the number and the text, while the value beside it keeps
    // 0.125.
    const struct {
        const char* name;
        double volume;
        bool muted;
        Row expected;
    } rows[] = {
        {"muted at 0.6", 0.6, true,
         {"Lecture", true, false, 0, 0, "0%", true, "speaker.slash.fill", "Chrome · Lecture · 取消静音", "Chrome · Lecture · 应用音量",
          "Chrome · Lecture"}},
        {"unmuted at 0", 0, false,
         {"Lecture", true, false, 0, 0, "0%", true, "speaker.slash.fill", "Chrome · Lecture · 取消静音", "Chrome · Lecture · 应用音量",
          "Chrome · Lecture"}},
        {"at 0.125", 0.125, false,
         {"Lecture", false, true, 0.125, 13, "13%", false, std::nullopt, "Chrome · Lecture · 静音", "Chrome · Lecture · 应用音量",
          "Chrome · Lecture"}},
        {"at 0.5", 0.5, false,
         {"Lecture", false, true, 0.5, 50, "50%", false, std::nullopt, "Chrome · Lecture · 静音", "Chrome · Lecture · 应用音量",
          "Chrome · Lecture"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BrowserTabVolumeValues::row(entry(BrowserKind::chrome, sessionS, 1, "Lecture", row.volume, row.muted)),
                  row.expected)
            << row.name;
    }
}

// A page decides its title: whatever it holds, the row shows one line of plain text.
TEST(BrowserTabValues, TitlesStayOnOneLine) {
    // Breaks are replaced one for one, neither merged nor trimmed: a tab gives one space, "\r\n"
    // gives two, and a leading U+0085 leaves a leading space.
    const struct {
        const char* title;
        const char* shown;
    } rows[] = {
        {"Two\nlines", "Two lines"},
        {"Tab\tand\r\nreturn", "Tab and  return"},
        {"Separator\u2028here\u2029too", "Separator here too"},
        {"\u0085next line", " next line"},
        {"<b>not bold</b> & 音乐", "<b>not bold</b> & 音乐"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BrowserTabVolumeValues::shownTitle(row.title), row.shown) << row.title;
        const Row values = BrowserTabVolumeValues::row(entry(BrowserKind::brave, sessionS, 1, row.title, 0.5));
        EXPECT_EQ(values.helpText, std::string("Brave · ") + row.shown);
    }
}

TEST(BrowserTabValues, ElbowsReachTheCentresOfAudibleRows) {
    const std::vector<BrowserTabEntry> entries{entry(BrowserKind::edge, sessionS, 1, "a", 0.5),
                                               entry(BrowserKind::edge, sessionS, 2, "b", 0.5, true),
                                               entry(BrowserKind::edge, sessionS, 3, "c", 0.7)};
    const QPainterPath path = BrowserTabVolumeValues::elbows(entries, 30, 4);
    // Two sub-paths (the muted row has none), each: move, line, the quadratic turn (as Qt keeps it:
    // a cubic curve of three elements ending at its end point), line.
    ASSERT_EQ(path.elementCount(), 12);
    const auto at = [&](int i) { return QPointF(path.elementAt(i).x, path.elementAt(i).y); };
    // Rows of 30 with gaps of 4 lie 34 apart, and the first centre is at 15. An elbow starts half
    // of 34 above its row's centre: 15 - 17 = -2, the middle of a gap.
    EXPECT_EQ(at(0), QPointF(-13, -2));
    EXPECT_EQ(at(5), QPointF(-4, 15));
    // The third row (index 2): centre 15 + 34 × 2.
    EXPECT_TRUE(path.elementAt(6).isMoveTo());
    EXPECT_EQ(at(6), QPointF(-13, 66));
    // The vertical line stops 7 short of the centre, 83 - 7 = 76, and the turn comes out 7 to the
    // right, -13 + 7 = -6. That leaves a last straight piece of 2, up to x = -4.
    EXPECT_EQ(at(7), QPointF(-13, 76));
    EXPECT_TRUE(path.elementAt(8).isCurveTo());
    EXPECT_EQ(at(10), QPointF(-6, 83));
    EXPECT_EQ(at(11), QPointF(-4, 83));
    // The turn bends about (−13, 83): its control points lie on the lines through it.
    EXPECT_EQ(path.elementAt(8).x, -13);
    EXPECT_EQ(path.elementAt(9).y, 83);
    EXPECT_TRUE(BrowserTabVolumeValues::elbows({entries[1]}, 30, 4).isEmpty());

    // The width is 1 / scale, capped at 1: scale 2 gives 0.5, while scale 0.5 would give 2 and is
    // held to 1. NaN falls back to 1 as well.
    const struct {
        double scale;
        double width;
    } widths[] = {{2, 0.5}, {1, 1}, {0.5, 1}, {3, 1.0 / 3}, {std::nan(""), 1}};
    for (const auto& w : widths) EXPECT_DOUBLE_EQ(BrowserTabVolumeValues::elbowWidth(w.scale), w.width) << w.scale;
    EXPECT_EQ(BrowserTabVolumeValues::elbowOpacity(true), 0.6);
    EXPECT_EQ(BrowserTabVolumeValues::elbowOpacity(false), 0.4);
}

// --- Tab rows

TEST(BrowserTabVolumeView, ListsOnlyItsBrowserInTheControllersOrder) {
    ViewHarness h;
    // The Chrome tabs come from two sessions and have the ids 1, 7 and 3, with an Edge tab among
    // them. Filtering must keep this order; sorting by id would put "Three" before "Other
    // session".
    h.tabs.listed = {entry(BrowserKind::chrome, sessionS, 1, "One", 0.5), entry(BrowserKind::edge, sessionS, 2, "Edge tab", 0.5),
                     entry(BrowserKind::chrome, sessionT, 7, "Other session", 0.3),
                     entry(BrowserKind::chrome, sessionS, 3, "Three", 0.2)};
    auto view = h.view(BrowserKind::chrome);
    std::vector<std::string> titles;
    for (auto* row : view->rows()) titles.push_back(row->entry().tab.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"One", "Other session", "Three"}));
    // Top spacing 2, three rows of 30, two gaps of 4 and 4 more at the end make 104.
    EXPECT_EQ(view->heightForWidth(356), 2 + 3 * 30 + 2 * 4 + 4);

    h.tabs.listed.clear();
    h.tabs.publish();
    EXPECT_EQ(view->tabCount(), 0);
    EXPECT_EQ(view->heightForWidth(356), 0) << "no tabs, nothing drawn";
}

TEST(BrowserTabVolumeView, RowsAreKeyedAndKeptWhileTheirSliderIsHeld) {
    ViewHarness h;
    h.tabs.listed = {entry(BrowserKind::chrome, sessionS, 1, "One", 0.5)};
    auto view = h.view(BrowserKind::chrome);
    view->show();
    BrowserTabRow* first = view->rows().at(0);
    // The tab keeps its identity and changes its volume, so the view has to find the existing row
    // and update it. Replacing the widget would lose a drag in progress.
    h.tabs.listed[0].tab.volume = 0.25;
    h.tabs.listed.push_back(entry(BrowserKind::chrome, sessionS, 2, "Two", 0.5));
    h.tabs.publish();
    ASSERT_EQ(view->rows().size(), 2u);
    EXPECT_EQ(view->rows().at(0), first) << "updated in place";
    EXPECT_EQ(first->percentage()->text(), "25%");

    // Held: a tab that arrives waits for the release, the held row keeps its slider.
    PanelVolumeSlider* held = first->slider();
    QTest::mousePress(held, Qt::LeftButton, {}, QPoint(held->width() / 2, held->height() / 2));
    ASSERT_TRUE(held->isSliderDown());
    // Goes in at the front, so the view can't pass by appending: after the release the held row
    // has to move from position 0 to 1 as the same widget.
    h.tabs.listed.insert(h.tabs.listed.begin(), entry(BrowserKind::chrome, sessionS, 3, "Three", 0.5));
    h.tabs.publish();
    EXPECT_EQ(view->rows().size(), 2u);
    EXPECT_EQ(view->rows().at(0)->slider(), held);
    // The release alone must let the postponed update in; no further publish() follows.
    QTest::mouseRelease(held, Qt::LeftButton, {}, QPoint(held->width() / 2, held->height() / 2));
    ASSERT_EQ(view->rows().size(), 3u);
    EXPECT_EQ(view->rows().at(1), first);
    // "editing" comes before any value the press may cause, so the host knows of the drag before
    // the first command.
    EXPECT_EQ(h.events.front(), "editing");
}

TEST(BrowserTabVolumeView, SliderValuesCommandTheTabAfterVolumeChanged) {
    ViewHarness h;
    h.tabs.listed = {entry(BrowserKind::chrome, sessionS, 4, "Radio", 0.5)};
    auto view = h.view(BrowserKind::chrome);
    BrowserTabRow* row = view->rows().at(0);
    // Emitting the signal gives exact values, which a mouse position in pixels couldn't promise.
    // Zero is sent as a mute as well as a volume, and the host hears volumeChanged ahead of each
    // command.
    for (double value : {0.3, 0.2, 0.0}) Q_EMIT row->slider()->valueEdited(value);
    const std::string id = h.tabs.listed[0].id();
    EXPECT_EQ(h.events, (std::vector<std::string>{"volumeChanged", "set " + id + " 0.3 unmuted", "volumeChanged",
                                                  "set " + id + " 0.2 unmuted", "volumeChanged",
                                                  "set " + id + " 0 muted"}));
    EXPECT_FALSE(h.recorded().empty());
    EXPECT_EQ(h.recorded().back(), AnalyticsControl::browserTabVolume);
}

TEST(BrowserTabVolumeView, TitleButtonRecordsThenTogglesAndCoversTheGutter) {
    ViewHarness h;
    h.tabs.listed = {entry(BrowserKind::safari, sessionS, 1, "Lecture", 0.5)};
    auto view = h.view(BrowserKind::safari);
    view->show();
    QAbstractButton* title = view->rows().at(0)->titleButton();
    EXPECT_EQ(title->geometry().left(), 0) << "the gutter is the button's too";
    EXPECT_EQ(title->width(), 24 + 82);
    // Replaces the harness's hook to put the number of records so far in front of the command. "1
    // recorded" then proves that the click was recorded before the toggle went out; the other
    // order would read "0 recorded".
    h.tabs.onCall = [&] { h.events.push_back(std::to_string(h.recorded().size()) + " recorded, " + h.tabs.calls.back()); };
    // x = 5 lies in the gutter, the first 24 of the button's 106, left of the title itself.
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(5, title->height() / 2));
    EXPECT_EQ(h.recorded(), std::vector<AnalyticsControl>{AnalyticsControl::browserTabMute});
    EXPECT_EQ(h.events, std::vector<std::string>{"1 recorded, toggleMute " + h.tabs.listed[0].id()});
    EXPECT_EQ(title->accessibleName(), "Safari · Lecture · 静音");

    // Muted: the title turns secondary and the speaker is crossed out.
    const QColor primary = view->rows()[0]->title()->palette().color(QPalette::WindowText);
    // ScriptedTabs changes nothing on a toggle, so the test plays the controller's reply here.
    h.tabs.listed[0].tab.muted = true;
    h.tabs.publish();
    EXPECT_NE(view->rows()[0]->title()->palette().color(QPalette::WindowText), primary);
    EXPECT_EQ(title->accessibleName(), "Safari · Lecture · 取消静音");
}

TEST(BrowserTabVolumeView, WithControlsOffNeitherTitleNorSliderReacts) {
    ViewHarness h;
    h.tabs.listed = {entry(BrowserKind::chrome, sessionS, 1, "Lecture", 0.5)};
    auto view = h.view(BrowserKind::chrome);
    view->show();
    view->setControlsEnabled(false);
    BrowserTabRow* row = view->rows().at(0);
    QTest::mouseClick(row->titleButton(), Qt::LeftButton, {}, QPoint(40, 10));
    // Two pixels from the right end, a press on a working slider would move it far from 0.5, so
    // the unchanged value below means the press was ignored.
    QTest::mousePress(row->slider(), Qt::LeftButton, {}, QPoint(row->slider()->width() - 2, 10));
    QTest::mouseRelease(row->slider(), Qt::LeftButton, {}, QPoint(row->slider()->width() - 2, 10));
    EXPECT_TRUE(h.tabs.calls.empty());
    EXPECT_EQ(row->slider()->shownValue(), 0.5);
    // A tab that arrives while controls are off comes disabled too.
    h.tabs.listed.push_back(entry(BrowserKind::chrome, sessionS, 2, "Next", 0.5));
    h.tabs.publish();
    EXPECT_FALSE(view->rows().at(1)->isEnabled());
}

TEST(BrowserTabVolumeView, PassesOnFailuresThatComeAfterItWasBuilt) {
    ViewHarness h;
    // A failure that exists before the view does. Neither building the view nor a later changed()
    // with the same id may pass it on.
    h.tabs.failureID = "old";
    h.tabs.failure = "旧的失败";
    ScopedXdgHome home;
    SettingsStore settings;
    RecordingAppAnalytics usage;
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which this socket then holds, so a bridge told to
    // use it can't listen.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const auto bridgeOn = [&](quint16 port) {
        return std::make_unique<BrowserLocalBridge>(BrowserLocalBridge::Dependencies{
            h.scheduler, settings, [&]() -> AppAnalytics& { return usage; }, std::string(identity::developmentBundleID),
            [&] { return home.root(); }, ChromiumLocalExtension::readyRevision, tcpPeerOwner, port});
    };
    // A bridge error present when the view is built is not passed on.
    auto blocked = bridgeOn(holder.serverPort());
    blocked->resume();
    ASSERT_TRUE(blocked->errorMessage());
    auto early = h.view(BrowserKind::chrome, blocked.get());
    h.tabs.publish();
    EXPECT_TRUE(h.feedback.empty());

    auto bridge = bridgeOn(holder.serverPort());
    auto view = h.view(BrowserKind::chrome, bridge.get());
    // The early view writes to the same feedback list. Left alive, it would add its own copy of
    // each tab failure below and upset the counts.
    early.reset();
    bridge->resume();  // the port is held: the error turns present
    ASSERT_EQ(h.feedback.size(), 1u);
    EXPECT_EQ(h.feedback[0], BrowserLocalBridge::listenFailureText(holder.serverPort(), ::getuid()));
    holder.close();
    bridge->resume();  // the listener opens: the error goes, nothing to show
    ASSERT_FALSE(bridge->errorMessage());
    // Still one: a cleared error isn't passed on as an empty message.
    EXPECT_EQ(h.feedback.size(), 1u);

    h.feedback.clear();
    h.tabs.fail("浏览器连接不可用，请重试。");
    h.tabs.fail("浏览器连接不可用，请重试。");
    h.tabs.publish();  // a change without a new failure
    // Two entries: equal texts under new ids both count, and the publish() with an unchanged id
    // adds none.
    EXPECT_EQ(h.feedback, (std::vector<std::optional<std::string>>(2, "浏览器连接不可用，请重试。")));
}

// --- Name help on a tab title

TEST(BrowserTabVolumeView, ACutTitleShowsTheBrowserAndTheWholeTitleAfterTheDelay) {
    ViewHarness h;
    const std::string title = "A very long lecture title that cannot fit in eighty-two points";
    h.tabs.listed = {entry(BrowserKind::chrome, sessionS, 1, title, 0.5)};
    auto view = h.view(BrowserKind::chrome);
    view->show();
    QApplication::processEvents();
    BrowserTabRow* row = view->rows().at(0);
    EXPECT_TRUE(row->nameHelp()->isTruncated());
    // Sent straight to the title, so the test doesn't depend on where the pointer is. The manual
    // scheduler then jumps over the delay without real waiting.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(row->title(), &enter);
    h.scheduler.advance(300ms);
    ASSERT_TRUE(row->nameHelp()->help().panel());
    EXPECT_EQ(row->nameHelp()->help().panel()->text().toStdString(), "Chrome · " + title);
}

// --- Extension menu

TEST(BrowserExtensionMenu, OneItemThatOpensTheTabSettings) {
    ScopedRecordingAnalytics analytics;
    L10n::pinLanguageForTesting(L10n::sourceLanguage);
    ScriptedTabs tabs;
    for (BrowserKind browser : BrowserKind::allCases) {
        std::vector<std::string> events;
        BrowserExtensionMenuArguments arguments{tabs, browser};
        // The text holds the number of records at the moment of opening, so "1 then open" means
        // the analytics record came first.
        arguments.openTabSettings = [&] { events.push_back(std::to_string(analytics->interactions().size()) + " then open"); };
        QWidget window;
        // The window owns the menu as its child and deletes it at the end of the pass. The
        // callback refers to events, which is declared earlier and so outlives both.
        auto* menu = new BrowserExtensionMenu(std::move(arguments), &window);
        window.show();
        SCOPED_TRACE(std::string(browser.rawValue()));
        EXPECT_EQ(menu->size(), QSize(24, 34));
        BrowserExtensionMenuAnchor* anchor = menu->anchor();
        EXPECT_FALSE(anchor->isBordered());
        EXPECT_EQ(anchor->accessibleName().toStdString(), std::string(browser.shortName()) + " · 更多");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(anchor);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::ButtonMenu);

        QMenu* opened = nullptr;
        // Connected before the click, since the menu is handed over during it. click() must also
        // return with the menu still open: a blocking call would hold up the lines below.
        QObject::connect(anchor, &ApplicationMenuButton::menuOpened, [&](QMenu* m) { opened = m; });
        anchor->click();
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->actions().size(), 1);
        EXPECT_EQ(opened->actions()[0]->text(), "标签页扩展");
        EXPECT_FALSE(opened->actions()[0]->icon().isNull()) << "puzzlepiece.extension";
        // Drops whatever opening the menu recorded, so the count below starts from zero.
        analytics->clear();
        opened->actions()[0]->trigger();
        EXPECT_EQ(analytics->interactions(), std::vector<AnalyticsControl>{AnalyticsControl::browserTabSettingsNavigation});
        EXPECT_EQ(events, std::vector<std::string>{"1 then open"});
        opened->close();
    }
}

}  // namespace
}  // namespace tessaly

#include "BrowserTabViewsTest.moc"
