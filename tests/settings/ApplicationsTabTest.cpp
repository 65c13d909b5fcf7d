// The Applications tab over a fake controller: the filtered list and its search, the count
// handler, the rows' buttons, the picker width, the first-volume set operation, the scroll
// request, the hiding pickers; and its renders.

#include "SettingsTabsFakes.h"

#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/settings/SettingsStore.h"
#include "panel/demo/DevelopmentAudioDemo.h"
#include "platform/desktop/UrlOpener.h"
#include "settings/applications/ApplicationsSettingsPage.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSliderRow.h"
#include "telemetry/core/AppAnalytics.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace tessaly {
namespace {

using namespace test;
namespace Rules = ApplicationsSettingsRules;

// Checks the Applications settings page at two levels. The ApplicationsRules tests call the rules
// with plain values; the ApplicationsPage tests build the real widget over a fake controller and
// compare what it shows with the calls it makes. A page test fills the fake first, then constructs
// the page, and passes on later changes with audio.announce(). The page writes back to the
// fixture's search and scrollRequest, and its deferred scrolling waits for scheduler.runDue().
const SettingsKit& kit = tabsKit();

// The names are "App 0", "App 1" and so on. The tests rely on two things here: each name contains
// a space, and neither names nor ids contain "zz".
std::vector<KnownAudioApplication> applications(int count) {
    std::vector<KnownAudioApplication> list;
    for (int i = 0; i < count; ++i) list.push_back(known("org.example.app" + std::to_string(i), "App " + std::to_string(i)));
    return list;
}

std::vector<std::string> ids(const std::vector<KnownAudioApplication>& list) {
    std::vector<std::string> result;
    for (const auto& application : list) result.push_back(application.bundleID);
    return result;
}

TEST(ApplicationsRules, TheListIsSearchedOnlyAboveTenApplicationsOrInDemonstration) {
    // With 10 entries "zz" is ignored and all 10 come back; with 11 it is applied and none is
    // left. In demonstration even 2 entries are filtered.
    EXPECT_EQ(Rules::managedApplications(applications(10), "zz", false).size(), 10u);
    EXPECT_FALSE(Rules::showsSearchField(10, false));
    EXPECT_TRUE(Rules::showsSearchField(11, false));
    EXPECT_TRUE(Rules::showsSearchField(0, true));
    EXPECT_TRUE(Rules::managedApplications(applications(11), "zz", false).empty());
    EXPECT_TRUE(Rules::managedApplications(applications(2), "zz", true).empty());

    auto list = applications(9);
    // Nine plus three makes 12, enough for the search to apply. The first addition can match "SAF"
    // only through its bundle id and the second only through its name, so finding both shows that
    // either field counts and that case does not.
    list.insert(list.begin() + 3, known("org.example.safe", "Notes"));
    list.push_back(known("com.apple.Music", "Safari"));
    list.push_back(known("org.other", "Has Space"));
    struct Case {
        std::string search;
        std::vector<std::string> shown;
    };
    // A single space is searched for as it stands, not trimmed away: the nine "App N" names and
    // "Has Space" contain one, the other two names do not. Results keep the order of the list.
    for (const Case& c : {Case{"SAF", {"org.example.safe", "com.apple.Music"}}, Case{"", ids(list)},
                          Case{" ", {"org.example.app0", "org.example.app1", "org.example.app2", "org.example.app3",
                                     "org.example.app4", "org.example.app5", "org.example.app6", "org.example.app7",
                                     "org.example.app8", "org.other"}},
                          Case{"space", {"org.other"}}}) {
        EXPECT_EQ(ids(Rules::managedApplications(list, c.search, false)), c.shown) << '"' << c.search << '"';
    }
}

TEST(ApplicationsRules, TheCountHandlerAndTheEmptyLines) {
    // Same threshold as the search field itself: once the field goes, its text must go too, or it
    // would filter again unseen as soon as the count rose above ten.
    EXPECT_TRUE(Rules::clearsSearch(10, false));
    EXPECT_FALSE(Rules::clearsSearch(11, false));
    EXPECT_FALSE(Rules::clearsSearch(3, true));
    // An empty list has two causes, each with its own line: nothing has played audio yet, or
    // nothing matches the search.
    EXPECT_EQ(Rules::emptyListText(""), "播放过音频的应用会显示在这里");
    EXPECT_EQ(Rules::emptyListText("x"), "没有匹配的应用");
}

TEST(ApplicationsRules, RowButtons) {
    const auto music = known("org.example.music", "Music");
    struct Case {
        std::optional<AudioApplication> running;
        bool pinned, hidden, muteAllowed;
        Rules::RowButtons::Button mute, pin, hide;
    };
    const Rules::RowButtons::Button pin{"pin", false, true, "置顶", "Music · 置顶"};
    // The second value stays false for a pinned row, although it is true for a hidden or muted
    // one; only the symbol tells pinned from unpinned.
    const Rules::RowButtons::Button pinned{"pin.fill", false, true, "置顶", "Music · 置顶"};
    const Rules::RowButtons::Button shown{"eye", false, true, "从主页隐藏", "Music · 从主页隐藏"};
    const Rules::RowButtons::Button hidden{"eye.slash.fill", true, true, "取消隐藏", "Music · 取消隐藏"};
    // In turn: not running, so mute is disabled and its tooltip says why while the longer label
    // still names the action; running and muted, so the button offers to unmute; running with
    // muting not allowed, so it is disabled but keeps its usual tooltip.
    for (const Case& c : {
             Case{std::nullopt, false, false, true, {"speaker.wave.2", false, false, "未运行", "Music · 静音"}, pin, shown},
             Case{runningApplication("org.example.music", true), true, true, true,
                  {"speaker.slash.fill", true, true, "取消静音", "Music · 取消静音"}, pinned, hidden},
             Case{runningApplication("org.example.music"), false, false, false,
                  {"speaker.wave.2", false, false, "静音", "Music · 静音"}, pin, shown},
         }) {
        const auto buttons = Rules::rowButtons(music, c.running, c.pinned, c.hidden, c.muteAllowed);
        EXPECT_EQ(buttons.mute, c.mute) << buttons.mute.toolTip.toStdString();
        EXPECT_EQ(buttons.pin, c.pin);
        EXPECT_EQ(buttons.hide, c.hide);
    }
    // Two entries share the id "b" and differ in mute state; the muted answer comes from the
    // earlier one.
    const std::vector running{runningApplication("a"), runningApplication("b", true), runningApplication("b")};
    ASSERT_TRUE(Rules::runningEntry(running, "b"));
    EXPECT_TRUE(Rules::runningEntry(running, "b")->isMuted());
    EXPECT_FALSE(Rules::runningEntry(running, "c"));
}

TEST(ApplicationsRules, PickerWidthLabelsAndFirstVolume) {
    // The width is that of the widest label plus 36: 100 gives 136, and 74 gives 110.
    EXPECT_DOUBLE_EQ(Rules::pickerWidth([](const QString& text) { return text == "永不" ? 100.0 : 20.0; }), 136);
    EXPECT_DOUBLE_EQ(Rules::pickerWidth([](const QString&) { return 74.0; }), 110);
    std::vector<QString> measured;
    // Called for its side effect: the callback records which texts are measured, and in what
    // order. A choice added to a picker has to appear here as well.
    Rules::pickerWidth([&](const QString& text) {
        measured.push_back(text);
        return 0.0;
    });
    EXPECT_EQ(measured, (std::vector<QString>{"立即", "1 分钟", "2 分钟", "3 分钟", "5 分钟", "10 分钟", "20 分钟", "30 分钟",
                                              "1 小时", "永不", "名称", "音量", "自定义", "已退出", "不限"}));

    // Comparisons with NaN are false, so a plain range check can let it through; it has to be
    // shown as 1.0.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Rules::shownFirstVolume(nan), 1.0f);
}

// The page works on the other members, so it is declared last and thereby destroyed first.
struct ApplicationsPage : ::testing::Test {
    FakeApplicationsAudio audio;
    ManualScheduler scheduler;
    std::string search;
    bool scrollRequest = false;
    bool demonstration = false;
    std::unique_ptr<ApplicationsSettingsPage> page;

    // Call it after filling audio, search and scrollRequest, since the page reads them as it is
    // built. The empty ApplicationsDemonstration leaves demonstration mode off.
    void build() {
        page = std::make_unique<ApplicationsSettingsPage>(audio.outputs, audio.list, audio.routes, audio, ApplicationsDemonstration{},
                                                          ApplicationsPageState{search, scrollRequest}, scheduler, kit);
        page->resize(560, 500);
    }
};

TEST_F(ApplicationsPage, TheRowsShowTheListAndTheirButtonsCallTheController) {
    ScopedRecordingAnalytics analytics;
    audio.known = {known("org.example.music", "Music"), known("org.example.player", "Player", false)};
    // Music runs and is muted. Player is known but not running, and hidden, so its mute button is
    // disabled and its eye is struck through.
    audio.running = {runningApplication("org.example.music", true)};
    audio.hidden = {"org.example.player"};
    build();
    ASSERT_EQ(page->rows().size(), 2u);
    EXPECT_EQ(page->emptyLine(), nullptr);
    // The page is never shown in this test, so isVisible() would be false for everything;
    // isVisibleTo asks whether the field would appear along with the page.
    EXPECT_FALSE(page->searchField()->isVisibleTo(page.get()));
    const auto& player = page->rows()[1];
    EXPECT_FALSE(player.mute->isEnabled());
    EXPECT_EQ(player.mute->toolTip(), "未运行");
    EXPECT_EQ(player.hide->symbol(), "eye.slash.fill");

    QTest::mouseClick(page->rows()[0].mute, Qt::LeftButton);
    QTest::mouseClick(player.pin, Qt::LeftButton);
    QTest::mouseClick(player.hide, Qt::LeftButton);
    // The false for Player asks for it to be shown again, because it starts out hidden.
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"mute org.example.music", "pin org.example.player",
                                                     "hide org.example.player false"}));
    EXPECT_EQ(analytics->interactions(),
              (std::vector{AnalyticsControl::settingsApplicationsPaneButton1, AnalyticsControl::settingsApplicationsPaneButton2,
                           AnalyticsControl::settingsApplicationsPaneButton3}));

    // A change of the buttons only keeps the rows; the control switch disables every mute.
    QWidget* musicRow = page->rows()[0].widget;
    audio.controlEnabled = false;
    audio.announce();
    EXPECT_EQ(page->rows()[0].widget, musicRow);
    EXPECT_FALSE(page->rows()[0].mute->isEnabled());
    // Still the unmute text and not "未运行": the application is running, only the permission to mute
    // has gone.
    EXPECT_EQ(page->rows()[0].mute->toolTip(), "取消静音");
}

TEST_F(ApplicationsPage, TheSearchFieldFiltersAboveTenAndACountFallingToTenClearsIt) {
    // Twelve, so that removing two entries one at a time steps from above the threshold to exactly
    // ten.
    audio.known = applications(12);
    audio.known[4].name = "Safari";
    search = "saf";
    build();
    EXPECT_TRUE(page->searchField()->isVisibleTo(page.get()));
    EXPECT_EQ(page->searchField()->text(), "saf");
    ASSERT_EQ(page->rows().size(), 1u);
    EXPECT_EQ(page->rows()[0].bundleID, "org.example.app4");

    // Changing the text has to reach the fixture's search and refilter the rows without an
    // announcement from the controller.
    page->searchField()->lineEdit()->setText("nothing");
    EXPECT_EQ(search, "nothing");
    ASSERT_NE(page->emptyLine(), nullptr);
    EXPECT_EQ(page->emptyLine()->text(), "没有匹配的应用");

    audio.known.pop_back();  // 11: the search stays
    audio.announce();
    EXPECT_EQ(search, "nothing");
    audio.known.pop_back();  // 10: cleared, and the field goes
    audio.announce();
    EXPECT_EQ(search, "");
    EXPECT_FALSE(page->searchField()->isVisibleTo(page.get()));
    EXPECT_EQ(page->rows().size(), 10u);

    audio.known.clear();
    audio.announce();
    // The search was cleared at ten, so the line is the one for no applications and not the one
    // for no match.
    EXPECT_EQ(page->emptyLine()->text(), "播放过音频的应用会显示在这里");
}

TEST_F(ApplicationsPage, AScrollRequestIsConsumedOnceAfterOneTurn) {
    audio.known = applications(8);
    scrollRequest = true;
    build();
    // Lower than the height build() gives, so that the content overflows and there is something to
    // scroll.
    page->resize(560, 300);
    page->show();
    // Showing the page only queues the scroll; position and request stay untouched until the
    // scheduler runs.
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(scrollRequest);
    scheduler.runDue();
    EXPECT_FALSE(scrollRequest);
    const int anchorTop = page->toneListAnchor()->mapTo(page->column(), QPoint(0, 0)).y();
    // Guards the next check: with the anchor at 0, a page that never scrolled would pass it.
    EXPECT_GT(anchorTop, 0);
    // The bar stops at its maximum, so an anchor at 400 with a maximum of 250 would end at 250.
    EXPECT_EQ(page->verticalScrollBar()->value(), std::min(anchorTop, page->verticalScrollBar()->maximum()));

    // Shown again later without a request: it stays where it is.
    page->verticalScrollBar()->setValue(0);
    page->hide();
    page->show();
    scheduler.runDue();
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
}

// Fills the opener the demo's services ask for; it opens nothing and reports failure each time.
struct NoUrls final : UrlOpener {
    bool open(const std::string&) override { return false; }
};

TEST_F(ApplicationsPage, InDemonstrationModeTheModelIsListedAndAskedAfreshAtEveryUse) {
    InMemorySettingsStore settings;
    NoUrls urls;
    DevelopmentAudioDemo demo(DevelopmentAudioDemo::Services{settings, scheduler, urls});
    // Captured by reference and asked again at each use, so setting it to false later switches the
    // same page over without rebuilding it.
    bool on = true;
    audio.known = applications(12);
    page = std::make_unique<ApplicationsSettingsPage>(audio.outputs, audio.list, audio.routes, audio, ApplicationsDemonstration{[&] { return on; }, &demo},
                                                      ApplicationsPageState{search, scrollRequest}, scheduler, kit);
    EXPECT_TRUE(page->searchField()->isVisibleTo(page.get()));
    EXPECT_EQ(ids(page->managedApplications()), ids(demo.managedApplications()));

    const auto running = demo.applications();
    // Picks the first row that the demo reports as running, since a row that is not running has
    // its mute button disabled and a click would do nothing.
    const auto row = std::find_if(page->rows().begin(), page->rows().end(), [&](const auto& r) {
        return Rules::runningEntry(running, r.bundleID).has_value();
    });
    ASSERT_NE(row, page->rows().end());
    // Copied before the click, because row points into the page's rows and a refresh may replace
    // them.
    const std::string id = row->bundleID;
    const bool muted = Rules::runningEntry(running, id)->isMuted();
    QTest::mouseClick(row->mute, Qt::LeftButton);
    EXPECT_NE(Rules::runningEntry(demo.applications(), id)->isMuted(), muted);
    // The click went to the demo model alone; the controller behind the page must not hear of it.
    EXPECT_TRUE(audio.calls.empty());

    // The search stays in demonstration mode whatever the count; outside it the controller's list shows.
    search = "zz";
    // Three is below the threshold, so outside demonstration mode this count would clear the
    // search.
    audio.known.resize(3);
    audio.announce();
    EXPECT_EQ(search, "zz");
    on = false;
    audio.announce();
    // With only three applications nothing is filtered, so the controller's whole list is expected
    // in spite of the earlier "zz".
    EXPECT_EQ(ids(page->managedApplications()), ids(audio.known));
}

TEST_F(ApplicationsPage, TheConditionPickerRestsWhileApplicationsAreNeverHidden) {
    build();
    // Looked up once and used after each announcement, so the page has to update these pickers in
    // place and not recreate them.
    auto pickers = page->findChildren<SettingsMenuLabel*>();
    ASSERT_GE(pickers.size(), 2u);
    audio.timeout = InactiveApplicationTimeout::never;
    audio.announce();
    // Exactly one picker is disabled: the timeout picker must stay usable, or "never" could not be
    // undone.
    EXPECT_EQ(std::count_if(pickers.begin(), pickers.end(), [](auto* p) { return !p->isEnabled(); }), 1);
    audio.timeout = InactiveApplicationTimeout::fiveMinutes;
    audio.announce();
    EXPECT_EQ(std::count_if(pickers.begin(), pickers.end(), [](auto* p) { return !p->isEnabled(); }), 0);
}

TEST_F(ApplicationsPage, TheRoutingSwitchCallsTheControllerAndRecordsTheChange) {
    ScopedRecordingAnalytics analytics;
    build();
    auto* toggle = page->routingCard()->headerSwitch();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Both lists are compared whole, so a second call or record from the same click would fail the
    // test.
    EXPECT_EQ(audio.calls, std::vector<std::string>{"routing off"});
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::settingsApplicationOutputEnabled});
}

}  // namespace
}  // namespace tessaly
