// The application rows as widgets: drags started from a row (through a launcher that keeps the
// drag), drops made of constructed drag events, the keyed column, the section's header, sort
// menu, search field and empty text; and the renders "rows-*" and "section-*".

#include "../PanelRenderFixture.h"
#include "../PanelSectionFixture.h"

#include "model/applications/AudioApplicationSortPolicy.h"
#include "panel/visual/QuickPanelNameHelp.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/rows/ApplicationDropTargets.h"
#include "platform/desktop/workspace/ApplicationIcon.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationRowDragMargins.h"
#include "panel/rows/ApplicationRowsView.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "panel/rows/ApplicationsSectionContent.h"
#include "panel/sections/ApplicationsSection.h"
#include "panel/visual/PanelDisclosure.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "panel/visual/QuickPanelListRegion.h"
#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductLabel.h"

#include <QDrag>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Names = std::vector<std::string>;

// Keeps each drag instead of running it; `during` plays the user's part while it "runs".
struct RecordingLauncher final : ApplicationDragLauncher {
    // Raw pointers, not owned here. Tests read drags.front() after the press has returned, so a
    // kept drag has to outlive exec().
    std::vector<QDrag*> drags;
    // Called synchronously inside exec(), which makes it the one place to see the session while a
    // drag is in progress. Left empty, the drag ends at once with nothing having taken it.
    std::function<void(QDrag&)> during;
    Qt::DropAction exec(QDrag& drag) override {
        drags.push_back(&drag);
        if (during) during(drag);
        // IgnoreAction is returned even when `during` made a successful drop, so a landing has to
        // be known from the drop itself and not from this result.
        return Qt::IgnoreAction;
    }
};

// A panel over fakes with the drag session and the section that shows its rows.
struct RowsHarness : SectionHarness {
    // The order of these members matters: they are destroyed in reverse, so the section and its
    // rows go before the launcher and session handed to their factory. The lambda reads
    // reduceMotion at each call, so a test may still change the flag after the harness is built.
    ApplicationOutputDragSession session{scheduler, [this] { return reduceMotion; }};
    RecordingLauncher launcher;
    std::unique_ptr<ApplicationsSection> section;

    // The tests that turn demonstration mode on pass true here; the others run under the plain
    // identifier.
    explicit RowsHarness(bool development = false)
        : SectionHarness(development ? "org.tessaly.Tessaly.dev" : "org.tessaly.Tessaly") {}

    // Fills the fake in both places, the list and the observed set, but does not publish. Before
    // open() that is enough; once the section is open, follow it with audio.publish() and
    // settle(), or the rows are not told of the change.
    void add(const std::string& id, const std::string& name, float volume = 0.5f, bool muted = false) {
        auto a = application(id, name, volume);
        a.setMuted(muted);
        audio.applications.push_back(a);
        audio.observed.insert(id);
    }
    // The section asks the model for its applications through the lambda, so fill the fakes first
    // and then open. It ends settled: rows exist and nothing is moving when the test goes on.
    void open(int width = 380) {
        section = std::make_unique<ApplicationsSection>(context, [this] { return model->applications(std::nullopt); },
                                                        true, true, std::nullopt,
                                                        ApplicationVolumeList::factory(session, launcher));
        section->resize(width, 600);
        section->show();
        settle();
    }
    // Lets the model's change through and every motion finish.
    void settle() {
        // Two rounds are needed. The first fires the timers that bring the change in,
        // processEvents() delivers what they posted, and the second ends the motions this began.
        // One second is longer than both the 0.45 s hold after a slider's release and the 0.2 s
        // slide of a row.
        scheduler.advance(1s);
        QApplication::processEvents();
        scheduler.advance(1s);
    }
    // The cast holds because open() gives the section the factory of ApplicationVolumeList. Before
    // open() there is no section, so list(), column() and row() need it called first.
    ApplicationVolumeList& list() { return *static_cast<ApplicationVolumeList*>(section->list()); }
    ApplicationRowsColumn& column() { return *list().column(); }
    ApplicationVolumeRow& row(const std::string& id) {
        auto* found = column().row(id);
        EXPECT_TRUE(found) << id;
        return *found;
    }
};

// The caller owns the result, and the tests keep it in a unique_ptr because no QDrag takes it
// over. The payload does not say which row is dragged: that comes from session.begin().
QMimeData* rowMime() {
    auto* mime = new QMimeData();
    mime->setData(ApplicationOutputDragSession::mimeType, "5b1f8f1e-0000-4000-8000-000000000000");
    return mime;
}

// Hands the row's drop target a drag move at `y` below the row's top, then (with `drop`) the drop
// there; answers whether it accepted the last event. (Outside a running drag QApplication does not
// pass drag events on to widgets.)
bool dragOver(ApplicationVolumeRow& row, double y, bool drop, const QMimeData* mime) {
    // A row without a drop target counts as one that refuses.
    if (!row.dropDelegate()) return false;
    const QPointF point(60, y);
    // The move goes first even for a drop, as in a real drag, so the row has already chosen its
    // side when the drop arrives. The move carries a whole point, so a fractional `y` would be
    // rounded here.
    QDragMoveEvent move(point.toPoint(), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    row.dropDelegate()->dragMove(move);
    if (!drop) return move.isAccepted();
    QDropEvent dropEvent(point, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    row.dropDelegate()->drop(dropEvent);
    return dropEvent.isAccepted();
}

// Presses the row at `from` and moves the pointer by `distance` to the right.
void pressAndMove(QWidget& row, QPointF from, double distance) {
    // Both events go straight to the given widget, past any child under the point, so the widget
    // itself must judge whether the position belongs to one of its controls. sendEvent() is
    // synchronous: a drag this starts has already been through the launcher on return.
    QMouseEvent press(QEvent::MouseButtonPress, from, row.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &press);
    // A negative distance moves the pointer to the left.
    const QPointF to = from + QPointF(distance, 0);
    // A move has no button that changed, hence NoButton, but it must report the left one as still
    // held to count as dragging.
    QMouseEvent move(QEvent::MouseMove, to, row.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &move);
}

TEST(RowsView, ADropOnARowStoresTheOrderTheListShowsNotThePanelWideOne) {
    RowsHarness h;
    h.loadDefaultWorld();
    h.audio.applications.clear();
    h.audio.observed.clear();
    h.add("a", "A");
    h.add("b", "B");
    h.add("c", "C");
    // C plays: the panel-wide list is C, A, B; the list sorts by name: A, B, C.
    MediaPlaybackSnapshot playing;
    playing.bundleIdentifier = "c";
    playing.playing = true;
    h.media.current = playing;
    h.audio.displayOrder = {"a", "b", "c"};
    ASSERT_EQ(bundleIDs(h.model->visibleApplications()), (Names{"c", "a", "b"}));
    h.open();
    ASSERT_EQ(h.column().keys(), (Names{"a", "b", "c"}));

    bool accepted = false;
    h.launcher.during = [&](QDrag& drag) {
        // The drop is made while the launcher "runs" the drag, using the drag's own data. At 30 it
        // falls on the lower side of "b", which means after it.
        accepted = dragOver(h.row("b"), 30, true, drag.mimeData());
    };
    pressAndMove(h.row("a"), {110, 17}, 3.0);
    ASSERT_EQ(h.launcher.drags.size(), 1u);
    EXPECT_TRUE(accepted);
    ASSERT_FALSE(h.audio.calls.empty());
    // The call names the dragged row, the target and the side, then the order the drop was judged
    // against. Had the panel-wide order been handed on, the call would end in "c a b".
    EXPECT_EQ(h.audio.calls.back(), "reorderApplication a b after a b c");
    // The same move worked through: taking "a" out leaves b, c, and putting it back after "b"
    // gives b, a, c.
    EXPECT_EQ(*AudioApplicationSortPolicy::reordered({"a", "b", "c"}, "a", "b", true), (Names{"b", "a", "c"}));
    // After the drop the session no longer has a dragged row but still remembers the landed one,
    // although the launcher answered IgnoreAction. The column needs that memory to place the row
    // without a slide.
    EXPECT_EQ(h.session.landedBundleID(), "a");
    EXPECT_FALSE(h.session.bundleID());
    const auto& records = h.analytics->entries;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().control, AnalyticsControl::menuApplicationReorder);
}

TEST(RowsView, ADragStartsOutsideTheControlsAfterThreePointsAndEndsWhenNothingTookIt) {
    RowsHarness h;
    h.add("a", "Alpha");
    h.add("b", "Beta");
    h.open();
    ApplicationVolumeRow& row = h.row("a");
    // The slider's place in the row's own coordinates, since the press below is sent to the row.
    const QRect slider(row.slider()->mapTo(&row, QPoint(0, 0)), row.slider()->size());

    // Ten points would be far enough for a drag, so only the starting point can be what prevents
    // it.
    pressAndMove(row, QPointF(slider.center()), 10);
    EXPECT_TRUE(h.launcher.drags.empty()) << "the slider's own press";
    pressAndMove(row, {60, 17}, 2.9);
    EXPECT_TRUE(h.launcher.drags.empty());

    // Copied out while the drag runs, because the session is empty again by the time
    // pressAndMove() returns.
    std::optional<std::string> during;
    h.launcher.during = [&](QDrag&) { during = h.session.bundleID(); };
    pressAndMove(row, {60, 17}, 3.0);
    ASSERT_EQ(h.launcher.drags.size(), 1u);
    QDrag& drag = *h.launcher.drags.front();
    EXPECT_TRUE(drag.mimeData()->hasFormat(ApplicationOutputDragSession::mimeType));
    EXPECT_FALSE(drag.mimeData()->hasText()) << "no plain text for other programs to take";
    EXPECT_EQ(drag.pixmap().deviceIndependentSize().width(), 106);
    // Pressed at x = 60 and moved by 3, the pointer is at 63 when the drag begins; that lies
    // within the preview's width of 106.
    EXPECT_EQ(drag.hotSpot(), QPoint(63, 17)) << "the pointer where the drag started, inside the preview";
    EXPECT_EQ(during, "a");
    EXPECT_FALSE(h.session.bundleID()) << "a drag no target took ends the session";
}

// The drag source reaches 14 points beyond the row on either side: a press there starts the row's
// drag, and a row dragged over it lands as over the row.
TEST(RowsView, TheFourteenPointsBesideARowStartItsDragAndTakeItsDrops) {
    RowsHarness h;
    h.add("a", "Alpha");
    h.add("b", "Beta");
    h.open();
    ApplicationVolumeRow& row = h.row("a");
    QWidget* leading = row.dragMargins().leading();
    QWidget* trailing = row.dragMargins().trailing();
    ASSERT_TRUE(leading && trailing);
    EXPECT_TRUE(leading->isVisible());
    EXPECT_TRUE(trailing->isVisible());
    // The strips are not children of the row but lie beside it in a common host, so the row's
    // origin is mapped into that host before the places are compared.
    const QPoint rowInHost = row.mapTo(leading->parentWidget(), QPoint(0, 0));
    EXPECT_EQ(leading->geometry(), QRect(rowInHost.x() - 14, rowInHost.y(), 14, row.QWidget::height()));
    EXPECT_EQ(trailing->geometry(), QRect(rowInHost.x() + row.width(), rowInHost.y(), 14, row.QWidget::height()));

    std::vector<std::optional<std::string>> dragged;
    h.launcher.during = [&](QDrag&) { dragged.push_back(h.session.bundleID()); };
    pressAndMove(*leading, {7, 17}, 2.9);
    EXPECT_TRUE(h.launcher.drags.empty()) << "three points, as on the row";
    pressAndMove(*leading, {7, 17}, 3.0);
    // To the left this time: the three points count in either direction.
    pressAndMove(*trailing, {7, 17}, -3.0);
    EXPECT_EQ(dragged, (std::vector<std::optional<std::string>>{"a", "a"}));
    h.launcher.during = nullptr;

    // A row dragged over the strip beside "b", below the middle of "b": the mark goes under "b".
    h.session.begin("a");
    std::unique_ptr<QMimeData> mime(rowMime());
    QWidget* besideB = h.row("b").dragMargins().leading();
    // The strip gets only an enter event, without a move after it, and that alone must set the
    // mark. 21 is the first whole point at which a row marked before changes to after, as the next
    // test shows.
    QDragEnterEvent enter(QPoint(7, 21), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(besideB, &enter);
    EXPECT_TRUE(enter.isAccepted());
    h.scheduler.runDue();
    EXPECT_EQ(h.row("b").insertionMark(), 32.0);
    h.session.end();
}

TEST(RowsView, HoversMarkTheSideAndRefuseOtherDragsAndTheirOwnRow) {
    RowsHarness h;
    h.add("a", "Alpha");
    h.add("b", "Beta");
    h.open();
    std::unique_ptr<QMimeData> mime(rowMime());
    QMimeData text;
    text.setText("a");

    EXPECT_FALSE(dragOver(h.row("b"), 20, false, mime.get())) << "no row drag in progress";
    h.session.begin("a");
    EXPECT_FALSE(dragOver(h.row("b"), 20, false, &text)) << "plain text is never a row";
    EXPECT_FALSE(dragOver(h.row("a"), 20, false, mime.get())) << "its own row";
    // An output is highlighted first to show that moving over a row takes the highlight away, so
    // the two kinds of target are not marked together.
    h.session.highlight("speakers");
    // Drag events carry whole points; the fractions of the side rule are the session's tests.
    EXPECT_TRUE(dragOver(h.row("b"), 16, false, mime.get()));
    EXPECT_FALSE(h.session.highlightedTarget());
    h.scheduler.runDue();
    // The mark is optional: 0.0 is a mark at the row's top edge, while an empty value, as after
    // dragLeave() below, is no mark at all.
    EXPECT_EQ(h.row("b").insertionMark(), 0.0);
    // The three hovers depend on their order. 16 chooses the upper side, 20 is not far enough to
    // leave it, and 21 changes to the lower side with its mark at 32.
    EXPECT_TRUE(dragOver(h.row("b"), 20, false, mime.get()));
    EXPECT_EQ(h.row("b").insertionMark(), 0.0) << "the side holds near the middle";
    EXPECT_TRUE(dragOver(h.row("b"), 21, false, mime.get()));
    EXPECT_EQ(h.row("b").insertionMark(), 32.0);
    h.row("b").dropDelegate()->dragLeave();
    EXPECT_FALSE(h.row("b").insertionMark());
}

TEST(RowsView, DemonstrationRowsReachTheModelCannotBeDraggedAndRefuseDrops) {
    RowsHarness h(true);
    h.demo.sample = {application("demo.a", "Alpha", 0.4f), application("demo.b", "Beta", 0.6f)};
    h.setDemoMode(true);
    h.open();
    ApplicationVolumeRow& row = h.row("demo.a");
    // Emitting the slider's signal by hand stands for the user's edit, without any pointer events.
    row.slider()->valueEdited(0.3);
    row.muteButton()->click();
    EXPECT_EQ(h.demo.calls, (Names{"setVolume demo.a", "toggleMute demo.a"}));
    EXPECT_TRUE(h.audio.calls.empty());

    pressAndMove(row, {60, 17}, 10);
    EXPECT_TRUE(h.launcher.drags.empty());
    const QWidget* beside = row.dragMargins().leading();
    EXPECT_FALSE(beside && beside->isVisible()) << "nothing to start beside the row either";
    // The session is begun by hand, since no demonstration row can start a drag, so the refusal
    // has to come from the target row itself.
    h.session.begin("demo.b");
    std::unique_ptr<QMimeData> mime(rowMime());
    EXPECT_FALSE(dragOver(row, 20, true, mime.get()));
    h.session.end();

    // Turning demonstration mode off sends every row back to the controller at once.
    h.setDemoMode(false);
    row.slider()->valueEdited(0.3);
    row.muteButton()->click();
    EXPECT_EQ(h.audio.calls, (Names{"setApplicationVolume demo.a 0.300000", "toggleApplicationMute demo.a"}));
}

TEST(RowsView, RowsKeepTheirWidgetsAndSlideToTheirNewPlacesExceptTheLandedOne) {
    RowsHarness h;
    h.add("a", "Alpha", 0.9f);
    h.add("b", "Beta", 0.5f);
    h.audio.sortMode = ApplicationSortMode::volume;
    h.open();
    ASSERT_EQ(h.column().keys(), (Names{"a", "b"}));
    ApplicationVolumeRow* rowA = &h.row("a");

    // A held slider keeps the rows where they are; after release and 0.45 s they move.
    rowA->slider()->setSliderDown(true);
    // From 0.9 to 0.1 puts Alpha below Beta's 0.5, so sorting by volume now asks for b, a. The two
    // seconds that follow show that it is the held slider, not a timer, that keeps the old order.
    h.audio.applications[0] = application("a", "Alpha", 0.1f);
    h.audio.publish();
    h.scheduler.advance(2s);
    QApplication::processEvents();
    EXPECT_EQ(h.column().keys(), (Names{"a", "b"}));
    rowA->slider()->setSliderDown(false);
    // 449 ms and then 1 ms meet the 450 ms limit exactly, so the test fails if the hold becomes
    // either shorter or longer.
    h.scheduler.advance(449ms);
    EXPECT_EQ(h.column().keys(), (Names{"a", "b"}));
    h.scheduler.advance(1ms);
    EXPECT_EQ(h.column().keys(), (Names{"b", "a"}));
    EXPECT_EQ(&h.row("a"), rowA) << "the row is moved, never rebuilt";
    EXPECT_TRUE(h.column().isMoving("a"));
    h.scheduler.advance(200ms);
    EXPECT_FALSE(h.column().isMoving("a"));

    // A row that has just landed takes its place without moving.
    h.audio.sortMode = ApplicationSortMode::custom;
    h.audio.displayOrder = {"b", "a"};
    h.settle();
    h.session.begin("a");
    // The closure does the reordering and answers that it worked. It publishes inside the drop, so
    // the column learns the new order while the session knows "a" as the row that landed.
    h.session.completeDrop([&] { h.audio.displayOrder = {"a", "b"}; h.audio.publish(); return true; }, true);
    // Only work already due is run, with no time passing. settle() would let Beta's slide finish,
    // and the last expectation could not see it.
    h.scheduler.runDue();
    QApplication::processEvents();
    h.scheduler.runDue();
    EXPECT_EQ(h.column().keys(), (Names{"a", "b"}));
    EXPECT_FALSE(h.column().isMoving("a"));
    EXPECT_TRUE(h.column().isMoving("b"));
}

TEST(RowsView, RowsShowTheirValuesAndTheSlidersRecordTheirUse) {
    RowsHarness h;
    h.add("a", "Alpha", 0.125f);
    h.add("z", "Zero", 0.f);
    h.add("m", "Muted", 0.6f, true);
    h.open();
    // 0.125 is 12.5 percent, and the half is rounded up to 13.
    EXPECT_EQ(h.row("a").values().percentText, "13%");
    EXPECT_EQ(h.row("a").muteButton()->toolTip(), QString("静音"));
    // A volume of zero is shown as muted although the application is not, so the button offers to
    // turn the sound back on. The opposite case is "m": its stored 0.6 is shown as 0 while it is
    // muted.
    EXPECT_TRUE(h.row("z").muteButton()->isShownMuted());
    EXPECT_EQ(h.row("z").muteButton()->toolTip(), QString("取消静音"));
    EXPECT_EQ(h.row("m").slider()->shownValue(), 0);
    EXPECT_EQ(h.row("m").values().percentText, "0%");

    h.analytics->entries.clear();
    // 0.125 is exact in both float and double, so the edit really equals the stored volume.
    h.row("a").slider()->valueEdited(0.125);
    EXPECT_TRUE(h.analytics->entries.empty()) << "an unchanged value is no use";
    h.row("a").slider()->valueEdited(0.5);
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::menuBodySlider1);
    // Taken before the click and compared with the count the analytics entry noted, which proves
    // the order: first the record, then the call that mutes.
    const std::size_t callsBefore = h.audio.calls.size();
    h.row("a").muteButton()->click();
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuBodyButton4);
    EXPECT_EQ(h.analytics->entries.back().callsBefore, callsBefore) << "recorded before the mute";
    EXPECT_EQ(h.audio.calls.back(), "toggleApplicationMute a");
}

TEST(RowsView, BrowserRowsCarryTheirTabGroupAndPrompt) {
    RowsHarness h;
    h.add("com.google.Chrome", "Google Chrome");
    h.add("com.microsoft.edgemac", "Microsoft Edge");
    h.add("org.example.other", "Other");
    // Three browsers run, one for each case: Chrome has a row and a tab, Brave a tab but no row,
    // Edge a row but no tab.
    h.tabs.running = {BrowserKind::chrome, BrowserKind::edge, BrowserKind::brave};
    h.tabs.tabEntries = {BrowserTabEntry{BrowserKind::chrome, "s", {1, "d", "Lecture", 0.5}},
                         BrowserTabEntry{BrowserKind::brave, "t", {2, "e", "Radio", 0.8}}};
    h.open();
    ApplicationRowEntry* chrome = h.column().entry("com.google.Chrome");
    ASSERT_TRUE(chrome && chrome->disclosure());
    EXPECT_EQ(h.row("com.google.Chrome").values().shownName, "Chrome");
    // The short name shown, the whole one in its help (on the name and on the disclosure's name).
    const auto helps = h.row("com.google.Chrome").findChildren<QuickPanelNameHelpModifier*>();
    ASSERT_EQ(helps.size(), 2);
    for (auto* help : helps) EXPECT_EQ(help->text(), "Google Chrome");
    // isVisibleTo() asks whether the button would show if the entry did, so the answer does not
    // depend on the windows around it.
    EXPECT_TRUE(h.row("com.google.Chrome").disclosureButton()->isVisibleTo(chrome));
    EXPECT_TRUE(chrome->disclosure()->isExpanded());
    EXPECT_FALSE(h.column().entry("org.example.other")->disclosure());

    h.row("com.google.Chrome").disclosureButton()->click();
    h.settle();
    EXPECT_FALSE(chrome->disclosure()->isExpanded());
    EXPECT_TRUE(h.model->collapsedBrowsers().contains(BrowserKind::chrome));

    // Brave plays in tabs without a row: a group of its own after the rows.
    EXPECT_EQ(h.column().keys().back(), ApplicationRowsColumn::browserKey(BrowserKind::brave));
    ApplicationRowEntry* brave = h.column().entry(ApplicationRowsColumn::browserKey(BrowserKind::brave));
    EXPECT_TRUE(brave->groupButton()->isEnabled());
    EXPECT_TRUE(brave->disclosure()->isExpanded());

    // Edge runs without tabs or extension: the prompt under its row.
    ApplicationRowEntry* edge = h.column().entry("com.microsoft.edgemac");
    ASSERT_TRUE(edge && edge->prompt());
    EXPECT_TRUE(edge->prompt()->isVisibleTo(edge));
    EXPECT_FALSE(h.row("com.microsoft.edgemac").disclosureButton()->isVisibleTo(edge)) << "no tabs, no disclosure";
    edge->prompt()->enableButton()->click();
    EXPECT_EQ(h.windows.calls, (Names{"showSettings - guide"}));
    edge->prompt()->dismissButton()->click();
    h.settle();
    EXPECT_FALSE(edge->prompt()->isVisibleTo(edge));
}

TEST(ApplicationsSectionView, SortMenuSearchFieldEmptyTextAndTitle) {
    RowsHarness h;
    h.loadDefaultWorld();
    h.audio.outputSortModes = {{"tessaly:builtin-speakers", ApplicationSortMode::custom}};
    h.open();
    auto* menu = h.section->header()->sortMenu();
    // The custom order is offered only while it is the current mode: three entries here, two when
    // sorting by name.
    EXPECT_EQ(sortMenuOptions(ApplicationSortMode::custom),
              (std::vector<SortMenuOption>{{ApplicationSortMode::name, "名称", false},
                                           {ApplicationSortMode::volume, "音量", false},
                                           {ApplicationSortMode::custom, "自定义", true}}));
    EXPECT_EQ(sortMenuOptions(ApplicationSortMode::name).size(), 2u);
    // Made without a parent, so the test owns the menu. It is not popped up; triggering the action
    // is enough to run the choice.
    std::unique_ptr<QMenu> popup(menu->makeMenu(nullptr));
    QAction* byName = nullptr;
    for (QAction* action : popup->actions()) {
        if (action->text() == "名称") byName = action;
    }
    ASSERT_TRUE(byName);
    h.analytics->entries.clear();
    byName->trigger();
    // The mode is stored for the current output, by its identifier, and not for the panel as a
    // whole.
    EXPECT_EQ(h.audio.calls.back(), "setOutputApplicationSortMode name tessaly:builtin-speakers");
    ASSERT_EQ(h.analytics->entries.size(), 1u);
    EXPECT_EQ(h.analytics->entries[0].control, AnalyticsControl::settingsApplicationsPanePicker2);
    EXPECT_EQ(h.analytics->entries[0].interaction, AnalyticsInteraction::select);
    EXPECT_EQ(h.section->header()->title(), QString("应用音量"));

    // 10 visible applications: no field; 11: the field.
    while (h.model->visibleApplications().size() < 10) {
        h.add("org.example.p" + std::to_string(h.audio.applications.size()), "Player");
    }
    h.audio.publish();
    h.settle();
    EXPECT_FALSE(h.section->searchField()->isVisibleTo(h.section.get()));
    h.add("org.example.eleventh", "Eleventh");
    h.audio.publish();
    h.settle();
    EXPECT_TRUE(h.section->searchField()->isVisibleTo(h.section.get()));

    // Nothing listed, no other output, no tab group: the empty text.
    h.audio.applications.clear();
    h.audio.publish();
    h.settle();
    EXPECT_TRUE(h.list().emptyText()->isVisibleTo(&h.list()));
    EXPECT_FALSE(h.section->region()->isVisible());

    // With another output playing: no empty text, the quiet title.
    h.audio.independentOutputs = {h.audio.devices[1]};
    h.audio.publish();
    h.settle();
    EXPECT_FALSE(h.list().emptyText()->isVisibleTo(&h.list()));
    EXPECT_EQ(h.section->header()->title(), QString("应用控制"));
}

TEST(ApplicationsSectionView, ChoosingASortModeInDemonstrationChangesOnlyTheModel) {
    RowsHarness h(true);
    h.setDemoMode(true);
    // Called without any section open. The output "x" is passed but must have no effect: the
    // demonstration has one mode, and the controller is not called.
    chooseSortMode(*h.model, ApplicationSortMode::volume, std::string("x"));
    EXPECT_EQ(h.demo.calls, (Names{"setSortMode volume"}));
    EXPECT_TRUE(h.audio.calls.empty());
}

// --- Renders

QWidget* sectionOnPanel(RowsHarness& h) {
    auto* desktop = new Desktop();
    auto* column = panel(desktop);
    auto* section = new ApplicationsSection(h.context, [&h] { return h.model->applications(std::nullopt); }, true, true,
                                            std::nullopt, ApplicationVolumeList::factory(h.session, h.launcher));
    column->addWidget(card(section, desktop));
    h.scheduler.advance(1s);
    return desktop;
}

void rowsWorld(RowsHarness& h) {
    // Motions are reduced so that a picture does not catch a row or group halfway.
    h.reduceMotion = true;
    h.loadDefaultWorld();
    h.audio.applications.clear();
    h.add("org.tessaly.demo.melody", "Melody", 0.8f);
    h.add("org.tessaly.demo.notes", "Notes", 0.375f);
    h.add("org.tessaly.demo.muted", "Podcasts", 0.6f, true);
    // Sample pictures, as desktop entries give them.
    auto withIcon = [&](const std::string& id, const std::string& symbol) {
        for (auto& a : h.audio.applications) {
            if (a.bundleID() == id) {
                // The application is replaced by a new one with the picture; identifier, name,
                // volume and mute are carried over, or the muted row would lose its state.
                a = AudioApplication(a.bundleID(), a.name(), ApplicationIcon::symbol(symbol, a.name()), {}, {}, a.volume(),
                                     a.isMuted());
            }
        }
    };
    withIcon("org.tessaly.demo.melody", "music.note");
    withIcon("org.tessaly.demo.muted", "podcasts");
    h.add("com.google.Chrome", "Google Chrome", 0.7f);
    h.tabs.running = {BrowserKind::chrome};
    h.tabs.tabEntries = {BrowserTabEntry{BrowserKind::chrome, "s", {1, "d", "Lecture recording", 0.5}},
                         BrowserTabEntry{BrowserKind::chrome, "s", {2, "e", "Music video", 0.9, true}}};
}

TEST(RowsRender, RowsAtRestMutedBrowserGroupAndPrompt) {
    for (bool collapsed : {false, true}) {
        // A new harness for each picture, so that the collapsed state does not carry over.
        RowsHarness h;
        rowsWorld(h);
        if (collapsed) h.model->setBrowserCollapsed(BrowserKind::chrome, true);
        render(collapsed ? "rows-browser-collapsed" : "rows-browser-expanded", [&] { return sectionOnPanel(h); });
    }
    RowsHarness prompt;
    rowsWorld(prompt);
    // A browser that runs without tab entries is what brings up the prompt, here under Chrome's
    // row.
    prompt.tabs.tabEntries.clear();
    prompt.tabs.running = {BrowserKind::chrome, BrowserKind::edge};
    render("rows-prompt", [&] { return sectionOnPanel(prompt); });

    RowsHarness inactive;
    rowsWorld(inactive);
    inactive.audio.controlEnabled = false;
    render("rows-controls-inactive", [&] { return sectionOnPanel(inactive); });
}

TEST(RowsRender, MuteButtonHoverStates) {
    RowsHarness h;
    rowsWorld(h);
    render("rows-mute-states", [&] {
        auto* desktop = sectionOnPanel(h);
        desktop->resize(404, 300);
        // Shown and laid out before the hover, which is then sent by hand. This way both buttons
        // appear hovered in one picture, which a single pointer could not do.
        desktop->show();
        QApplication::processEvents();
        auto* list = desktop->findChild<ApplicationVolumeList*>();
        // Hover the unmuted Melody and the muted Podcasts.
        for (const char* id : {"org.tessaly.demo.melody", "org.tessaly.demo.muted"}) {
            auto* button = list->column()->row(id)->muteButton();
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &enter);
        }
        return desktop;
    });
}

TEST(RowsRender, DraggedRowAndInsertionMarks) {
    for (bool after : {false, true}) {
        RowsHarness h;
        rowsWorld(h);
        // The drag is set in the session before any widget exists, so the rows must take up its
        // state as they are built. 30 puts the mark after Melody, 2 before it.
        h.session.begin("org.tessaly.demo.notes");
        h.session.updateReorderTarget("org.tessaly.demo.melody", after ? 30 : 2);
        render(after ? "rows-dragged-mark-after" : "rows-dragged-mark-before", [&] { return sectionOnPanel(h); });
    }
}

// The sort menu open under its button, as the desktop draws it: grabbed when shown, so in the
// appearance the render gives the view.
class OpenMenuPicture : public QLabel {
public:
    OpenMenuPicture(ApplicationSortMenuButton* button, QWidget* parent) : QLabel(parent), button_(button) {}

protected:
    void showEvent(QShowEvent* event) override {
        // Made as the button makes it when clicked: the button's menu, in the button's scheme.
        std::unique_ptr<QMenu> popup(button_->makeMenu(button_));
        // The menu is not popped up, so it must be given its size here before it is grabbed.
        popup->adjustSize();
        setPixmap(popup->grab());
        adjustSize();
        QLabel::showEvent(event);
    }

private:
    ApplicationSortMenuButton* button_;
};

TEST(SectionRender, TitlesSortMenuSearchEmptyAndSupplementalGroup) {
    RowsHarness many;
    rowsWorld(many);
    // With the four rows of rowsWorld() this makes 12, above the 11 at which the search field
    // appears. The names stop at "Player 8", so "Player 1" matches a single row.
    for (int i = 0; i < 8; ++i) many.add("org.example.p" + std::to_string(i), "Player " + std::to_string(i + 1), 0.5f);
    many.model->setApplicationSearch("Player 1");
    render("section-search", [&] { return sectionOnPanel(many); });

    RowsHarness empty;
    empty.reduceMotion = true;
    empty.loadDefaultWorld();
    empty.audio.applications.clear();
    render("section-empty", [&] { return sectionOnPanel(empty); });

    RowsHarness supplemental;
    supplemental.reduceMotion = true;
    supplemental.loadDefaultWorld();
    supplemental.audio.applications.clear();
    // Edge plays in a tab but has no row, so its group stands alone and takes the place of the
    // empty text.
    supplemental.tabs.running = {BrowserKind::edge};
    supplemental.tabs.tabEntries = {BrowserTabEntry{BrowserKind::edge, "s", {1, "d", "Radio stream", 0.6}}};
    render("section-supplemental-browser", [&] { return sectionOnPanel(supplemental); });

    RowsHarness grouped;
    rowsWorld(grouped);
    grouped.audio.independentOutputs = {grouped.audio.devices[1]};
    render("section-other-outputs-title", [&] { return sectionOnPanel(grouped); });

    RowsHarness menu;
    rowsWorld(menu);
    // With the custom order current, the picture shows the menu with all three entries.
    menu.audio.sortMode = ApplicationSortMode::custom;
    render("section-sort-menu", [&] {
        auto* desktop = sectionOnPanel(menu);
        // The picture is a child of the desktop but in no layout, so it lies over the panel at the
        // place given below and is deleted with the desktop.
        auto* shown = new OpenMenuPicture(desktop->findChild<ApplicationSortMenuButton*>(), desktop);
        shown->move(250, 62);
        return desktop;
    });
}

}  // namespace
}  // namespace tessaly
