// The application rows without widgets: the drag session, the delayed order of a volume-sorted
// list, what a row shows, where a drag starts, and what the rows are wired to.

#include "../PanelFakes.h"

#include "model/applications/AudioApplicationSortPolicy.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationRowValues.h"
#include "panel/rows/ApplicationRowsBuilder.h"
#include "panel/rows/ApplicationVolumeOrdering.h"
#include "panel/visual/PanelMotion.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Names = std::vector<std::string>;

// The volume comes before the name here, the other way round from application(), so that most
// tests can leave the name out.
AudioApplication app(const std::string& id, float volume, bool muted = false, const std::string& name = {}) {
    auto a = application(id, name, volume);
    a.setMuted(muted);
    return a;
}

// --- Drag session

struct SessionHarness {
    // The scheduler is declared before the session because members are initialised in this order
    // and the session is built from it. The lambda reads reduceMotion when called, so a test can
    // switch it after construction.
    ManualScheduler scheduler;
    bool reduceMotion = false;
    ApplicationOutputDragSession session{scheduler, [this] { return reduceMotion; }};
};

struct SideCase {
    const char* name;
    std::optional<bool> current;  // none: a newly entered row
    double y;
    bool after;
};

class ReorderSide : public testing::TestWithParam<SideCase> {};

// The middle of the row is at 17. A newly entered row is decided there: 16.9 gives before, 17
// gives after. On the row already targeted the side holds within 3 points of the middle: before
// lasts up to and including 20 and switches at 20.5, after lasts down to 14 and switches at 13.5.
// Without this band a pointer resting near the middle would flip the mark back and forth.
TEST_P(ReorderSide, DecidesAgainstTheMiddleOfA34PointRowWithABandOnTheSameRow) {
    const SideCase& c = GetParam();
    SessionHarness h;
    h.session.begin("a");
    // Positions 30 and 4 lie well outside the band, so they set up the wanted side reliably.
    // Without a current side no target is set yet, reorderAfter() is false, and the update below
    // is the one that enters the row.
    if (c.current) h.session.updateReorderTarget("b", *c.current ? 30 : 4);
    ASSERT_EQ(h.session.reorderAfter(), c.current.value_or(false));
    h.session.updateReorderTarget("b", c.y);
    EXPECT_EQ(h.session.reorderTarget(), "b");
    EXPECT_EQ(h.session.reorderAfter(), c.after);
}

// GoogleTest accepts only letters, digits and underscores in the name of a case, hence "20_5" for
// 20.5.
INSTANTIATE_TEST_SUITE_P(
    DragSession, ReorderSide,
    testing::Values(SideCase{"NewRowJustAboveMiddle", std::nullopt, 16.9, false},
                    SideCase{"NewRowAtMiddle", std::nullopt, 17, true},
                    SideCase{"BeforeHoldsAt20", false, 20, false}, SideCase{"BeforeSwitchesAt20_5", false, 20.5, true},
                    SideCase{"AfterHoldsAt14", true, 14, true}, SideCase{"AfterSwitchesAt13_5", true, 13.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DragSession, HoversMoveTheHighlightAndARowClearsIt) {
    SessionHarness h;
    int changes = 0;
    QObject::connect(&h.session, &ApplicationOutputDragSession::changed, [&] { ++changes; });
    h.session.begin("a");
    h.session.highlight("speakers");
    EXPECT_EQ(h.session.highlightedTarget(), "speakers");
    h.session.highlight("headset");
    // The next entry's hover arrived first: the old entry's exit leaves it alone.
    h.session.exitTarget("speakers");
    EXPECT_EQ(h.session.highlightedTarget(), "headset");

    h.session.updateReorderTarget("b", 5);
    EXPECT_FALSE(h.session.highlightedTarget());
    EXPECT_EQ(h.session.reorderTarget(), "b");
    const int before = changes;
    // Both 5 and 6 are on the upper side of the same row, so target and side stay as they are and
    // changed() must not be emitted.
    h.session.updateReorderTarget("b", 6);
    EXPECT_EQ(changes, before) << "no change, no redraw";
    h.session.highlight("speakers");
    EXPECT_FALSE(h.session.reorderTarget()) << "never both";
}

// With D as the length of the drop animation, "a" is dropped at 0 and "b" at 100 ms, so their
// completions fall due at D and D + 100 ms. At D the completion for "a" runs while the mark
// belongs to "b" and must leave it; at D + 100 ms the one for "b" clears it. The sums need D to be
// at least 100 ms.
TEST(DragSession, ALandingMarkLastsUntilItsOwnDropHasSettled) {
    SessionHarness h;
    std::vector<std::string> calls;
    h.session.setDismissPreview([&] { calls.push_back("dismiss"); });
    h.session.begin("a");
    EXPECT_TRUE(h.session.completeDrop([&] { calls.push_back("action"); return true; }, true));
    EXPECT_EQ(calls, (Names{"dismiss", "action"})) << "the preview goes before the drop acts";
    EXPECT_EQ(h.session.landedBundleID(), "a");
    EXPECT_FALSE(h.session.bundleID());

    // A second quick drop: the first's completion must leave the second's mark.
    h.scheduler.advance(100ms);
    h.session.begin("b");
    EXPECT_FALSE(h.session.landedBundleID()) << "a new drag clears the mark at once";
    // The action reports failure here and the mark is still set: it depends on the second
    // argument, not on what the action returns.
    h.session.completeDrop([] { return false; }, true);
    EXPECT_EQ(h.session.landedBundleID(), "b");
    h.scheduler.advance(PanelMotion::drop().duration - 100ms);
    EXPECT_EQ(h.session.landedBundleID(), "b");
    h.scheduler.advance(100ms);
    EXPECT_FALSE(h.session.landedBundleID());

    // A drop on an output leaves none.
    h.session.begin("c");
    h.session.completeDrop([] { return true; }, false);
    EXPECT_FALSE(h.session.landedBundleID());
}

TEST(DragSession, WithReducedMotionTheMarkGoesOnTheNextTurn) {
    SessionHarness h;
    h.reduceMotion = true;
    h.session.begin("a");
    h.session.completeDrop([] { return true; }, true);
    EXPECT_EQ(h.session.landedBundleID(), "a") << "the views draw the drop with the mark first";
    // The clock is not moved. The removal is scheduled as due at once rather than done inside
    // completeDrop(), so the mark is still there for one drawing.
    h.scheduler.runDue();
    EXPECT_FALSE(h.session.landedBundleID());
}

TEST(DragSession, EndWithoutADragTouchesNothingAndKeepsTheMark) {
    SessionHarness h;
    // No drag has begun and no preview callback is set, so this checks that end() copes with an
    // empty session.
    h.session.end();
    EXPECT_FALSE(h.session.bundleID());
    h.session.begin("a");
    h.session.completeDrop([] { return true; }, true);
    int dismissed = 0;
    h.session.setDismissPreview([&] { ++dismissed; });
    // The drop has already cleared the dragged row, yet end() still runs the preview callback that
    // was set after it. The first call uses the callback up, so the second finds none, and neither
    // removes the landing mark.
    h.session.end();
    h.session.end();
    EXPECT_EQ(dismissed, 1) << "taken out of the session when called";
    EXPECT_EQ(h.session.landedBundleID(), "a");
}

// --- Ordering

TEST(VolumeOrdering, TargetOrderRules) {
    // Muted counts as 0; pins first; the system sound server first among its pins; ties keep the
    // current order, else by name with numbers by value.
    const std::vector<AudioApplication> items{
        app("loud-muted", 0.8f, true), app("quiet", 0.1f),       app("pinned-quiet", 0.05f),
        app("com.apple.audio.systemsoundserverd", 0.01f),       app("p10", 0.5f, false, "Player 10"),
        app("p2", 0.5f, false, "Player 2"),
    };
    // The sound server is not in the list of pins and plays at 0.01, yet it comes right after the
    // pinned row and ahead of players at 0.5. The muted row drops from 0.8 to 0 and ends last.
    // With no current order the tie at 0.5 goes by name, where 2 comes before 10; compared as
    // plain text, "Player 10" would come first.
    EXPECT_EQ(ApplicationVolumeOrdering::target(items, {"pinned-quiet"}, {}),
              (Names{"pinned-quiet", "com.apple.audio.systemsoundserverd", "p2", "p10", "quiet", "loud-muted"}));
    // The current order now lists "p10" ahead of "p2", and that outranks the names, so rows of
    // equal volume do not swap places.
    EXPECT_EQ(ApplicationVolumeOrdering::target(items, {"pinned-quiet"}, {"p10", "p2"}),
              (Names{"pinned-quiet", "com.apple.audio.systemsoundserverd", "p10", "p2", "quiet", "loud-muted"}));
}

TEST(VolumeOrdering, DisplayedFollowsTheOrderThenNewRows) {
    const std::vector<AudioApplication> items{app("new", 1), app("b", 1), app("a", 1)};
    // The input order does not count for rows the order knows: "b" arrives before "a" but is shown
    // after it. The unknown row goes to the end although it arrived first.
    EXPECT_EQ(bundleIDs(ApplicationVolumeOrdering::displayed(items, {"a", "b"})), (Names{"a", "b", "new"}));
}

// The scheduler must stay the first member, since both the group and the start time are
// initialised from it.
struct OrderingHarness {
    ManualScheduler scheduler;
    ApplicationVolumeOrderingGroup group{scheduler};
    MonotonicTime start = scheduler.now();
    // Publishes with the seconds since the start.
    std::vector<std::pair<double, Names>> published;
    OrderingHarness() {
        QObject::connect(&group, &ApplicationVolumeOrderingGroup::orderChanged, [this] {
            // The rows are read inside the signal handler, so the group must have taken over the
            // new order before it emits orderChanged.
            published.emplace_back(toSeconds(scheduler.now() - start), bundleIDs(group.rows()));
        });
    }
    // The argument is a moment counted from the start, not a step, so calls in one test have to go
    // forward in time.
    void at(double seconds) {
        scheduler.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)) -
                          (scheduler.now() - start));
    }
};

TEST(VolumeOrdering, PublishesOnceTheListHasBeenQuietAndNoSliderIsHeld) {
    OrderingHarness h;
    h.group.setInputs({app("a", 0.9f), app("b", 0.5f)}, ApplicationSortMode::volume, {});
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"a", "b"})) << "the first order applies at once";

    // Volume changes at 0 and 0.3 s publish once, at 0.75 s.
    h.group.setInputs({app("a", 0.2f), app("b", 0.5f)}, ApplicationSortMode::volume, {});
    h.group.volumeChanged();
    h.at(0.3);
    // The second change starts the wait again. It lasts 0.45 s, so the order is due at 0.3 + 0.45
    // = 0.75 s and not at 0.45 s.
    h.group.volumeChanged();
    h.at(0.749);
    // This also shows that the very first order was applied without emitting orderChanged.
    EXPECT_TRUE(h.published.empty());
    h.at(0.75);
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_NEAR(h.published[0].first, 0.75, 1e-9);
    EXPECT_EQ(h.published[0].second, (Names{"b", "a"}));

    // Editing from 1.0 s, a target change at 1.1 s: nothing until editing ends at 2.0 s, then at 2.45 s.
    h.at(1.0);
    h.group.editingChanged(true);
    h.at(1.1);
    h.group.setInputs({app("a", 0.9f), app("b", 0.5f)}, ApplicationSortMode::volume, {});
    // By now 0.89 s have passed since the change at 1.1 s, about twice the usual wait, so it is
    // the held slider alone that keeps the order back.
    h.at(1.99);
    EXPECT_EQ(h.published.size(), 1u);
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"b", "a"})) << "rows hold still while a slider is held";
    h.at(2.0);
    // The wait is counted from the release and not from the change during editing, which gives 2.0
    // + 0.45 = 2.45 s.
    h.group.editingChanged(false);
    h.at(2.449);
    EXPECT_EQ(h.published.size(), 1u);
    h.at(2.45);
    ASSERT_EQ(h.published.size(), 2u);
    EXPECT_NEAR(h.published[1].first, 2.45, 1e-9);
    EXPECT_EQ(h.published[1].second, (Names{"a", "b"}));
}

TEST(VolumeOrdering, ModeChangeAppliesAtOnceDisappearingCancelsOtherModesNeverWait) {
    OrderingHarness h;
    h.group.setInputs({app("a", 0.2f), app("b", 0.5f)}, ApplicationSortMode::name, {});
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"a", "b"}));
    // In volume mode a changed volume or the end of editing would start the wait. Here both happen
    // in name mode and must leave the scheduler empty.
    h.group.volumeChanged();
    h.group.editingChanged(true);
    h.group.editingChanged(false);
    h.group.setInputs({app("b", 0.5f), app("a", 0.2f)}, ApplicationSortMode::custom, {});
    EXPECT_EQ(h.scheduler.pendingCount(), 0u) << "name and custom modes never start a timer";
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"b", "a"}));

    // The rows are handed in as "a", "b", but by volume 0.5 comes before 0.2. No time is advanced,
    // so the order cannot have come from the timer.
    h.group.setInputs({app("a", 0.2f), app("b", 0.5f)}, ApplicationSortMode::volume, {});
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"b", "a"})) << "a mode change publishes at once";

    // Raising "a" to 0.9 makes "a", "b" the wanted order and starts a wait. Disappearing must
    // cancel it, since 5 s would otherwise be more than enough for it to run out.
    h.group.setInputs({app("a", 0.9f), app("b", 0.5f)}, ApplicationSortMode::volume, {});
    EXPECT_TRUE(h.group.coordinator().isPending());
    h.group.disappear();
    h.at(5);
    EXPECT_EQ(bundleIDs(h.group.rows()), (Names{"b", "a"})) << "nothing published after disappearing";
}

// --- Row values and the start of a drag

struct RowCase {
    const char* name;
    float volume;
    bool muted;
    std::string percent;
    double slider;
    bool shownMuted;
    std::string tooltip;
};

class RowValues : public testing::TestWithParam<RowCase> {};

TEST_P(RowValues, ShowTheVolumeRoundedHalfAwayFromZero) {
    const RowCase& c = GetParam();
    const auto values = ApplicationRowValues::of(app("a", c.volume, c.muted), std::nullopt);
    EXPECT_EQ(values.percentText, c.percent);
    EXPECT_DOUBLE_EQ(values.sliderValue, c.slider);
    EXPECT_EQ(values.shownMuted, c.shownMuted);
    EXPECT_EQ(values.muteTooltip, c.tooltip);
}

// A volume of 0 is shown as muted even when the mute flag is off, and its tooltip offers to
// unmute. A muted row shows 0 in both the text and the slider, whatever volume it has stored.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowValues,
    testing::Values(RowCase{"Eighth", 0.125f, false, "13%", 0.125, false, "静音"},
                    RowCase{"ThreeEighths", 0.375f, false, "38%", 0.375, false, "静音"},
                    RowCase{"Full", 1.f, false, "100%", 1, false, "静音"},
                    RowCase{"ZeroUnmuted", 0.f, false, "0%", 0, true, "取消静音"},
                    RowCase{"MutedAt60", 0.6f, true, "0%", 0, true, "取消静音"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowValues, BrowserRowsShowTheShortNameAndTheBadgeFollowsHover) {
    // The name of the helper process is replaced by the short name that belongs to the browser
    // kind passed along.
    EXPECT_EQ(ApplicationRowValues::of(app("com.google.Chrome.helper", 1, false, "Google Chrome Helper"),
                                       BrowserKind::chrome).shownName, "Chrome");
    // The four calls cover every combination of the two flags. The first field is the opposite of
    // the second flag, the second is set when either flag is, the third only when the first flag
    // is set without the second, and the fourth repeats the first flag.
    EXPECT_EQ(muteBadgeState(false, false), (MuteBadgeState{true, false, false, false}));
    EXPECT_EQ(muteBadgeState(false, true), (MuteBadgeState{false, true, false, false}));
    EXPECT_EQ(muteBadgeState(true, false), (MuteBadgeState{true, true, true, true}));
    EXPECT_EQ(muteBadgeState(true, true), (MuteBadgeState{false, true, false, true}));
}

TEST(RowDrag, StartsOutsideTheControlsAfterThreePoints) {
    // The rectangles are given as x, y, width and height, so the controls cover 0 to 22 and 120 to
    // 270. A press at x = 50 falls between them, one at x = 10 falls on the first.
    const std::vector<QRectF> controls{{0, 5, 22, 24}, {120, 0, 150, 34}};
    EXPECT_TRUE(ApplicationRowDrag::canStart({50, 17}, controls, true));
    EXPECT_FALSE(ApplicationRowDrag::canStart({10, 17}, controls, true));
    EXPECT_FALSE(ApplicationRowDrag::canStart({50, 17}, controls, false));
    EXPECT_FALSE(ApplicationRowDrag::canStart({50, 17}, {}, true)) << "controls not reported yet";
    // The threshold includes its limit: a move of 2.9 is too short, one of exactly 3 is enough.
    EXPECT_FALSE(ApplicationRowDrag::passesThreshold({10, 10}, {12.9, 10}));
    EXPECT_TRUE(ApplicationRowDrag::passesThreshold({10, 10}, {13, 10}));
}

// The frame starts at the strip, 100 to 206, and moves sideways only as far as needed to have the
// pointer 12 inside both edges. At 103 the left edge goes to 103 - 12 = 91, at 150 nothing moves,
// and at 300 the right edge goes to 312, so the left one is at 312 - 106 = 206. The vertical
// position stays that of the strip.
TEST(RowDrag, PreviewKeepsThePointerTwelvePointsInside) {
    const QRectF strip(100, 40, 106, 34);
    EXPECT_EQ(ApplicationRowDrag::previewFrame(strip, {103, 50}), QRectF(91, 40, 106, 34));
    EXPECT_EQ(ApplicationRowDrag::previewFrame(strip, {150, 50}), QRectF(100, 40, 106, 34));
    EXPECT_EQ(ApplicationRowDrag::previewFrame(strip, {300, 50}), QRectF(206, 40, 106, 34));
    // At a width of 20 both insets cannot hold. The left one would put the frame at 5 - 12 = -7,
    // the right one at 5 + 12 - 20 = -3, and the latter is expected.
    EXPECT_EQ(ApplicationRowDrag::previewFrame(QRectF(0, 0, 20, 34), {5, 5}), QRectF(-3, 0, 20, 34))
        << "narrower than 24: the right inset wins";
}

// --- What the rows are wired to

TEST(RowsBuilder, TheReorderOrderIsTheListAsShownWithSearchedOutRowsInTheirPlaces) {
    // Name mode showing A, B, C while C plays: the panel-wide list is C, A, B.
    EXPECT_EQ(ApplicationRowsBuilder::visibleOrder({"a", "b", "c"}, {"a", "b", "c"}), (Names{"a", "b", "c"}));
    // The last argument asks for the place after the target, so "a" moves behind "b" and "c" stays
    // where it is.
    EXPECT_EQ(*AudioApplicationSortPolicy::reordered({"a", "b", "c"}, "a", "b", true), (Names{"b", "a", "c"}));
    // A search hides x and y: they keep their places in the unfiltered order.
    EXPECT_EQ(ApplicationRowsBuilder::visibleOrder({"c", "a"}, {"x", "a", "y", "c"}), (Names{"x", "c", "y", "a"}));
    // A shown row that the full order does not know has no place to fill and is added at the end.
    EXPECT_EQ(ApplicationRowsBuilder::visibleOrder({"a", "new"}, {"a"}), (Names{"a", "new"}));
}

// One builder serves both halves, so it has to look up the mode at each call. The call lists are
// compared whole: a call that reached the wrong side would show up as an extra entry.
TEST(RowsBuilder, DemonstrationModeSwitchesEveryCallAtOnce) {
    PanelHarness h;
    ApplicationOutputDragSession session(h.scheduler, [] { return false; });
    ApplicationRowsBuilder rows(*h.model, session);
    h.audio.applications = {app("a", 0.5f), app("b", 0.5f)};
    int volumeChanges = 0;

    h.setDemoMode(true);
    rows.setVolume("a", 0.3f, [&] { ++volumeChanges; });
    rows.toggleMute("a");
    EXPECT_FALSE(rows.dragEnabled());
    EXPECT_FALSE(rows.canAcceptReorder("a", "b", {"a", "b"}));
    EXPECT_EQ(h.demo.calls, (Names{"setVolume a", "toggleMute a"}));

    h.setDemoMode(false);
    rows.setVolume("a", 0.3f, [&] { ++volumeChanges; });
    rows.toggleMute("a");
    EXPECT_TRUE(rows.dragEnabled());
    EXPECT_EQ(h.audio.calls, (Names{"setApplicationVolume a 0.300000", "toggleApplicationMute a"}));
    // The callback of setVolume() runs once in each mode, so a list sorted by volume hears of
    // changes in the demonstration too.
    EXPECT_EQ(volumeChanges, 2);
}

// Reordering needs both rows in the list passed in, two different rows, and application control
// switched on.
TEST(RowsBuilder, DropRulesDimmingAndTheInsertionMark) {
    PanelHarness h;
    ApplicationOutputDragSession session(h.scheduler, [] { return false; });
    ApplicationRowsBuilder rows(*h.model, session);
    const Names listed{"a", "b"};
    EXPECT_TRUE(rows.canAcceptReorder("a", "b", listed));
    EXPECT_FALSE(rows.canAcceptReorder("a", "a", listed)) << "its own row";
    EXPECT_FALSE(rows.canAcceptReorder("z", "b", listed)) << "a row of another list";

    session.begin("a");
    EXPECT_EQ(rows.rowOpacity("a"), 0.25);
    EXPECT_EQ(rows.rowOpacity("b"), 1.0);
    session.updateReorderTarget("b", 30);
    // At y = 30 the pointer is past the middle, so the mark sits near the lower edge of the
    // 34-point row. At y = 2, beyond the band, it changes to the top. Only the targeted row has a
    // mark.
    EXPECT_EQ(rows.insertionMarkOffset("b"), 32.0);
    EXPECT_FALSE(rows.insertionMarkOffset("a"));
    session.updateReorderTarget("b", 2);
    EXPECT_EQ(rows.insertionMarkOffset("b"), 0.0);

    h.audio.controlEnabled = false;
    EXPECT_EQ(rows.rowOpacity("a"), 0.25) << "the dragged row is dimmed either way";
    // With control switched off the other rows are dimmed to 0.55, while the dragged row keeps its
    // stronger dimming instead of combining the two.
    EXPECT_EQ(rows.rowOpacity("b"), 0.55);
    EXPECT_FALSE(rows.canAcceptReorder("a", "b", listed));
}

TEST(RowsBuilder, MenuStateOffersOutputsOnlyWhileRoutingIsOn) {
    PanelHarness h;
    ApplicationOutputDragSession session(h.scheduler, [] { return false; });
    ApplicationRowsBuilder rows(*h.model, session);
    h.audio.devices = {output(1, "speakers"), output(2, "headset")};
    h.audio.routes = {{"a", "headset"}};
    h.audio.pinned = {"a"};
    auto state = rows.menuState(app("a", 1));
    EXPECT_TRUE(state.isPinned);
    EXPECT_EQ(state.outputDevices.size(), 2u);
    EXPECT_EQ(state.outputDeviceUID, "headset");
    // Turning routing off empties the list of outputs but must not lose the route, so the menu
    // state is built again for the same application.
    h.audio.routingEnabled = false;
    state = rows.menuState(app("a", 1));
    EXPECT_TRUE(state.outputDevices.empty());
    EXPECT_EQ(state.outputDeviceUID, "headset") << "the stored route is still reported";
}

// A virtual output is offered no application, but one the desktop sends there (only virtual
// outputs listed) shows it in its menu, checked; one routed nowhere shows none.
TEST(RowsBuilder, MenuStateShowsAVirtualOutputTheDesktopChose) {
    PanelHarness h;
    ApplicationOutputDragSession session(h.scheduler, [] { return false; });
    ApplicationRowsBuilder rows(*h.model, session);
    AudioOutputDeviceInfo effects = output(1, "effects", "Effects");
    effects.isSoftwareOutput = true;
    AudioOutputDeviceInfo loopback = output(2, "loopback", "Loopback");
    loopback.isSoftwareOutput = true;
    h.audio.devices = {effects, loopback};
    h.audio.routes = {{"a", "loopback"}};
    // Both outputs are virtual and would be left out. "loopback" stays because the route of "a"
    // names it, and "effects" drops out.
    auto state = rows.menuState(app("a", 1));
    ASSERT_EQ(state.outputDevices.size(), 1u);
    EXPECT_EQ(state.outputDevices[0].uid, "loopback");
    EXPECT_EQ(state.outputDeviceUID, "loopback");
    EXPECT_TRUE(rows.menuState(app("b", 2)).outputDevices.empty());
}

// --- Browser groups

struct PromptCase {
    const char* name;
    BrowserKind browser;
    bool running, connected, tabs, dismissed;
    std::optional<bool> safari;
    bool shows;
};

class BrowserPrompt : public testing::TestWithParam<PromptCase> {};

// The tests set up the fakes after the groups are built, so the groups must read running browsers,
// connections and the stored dismissal when asked. The background is expected whenever there is a
// prompt or a tab, since both need a surface behind them.
TEST_P(BrowserPrompt, ShowsForARunningBrowserWithoutTabsOrExtension) {
    const PromptCase& c = GetParam();
    PanelHarness h;
    BrowserTabGroups groups(*h.model, h.windows);
    if (c.running) h.tabs.running = {c.browser};
    if (c.connected) h.tabs.connected = {c.browser};
    if (c.tabs) h.tabs.tabEntries = {BrowserTabEntry{c.browser, "s", {}}};
    h.tabs.safariEnabled = c.safari;
    if (c.dismissed) h.settings.set("browserExtensionPromptDismissed", SettingsValue(true));
    EXPECT_EQ(groups.showsBrowserPrompt(c.browser), c.shows);
    EXPECT_EQ(groups.showsBackground(c.browser), c.shows || c.tabs);
}

// Brave gets no prompt even when it is running without an extension. Safari gets one only when its
// extension is known to be off; an unknown state stays silent.
INSTANTIATE_TEST_SUITE_P(
    Groups, BrowserPrompt,
    testing::Values(PromptCase{"Chrome", BrowserKind::chrome, true, false, false, false, std::nullopt, true},
                    PromptCase{"Edge", BrowserKind::edge, true, false, false, false, std::nullopt, true},
                    PromptCase{"BraveNever", BrowserKind::brave, true, false, false, false, std::nullopt, false},
                    PromptCase{"NotRunning", BrowserKind::chrome, false, false, false, false, std::nullopt, false},
                    PromptCase{"Connected", BrowserKind::chrome, true, true, false, false, std::nullopt, false},
                    PromptCase{"HasTabs", BrowserKind::chrome, true, false, true, false, std::nullopt, false},
                    PromptCase{"Dismissed", BrowserKind::chrome, true, false, false, true, std::nullopt, false},
                    PromptCase{"SafariUnknown", BrowserKind::safari, true, false, false, false, std::nullopt, false},
                    PromptCase{"SafariOff", BrowserKind::safari, true, false, false, false, false, true},
                    PromptCase{"SafariOn", BrowserKind::safari, true, false, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserGroups, DismissingHidesEveryPromptAndDemonstrationKeepsItsOwnFlag) {
    PanelHarness h;
    BrowserTabGroups groups(*h.model, h.windows);
    h.tabs.running = {BrowserKind::chrome, BrowserKind::edge};
    // The dismissal is not tied to one browser: a single call hides the prompt for both that are
    // running.
    groups.dismissPrompt();
    EXPECT_FALSE(groups.showsBrowserPrompt(BrowserKind::chrome));
    EXPECT_FALSE(groups.showsBrowserPrompt(BrowserKind::edge));

    // The second harness has its own settings, so the dismissal stored above cannot hide the
    // prompt here.
    PanelHarness demo;
    BrowserTabGroups demoGroups(*demo.model, demo.windows);
    demo.setDemoMode(true);
    // In demonstration mode the running browsers are read from the demonstration's own tabs, so
    // filling the ordinary tab source would have no effect.
    demo.demo.tabs.running = {BrowserKind::chrome};
    EXPECT_TRUE(demoGroups.showsBrowserPrompt(BrowserKind::chrome));
    demoGroups.dismissPrompt();
    EXPECT_EQ(demo.demo.calls, (Names{"setBrowserPromptDismissed true"}));
    EXPECT_FALSE(demo.settings.object("browserExtensionPromptDismissed")) << "the stored choice is left alone";

    // The guide is opened through the ordinary window services even in demonstration mode.
    demoGroups.enable(BrowserKind::chrome);
    EXPECT_EQ(demo.windows.calls, (Names{"showSettings - guide"}));
}

TEST(BrowserGroups, ToggleCollapsesAndTheSameFeedbackTwiceIsTwoToasts) {
    PanelHarness h;
    BrowserTabGroups groups(*h.model, h.windows);
    h.tabs.tabEntries = {BrowserTabEntry{BrowserKind::chrome, "s", {}}};
    EXPECT_TRUE(groups.isShownOpen(BrowserKind::chrome));
    groups.toggle(BrowserKind::chrome);
    EXPECT_FALSE(groups.isShownOpen(BrowserKind::chrome));
    // A collapsed group loses its background although its tab is still there, so having tabs is
    // enough only while the group is open.
    EXPECT_FALSE(groups.showsBackground(BrowserKind::chrome));
    groups.toggle(BrowserKind::chrome);
    EXPECT_TRUE(groups.isShownOpen(BrowserKind::chrome));

    groups.feedback(std::string("已静音"));
    const auto first = h.model->deviceHiddenToastID();
    groups.feedback(std::string("已静音"));
    // The text is the same both times, so the new identifier is the only thing that tells the
    // second toast from the first.
    EXPECT_NE(h.model->deviceHiddenToastID(), first);
    EXPECT_EQ(h.model->deviceHiddenToast(), "已静音");

    // No text, or an empty one, clears the toast, each time under a new identifier.
    for (const std::optional<std::string>& cleared : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto before = h.model->deviceHiddenToastID();
        groups.feedback(cleared);
        EXPECT_FALSE(h.model->deviceHiddenToast());
        // An identifier is present even after clearing, so it cannot be used to tell whether a
        // toast is showing; the text decides that.
        ASSERT_TRUE(h.model->deviceHiddenToastID());
        EXPECT_NE(h.model->deviceHiddenToastID(), before);
    }
}

}  // namespace
}  // namespace tessaly
