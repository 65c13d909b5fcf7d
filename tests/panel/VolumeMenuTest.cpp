// The quick panel's content as a whole: the column's plan, the height loop, the toast, the tasks
// that run while it is shown and the search reset, driven through the panel's model over fakes on
// a manual clock.

#include "PanelSectionFixture.h"

#include "design/controls/ProductToast.h"
#include "design/controls/ProductToastDisplay.h"
#include "foundation/l10n/L10n.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/visual/QuickPanelListRegion.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Kind = PanelSectionKind;
using namespace std::chrono_literals;

// --- The plan

struct PlanCase {
    // Printed when a case fails. All cases run in one loop, so this text is what tells them apart
    // in the output.
    const char* name;
    PanelPlanInputs inputs;
    // The expected sections from top to bottom. The lists are compared whole, so a wrong order
    // fails as surely as a wrong section.
    std::vector<Kind> kinds;
};

// A panel with an application, the hint, a player card and the update notice. The cases copy it
// and change a few inputs, so what differs in their expected lists is the effect of those inputs.
// What is not set here keeps the struct's default, volume support for instance.
PanelPlanInputs fullInputs() {
    PanelPlanInputs in;
    in.hasVisibleApplications = true;
    in.mediaKeyHintVisible = true;
    in.playerCards = 1;
    in.showsUpdateNotice = true;
    in.panelVisible = true;
    return in;
}

// An independent output puts the one groups section in place of the output, master and
// applications cards, while lost volume support only swaps the master card for the unsupported
// one. A hidden panel and a detached equaliser lead to the same plan, both without the inline
// equaliser.
TEST(PanelSectionPlan, SectionsAndTheirOrder) {
    auto independent = fullInputs();
    independent.hasIndependentOutputs = true;
    auto unsupported = fullInputs();
    unsupported.supportsVolume = false;
    auto noApplications = fullInputs();
    noApplications.hasVisibleApplications = false;
    // Built on noApplications, so the browser alone is what brings the applications card back.
    auto browserOnly = noApplications;
    browserOnly.hasSupplementalBrowsers = true;
    auto hidden = fullInputs();
    hidden.panelVisible = false;
    auto detached = fullInputs();
    detached.detachedEqualizer = true;
    // With no player card the players section is still expected in the plan. It keeps its place
    // there, and the widget decides whether it is visible, as the media card test further down
    // checks.
    auto plain = fullInputs();
    plain.mediaKeyHintVisible = false;
    plain.showsUpdateNotice = false;
    plain.playerCards = 0;
    // Based on the plain case, so the notice right after the header is the only difference between
    // the two lists.
    auto simulated = plain;
    simulated.simulatedSoundSystem = true;

    const std::vector<PlanCase> cases = {
        {"everything", fullInputs(),
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::applicationsCard, Kind::equalizer, Kind::mediaKeyHint,
          Kind::players, Kind::updateNotice, Kind::footer}},
        {"one independent output", independent,
         {Kind::header, Kind::groups, Kind::equalizer, Kind::mediaKeyHint, Kind::players, Kind::updateNotice,
          Kind::footer}},
        {"no volume support", unsupported,
         {Kind::header, Kind::outputCard, Kind::unsupportedCard, Kind::equalizer, Kind::mediaKeyHint, Kind::players,
          Kind::updateNotice, Kind::footer}},
        {"no applications", noApplications,
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::equalizer, Kind::mediaKeyHint, Kind::players,
          Kind::updateNotice, Kind::footer}},
        {"a browser without applications", browserOnly,
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::applicationsCard, Kind::equalizer, Kind::mediaKeyHint,
          Kind::players, Kind::updateNotice, Kind::footer}},
        {"panel hidden", hidden,
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::applicationsCard, Kind::mediaKeyHint, Kind::players,
          Kind::updateNotice, Kind::footer}},
        {"equaliser detached", detached,
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::applicationsCard, Kind::mediaKeyHint, Kind::players,
          Kind::updateNotice, Kind::footer}},
        {"no hint, notice or player", plain,
         {Kind::header, Kind::outputCard, Kind::masterCard, Kind::applicationsCard, Kind::equalizer, Kind::players,
          Kind::footer}},
        {"simulated sound system", simulated,
         {Kind::header, Kind::simulatedSoundNotice, Kind::outputCard, Kind::masterCard, Kind::applicationsCard,
          Kind::equalizer, Kind::players, Kind::footer}},
    };
    for (const auto& c : cases) EXPECT_EQ(panelSectionPlan(c.inputs).kinds(), c.kinds) << c.name;
}

// With the controls off the two cards stay in the plan and only change how they are drawn and
// whether they take input. The applications card must stay usable, which the widget test below
// checks again on the real sections.
TEST(PanelSectionPlan, ControlsOffDimAndDisableTheOutputAndMasterCardsOnly) {
    auto in = fullInputs();
    in.controlsActive = false;
    for (const auto& section : panelSectionPlan(in).sections) {
        const bool dimmed = section.kind == Kind::outputCard || section.kind == Kind::masterCard;
        EXPECT_EQ(section.opacity, dimmed ? 0.55 : 1.0) << static_cast<int>(section.kind);
        EXPECT_EQ(section.enabled, !dimmed) << static_cast<int>(section.kind);
    }
}

// --- The measurement handler

QuickPanelMeasurements measurements(double total, std::map<std::string, QuickPanelRegionMeasurement> regions) {
    return {total, std::move(regions)};
}

// The fixed content is the total less the second number of each region: 840 - 100 - 100 = 640, and
// 640 + 144 = 784 is more than the 776 allowed, so the equaliser has to leave. With a total of 700
// the sum is 500 + 144 = 644 and it stays. The arguments after 776 say whether the equaliser is
// open, whether it is detached already, and which limits are stored.
TEST(PanelMeasurementHandler, DetachesTheOpenEqualizerOnlyWhenListsLoseTheirMinimum) {
    // Two lists with rows need 144 points beside the fixed content.
    const auto regions = std::map<std::string, QuickPanelRegionMeasurement>{{"applications", {200, 100}},
                                                                            {"devices", {150, 100}}};
    EXPECT_FALSE(decideMeasurements(measurements(700, regions), 776, true, false, {}).detachEqualizer);  // fixed 500
    EXPECT_TRUE(decideMeasurements(measurements(840, regions), 776, true, false, {}).detachEqualizer);   // fixed 640
    // Closed, or already detached: no test.
    EXPECT_FALSE(decideMeasurements(measurements(840, regions), 776, false, false, {}).detachEqualizer);
    EXPECT_FALSE(decideMeasurements(measurements(840, regions), 776, true, true, {}).detachEqualizer);
    // An empty list does not count.
    const auto oneEmpty = std::map<std::string, QuickPanelRegionMeasurement>{{"applications", {200, 100}},
                                                                             {"devices", {0, 0}}};
    // One list with rows needs one minimum: 740 - 100 = 640, and 640 + 72 = 712 fits in 776. Were
    // the empty list counted as well, 784 would not fit and the equaliser would be detached.
    EXPECT_FALSE(decideMeasurements(measurements(740, oneEmpty), 776, true, false, {}).detachEqualizer);  // 640 + 72
}

TEST(PanelMeasurementHandler, StoresLimitsOnlyWhenTheyChange) {
    const auto regions = std::map<std::string, QuickPanelRegionMeasurement>{{"applications", {400, 400}}};
    // The list wants 400, but the rest of the panel takes 900 - 400 = 500. Nothing is stored yet,
    // so the limit that follows counts as a change.
    const auto first = decideMeasurements(measurements(900, regions), 776, false, false, {});
    ASSERT_TRUE(first.regionHeights);
    EXPECT_EQ(first.regionHeights->at("applications"), 276);  // 776 - 500 fixed
    // The limits just decided go back in as the stored ones, and the same measurement then asks
    // for nothing. The height loop depends on this: if equal limits counted as a change, it could
    // not settle.
    EXPECT_FALSE(decideMeasurements(measurements(900, regions), 776, false, false, *first.regionHeights).changesSomething());
    // A total of 0 is not a usable measurement. It must neither store limits nor detach the
    // equaliser, although that is given as open here.
    EXPECT_FALSE(decideMeasurements(measurements(0, regions), 776, true, false, {}).changesSomething());
}

// --- The widget

struct MenuHarness : PanelMenuHarness {
    // The world is loaded before open(), so a test can still alter the fake controller and have
    // the menu open on the altered state.
    MenuHarness() { loadDefaultWorld(); }
};

// Changing a field of the fake tells the menu nothing; publish() is the announcement. The checks
// follow it without settle(), so the sections have to be current by the time publish() returns.
TEST(VolumeMenu, ShowsThePlannedSectionsAndFollowsTheController) {
    MenuHarness h;
    auto& menu = h.open();
    EXPECT_FALSE(menu.showsIntroduction());
    EXPECT_TRUE(menu.section(Kind::outputCard)->isVisible());
    EXPECT_TRUE(menu.section(Kind::masterCard)->isVisible());
    EXPECT_TRUE(menu.section(Kind::applicationsCard)->isVisible());
    EXPECT_FALSE(menu.section(Kind::unsupportedCard)->isVisible());
    EXPECT_FALSE(menu.section(Kind::groups)->isVisible());

    h.audio.controlEnabled = false;
    h.publish();
    EXPECT_FALSE(menu.section(Kind::masterCard)->isEnabled());
    EXPECT_FALSE(menu.section(Kind::outputCard)->isEnabled());
    EXPECT_TRUE(menu.section(Kind::applicationsCard)->isEnabled());

    h.audio.controlEnabled = true;
    // The controls are back on by now, so the swap of the two cards comes from the missing native
    // and software volume and not from the disabled state tested above.
    h.audio.nativeVolume = false;
    h.audio.softwareVolume = false;
    h.publish();
    EXPECT_TRUE(menu.section(Kind::unsupportedCard)->isVisible());
    EXPECT_FALSE(menu.section(Kind::masterCard)->isVisible());
}

// The controller announces a change on every discovery pass, equal values included: a closed
// panel must not rebuild its sections for them, yet open on what is current.
TEST(VolumeMenu, HiddenItDoesNoWorkForChangesAndOpensOnTheCurrentState) {
    MenuHarness h;
    auto& menu = h.open();
    menu.hide();
    h.settle();
    // Created only after the hidden panel has settled, so that work left over from opening and
    // hiding is not counted.
    QSignalSpy refreshes(h.model.get(), &VolumeMenuModel::changed);
    const int passes = menu.measurementPasses();

    // Passes that change nothing, then real changes: none reaches the sections.
    for (int pass = 0; pass < 3; ++pass) h.publish();
    h.audio.controlEnabled = false;
    h.audio.applications.clear();
    h.publish();
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(menu.measurementPasses(), passes);
    // The controls are already off in the fake, yet the card keeps the state it last showed. Stale
    // sections are accepted while the panel is hidden, because show() brings them up to date.
    EXPECT_TRUE(menu.section(Kind::masterCard)->isEnabled());

    // Shown again, the content is current before anything else runs, in one refresh.
    menu.show();
    // Checked before settle(), since the refresh has to happen within show() or the panel would
    // first appear with the old state. Four announcements were missed, and one refresh makes up
    // for them all.
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_FALSE(menu.section(Kind::masterCard)->isEnabled());
    EXPECT_FALSE(menu.plan().has(Kind::applicationsCard));
    h.settle();

    // Shown, it follows every change again.
    h.audio.controlEnabled = true;
    h.publish();
    EXPECT_TRUE(menu.section(Kind::masterCard)->isEnabled());
}

TEST(VolumeMenu, HeightLoopSettlesAndIgnoresIdenticalMeasurements) {
    MenuHarness h;
    // Thirty more applications make the list too tall for the 500 points set below, so it needs a
    // stored limit. Each is entered as observed too, because an application that is not observed
    // is not listed.
    for (int i = 0; i < 30; ++i) {
        const std::string id = "org.example.player" + std::to_string(i);
        h.audio.applications.push_back(application(id, "Player " + std::to_string(i)));
        h.audio.observed.insert(id);
    }
    h.model->setMaximumMenuHeight(500);
    auto& menu = h.open();
    ASSERT_TRUE(h.model->regionHeights().count(QuickPanelRegion::applications));
    // Counting starts here, so the passes the opening needed do not weigh on the bound below.
    const int settled = menu.measurementPasses();
    const auto heights = h.model->regionHeights();

    // One change of room settles within four passes.
    h.model->setMaximumMenuHeight(600);
    h.settle();
    // The bound catches a loop that feeds itself, where a new limit changes the measurement and
    // the measurement changes the limit again.
    EXPECT_LE(menu.measurementPasses() - settled, 4);
    EXPECT_GT(h.model->regionHeights().at(QuickPanelRegion::applications), heights.at(QuickPanelRegion::applications));
    // The extra half point leaves room for fractional heights.
    EXPECT_LE(menu.lastMeasurements().total, 600.5);

    // Measuring the same panel again stores nothing.
    const auto after = h.model->regionHeights();
    h.publish();
    EXPECT_EQ(h.model->regionHeights(), after);
}

TEST(VolumeMenu, ADetachedEqualizerStaysDetachedUntilClosed) {
    MenuHarness h;
    h.audio.toneEqualizerStore.setEnabled(true);
    h.model->setShowsEqualizer(true);
    // Detached by hand before the menu opens, so the state does not come from a measurement and
    // the test can watch whether a measurement takes it back.
    h.model->setDetachedEqualizer(true);
    h.open();
    // Room enough now: it stays in its window.
    EXPECT_TRUE(h.model->detachedEqualizer());
    EXPECT_FALSE(h.menu->plan().has(Kind::equalizer));
    // Closing brings the next opening back inline.
    h.model->setShowsEqualizer(false);
    h.settle();
    // Only closing clears the detached state. If it survived, the next opening would leave the
    // column without its equaliser, which the plan checks below would show.
    EXPECT_FALSE(h.model->detachedEqualizer());
    h.model->setShowsEqualizer(true);
    h.settle();
    EXPECT_TRUE(h.menu->plan().has(Kind::equalizer));
    EXPECT_TRUE(h.menu->plan().equalizerOpen);
}

TEST(VolumeMenu, ANewDemonstrationPresentationStartsFromTheInitialViewState) {
    MenuHarness h;
    h.open();
    h.model->setBrowserCollapsed(BrowserKind::chrome, true);
    h.model->setDetachedEqualizer(true);
    h.model->setShowsOutputDevices(true);
    h.settle();
    // A different revision marks a new presentation. The collapsed browser, the detached equaliser
    // and the open device list were all set under the earlier one, so none of them may carry over.
    h.demo.revision = "next";
    h.demo.publish();
    h.settle();
    EXPECT_TRUE(h.model->collapsedBrowsers().empty());
    EXPECT_FALSE(h.model->detachedEqualizer());
    EXPECT_FALSE(h.model->showsOutputDevices());
}

TEST(VolumeMenu, ToastShowsTheSectionsMessageOverTheControllersError) {
    MenuHarness h;
    h.audio.error = "控制器错误";
    auto& menu = h.open();
    // Reads what the toast shows at the moment of the call, with no value when it shows nothing. A
    // controller error is expected word for word, a section's message in the form L10n::text gives
    // it.
    auto shown = [&] { return menu.toast()->display().displayedMessage(); };
    EXPECT_EQ(shown(), std::optional<QString>("控制器错误"));

    h.model->showToast("设备已隐藏");
    h.settle();
    EXPECT_EQ(shown(), std::optional<QString>(QString::fromStdString(L10n::text("设备已隐藏"))));

    // The section's message does not win for good: an error that arrives after it takes its place.
    h.audio.error = "新的错误";
    h.publish();
    EXPECT_EQ(shown(), std::optional<QString>("新的错误"));

    // Hiding drops a pending section message.
    h.model->showToast("设备已隐藏");
    h.settle();
    menu.hide();
    h.settle();
    // The message belongs to the showing of the panel in which it arose. Were it kept, the next
    // opening would announce something long past.
    EXPECT_FALSE(h.model->deviceHiddenToast());
}

TEST(VolumeMenu, EachFailedPlayerCommandToastsItsTextAgain) {
    MenuHarness h;
    // A failure from before the panel opened is not shown.
    h.media.fail("播放器没有响应");
    auto& menu = h.open();
    auto& display = menu.toast()->display();
    // Counts only changes that leave a text on show. A toast that goes away adds nothing, while
    // the same text shown anew adds one, which comparing the text alone could not reveal.
    int appearances = 0;
    QObject::connect(&display, &ProductToastDisplay::displayChanged, [&] { appearances += display.displayedMessage() ? 1 : 0; });
    EXPECT_FALSE(display.displayedMessage());

    h.media.fail("播放器没有响应");
    h.settle();
    EXPECT_EQ(display.displayedMessage(), std::optional<QString>("播放器没有响应"));
    EXPECT_EQ(appearances, 1);
    // Another change of the player without a new failure shows nothing more.
    h.scheduler.advance(3s);
    // The three seconds before this are a toast's full time, so the first one has gone. This
    // announcement carries no new failure and must not bring it back.
    h.media.publish();
    h.settle();
    EXPECT_FALSE(display.displayedMessage());

    // The same text again: a new toast.
    h.media.fail("播放器没有响应");
    h.settle();
    EXPECT_EQ(display.displayedMessage(), std::optional<QString>("播放器没有响应"));
    EXPECT_EQ(appearances, 2);
    // Renewed while it shows, it stays its full time from the renewal.
    h.scheduler.advance(2s);
    h.media.fail("播放器没有响应");
    h.settle();
    h.scheduler.advance(2s);
    // Four seconds have passed since this toast appeared but only two since its renewal. Without a
    // restart of its time it would have ended at three.
    EXPECT_TRUE(display.displayedMessage());
    h.scheduler.advance(1s);
    EXPECT_FALSE(display.displayedMessage());

    // A failure without a text shows the controller's error again, or nothing.
    h.media.fail(std::nullopt);
    h.settle();
    EXPECT_FALSE(display.displayedMessage());
    // This error gets its own three seconds to run out, although it stays set in the controller.
    // The text found after the next failure can then only have been brought back by that failure.
    h.audio.error = "控制器错误";
    h.publish();
    h.scheduler.advance(3s);
    EXPECT_FALSE(display.displayedMessage());
    h.media.fail(std::nullopt);
    h.settle();
    EXPECT_EQ(display.displayedMessage(), std::optional<QString>("控制器错误"));

    // A failure while the panel is away is not kept for its next opening.
    h.scheduler.advance(3s);
    // Cleared so that the controller's error cannot be what appears when the panel opens again;
    // only the failure reported while it was hidden is left to show up.
    h.audio.error.reset();
    h.publish();
    menu.hide();
    h.settle();
    h.media.fail("播放器没有响应");
    h.settle();
    menu.show();
    h.settle();
    EXPECT_FALSE(display.displayedMessage());
}

// Both tasks begin as the panel is shown. The tab refresh repeats every 400 ms, while the Safari
// read waits 3 s after each answer, so the times below differ once answers are held back.
TEST(VolumeMenu, TabRefreshAndSafariReadRunWhileShownOutsideDemonstrationMode) {
    MenuHarness h;
    auto refreshes = [&] { return std::count(h.tabs.calls.begin(), h.tabs.calls.end(), "refresh"); };
    auto& menu = h.open();
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(h.tabs.safariReads, 1);
    h.scheduler.advance(399ms);
    EXPECT_EQ(refreshes(), 1);
    h.scheduler.advance(1ms);
    EXPECT_EQ(refreshes(), 2);
    h.scheduler.advance(2600ms);
    // 3000 ms after opening: seven full steps of 400 ms and the refresh at the start make 8. The
    // Safari reads so far fell at 0 and 3000 ms.
    EXPECT_EQ(refreshes(), 8);
    EXPECT_EQ(h.tabs.safariReads, 2);

    // The Safari wait counts from the answer.
    h.tabs.holdSafariReads = true;
    h.scheduler.advance(3s);
    EXPECT_EQ(h.tabs.safariReads, 3);
    h.scheduler.advance(1s);
    ASSERT_EQ(h.tabs.pendingSafariReads.size(), 1u);
    // The third read began at 6 s and is answered at 7 s, so the fourth is due at 10 s. Counted
    // from the start of the read it would come at 9 s, within the 2999 ms step that follows.
    h.tabs.pendingSafariReads.front()(true);
    EXPECT_EQ(h.tabs.safariEnabled, std::optional<bool>(true));
    h.scheduler.advance(2999ms);
    EXPECT_EQ(h.tabs.safariReads, 3);
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.tabs.safariReads, 4);

    // Hidden: both stop, and a late answer is dropped.
    menu.hide();
    const auto before = refreshes();
    // This answers the fourth read, which was under way when the panel was hidden. Had it been
    // accepted, the stored value would turn to false.
    h.tabs.pendingSafariReads.back()(false);
    EXPECT_EQ(h.tabs.safariEnabled, std::optional<bool>(true));
    h.scheduler.advance(10s);
    EXPECT_EQ(refreshes(), before);
    EXPECT_EQ(h.tabs.safariReads, 4);
}

TEST(VolumeMenu, NoTasksInDemonstrationMode) {
    PanelHarness demo;  // a development identity
    demo.setDemoMode(true);
    PanelSectionContext context{*demo.model, demo.windows, demo.settings, demo.scheduler};
    // Declared after the harness and the context, so it is destroyed before the model and the
    // scheduler it works with.
    VolumeMenu menu(*demo.model, context);
    menu.show();
    // Outside demonstration mode these ten seconds would bring 26 tab refreshes (one at the start
    // and 25 steps of 400 ms) and Safari reads at 0, 3, 6 and 9 s.
    demo.scheduler.advance(10s);
    EXPECT_TRUE(demo.tabs.calls.empty());
    EXPECT_EQ(demo.tabs.safariReads, 0);
}

TEST(VolumeMenu, AShrinkingListBelowElevenEmptiesTheSearch) {
    MenuHarness h;
    // The applications of the default world have to go first, or the counts set below would not be
    // exact.
    h.audio.applications.clear();
    h.audio.observed.clear();
    auto setCount = [&](int count) {
        h.audio.applications.clear();
        for (int i = 0; i < count; ++i) {
            const std::string id = "org.example.app" + std::to_string(i);
            h.audio.applications.push_back(application(id, "App " + std::to_string(i)));
            h.audio.observed.insert(id);
        }
        h.publish();
    };
    setCount(12);
    h.open();
    h.model->setApplicationSearch("app");
    setCount(10);
    // From 12 to 10 applications the text is dropped as part of publish(), with no settle() in
    // between.
    EXPECT_EQ(h.model->applicationSearch(), "");
    h.model->setApplicationSearch("app");
    setCount(11);
    // Eleven is the smallest count that keeps a text. Together with the case of 10 this fixes the
    // limit from both sides.
    EXPECT_EQ(h.model->applicationSearch(), "app");
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

using namespace test;

// Takes one panel through its stages: built, shown without a session, with one, controls off,
// demonstration, live again and hidden. The live player's call list is compared whole after most
// stages, so an extra start or stop fails too.
TEST(VolumeMenu, MediaCardsFollowThePlayersAndThePanelStartsItsOwn) {
    PanelHarness h;  // a development identity
    MediaPlaybackSnapshot item;
    item.processIdentifier = 7;
    item.title = "Song";
    test::FakeMediaPlayback first, second;
    first.current = second.current = item;
    std::vector<PanelMediaPlayback*> made;
    VolumeMenu::Parts parts;
    // Stands in for the real cards and notes which players were given one, in order. The parent
    // widget owns the card, and the fixed height of 60 makes the section's height predictable.
    parts.mediaCards = [&](PanelMediaPlayback& player, QWidget* parent) -> QWidget* {
        made.push_back(&player);
        auto* card = new QWidget(parent);
        card->setFixedHeight(60);
        return card;
    };
    // Destroyed before the sample players and the harness, which are declared above it, so the
    // cards and the panel go while their players still exist.
    VolumeMenu menu(*h.model, PanelSectionContext{*h.model, h.windows, h.settings, h.scheduler}, parts);
    menu.resize(VolumeMenu::width, 700);
    // Alternates queued events with due tasks, since either can give rise to the other. It does
    // not advance the clock.
    const auto settle = [&] {
        for (int turn = 0; turn < 8; ++turn) {
            QApplication::processEvents();
            h.scheduler.runDue();
        }
    };
    auto* players = menu.section(PanelSectionKind::players);
    EXPECT_TRUE(h.media.calls.empty()) << "nothing starts before the panel is shown";
    menu.show();
    settle();
    EXPECT_EQ(h.media.calls, std::vector<std::string>{"start"});
    EXPECT_FALSE(players->isVisible()) << "no session, no card, no room";
    EXPECT_TRUE(menu.plan().has(PanelSectionKind::players));

    h.media.current = item;
    Q_EMIT h.media.changed();
    // Setting `current` is a plain assignment that announces nothing, so the signal is sent by
    // hand.
    settle();
    EXPECT_TRUE(players->isVisible());
    EXPECT_GE(players->height(), 60);
    h.media.enabled = false;
    Q_EMIT h.media.changed();
    settle();
    EXPECT_FALSE(players->isVisible()) << "controls off: no card";

    // The sample players are in place before the switch, so the demonstration finds both of them
    // when it begins.
    h.demo.samplePlayers = {&first, &second};
    h.setDemoMode(true);
    settle();
    EXPECT_EQ(h.media.calls, (std::vector<std::string>{"start", "stop"})) << "the demonstration stops the live player";
    EXPECT_TRUE(players->isVisible());
    // The live player is listed once although its section was shown and hidden in between: its
    // card is kept and not built again.
    EXPECT_EQ(made, (std::vector<PanelMediaPlayback*>{&h.media, &first, &second}));
    // Two cards of 60 with a gap of 8 need at least 128.
    EXPECT_GE(players->height(), 2 * 60 + 8);
    second.current.reset();
    Q_EMIT second.changed();
    settle();
    EXPECT_GE(players->height(), 2 * 60 + 8) << "one card for each demonstration player, with a session or not";

    h.setDemoMode(false);
    settle();
    // Going back to live playback adds a stop and then a start. The order matters, because a stop
    // coming last would leave the live player off.
    EXPECT_EQ(h.media.calls, (std::vector<std::string>{"start", "stop", "stop", "start"}));
    menu.hide();
    settle();
    EXPECT_EQ(h.media.calls.back(), "start") << "leaving the screen stops nothing";
}

}  // namespace
}  // namespace tessaly
