// The help of cut names in the quick panel: when a name counts as cut, the delay, where the panel
// shows and what closes it.

#include "design/appearance/ProductTextStyle.h"
#include "foundation/concurrency/Scheduler.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/QuickPanelNameHelp.h"

#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace Geometry = QuickPanelNameHelpGeometry;

// A name is cut when its natural size exceeds the visible one by more than 0.5 in either
// direction: 101 against 100.4 is cut, 100.5 against 100 is not, and 14.6 against 14 in height is
// enough although the width fits. A visible size with a zero or NaN side never counts as cut, as
// for a label that has no layout yet.
TEST(NameHelpGeometry, ANameIsCutOnlyBeyondHalfAPoint) {
    const struct {
        QSizeF visible;
        QSizeF natural;
        bool truncated;
    } rows[] = {
        {{100.4, 14}, {100.8, 14}, false},
        {{100.4, 14}, {101, 14}, true},
        {{100, 14}, {100.5, 14}, false},
        {{100, 14}, {90, 14.6}, true},
        {{0, 0}, {200, 14}, false},
        {{100, 0}, {200, 14}, false},
        {{0, 14}, {200, 14}, false},
        {{std::nan(""), 14}, {200, 14}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Geometry::isTruncated(row.visible, row.natural), row.truncated)
            << row.visible.width() << "x" << row.visible.height() << " for " << row.natural.width() << "x"
            << row.natural.height();
    }
}

TEST(NameHelpGeometry, ALongNameWrapsWithin320) {
    const QFont font = ProductFont::system(12);
    const QString spaced = QString("Lecture ").repeated(75);  // 600 characters
    // Without a single space, the text can only stay within the width if lines may also break
    // inside a word.
    const QString unbroken = QString("x").repeated(600);
    for (const QString& text : {spaced, unbroken}) {
        const QSizeF fitting = Geometry::wrappedTextSize(text, font, 300);
        const QSizeF panel = Geometry::panelSize(fitting);
        EXPECT_LE(panel.width(), 320);
        // The panel is 20 wider than its text, so between 300 and 320 means the longest line takes
        // more than 280 of the 300 allowed.
        EXPECT_GT(panel.width(), 300);
        EXPECT_GT(fitting.height(), 5 * QFontMetricsF(font).height()) << "several lines";
    }
    const QSizeF shortText = Geometry::wrappedTextSize("Radio", font, 300);
    EXPECT_EQ(Geometry::panelSize(shortText), QSizeF(shortText.width() + 20, shortText.height() + 14));
}

// The panel goes 4 below the name, so 100 + 16 + 4 = 120. Near the bottom 780 + 40 would pass 800,
// so it goes 4 above: 760 - 4 - 40 = 716. At the right edge it is pushed back to 1000 - 200 = 800,
// and the left edge wins last: on a screen 150 wide, 150 - 200 = -50 becomes 0. Without a screen
// the name is too small an area to hold the panel below it, which gives 100 - 4 - 40 = 56.
TEST(NameHelpGeometry, ThePanelShowsBelowAboveOrPushedLeft) {
    const QRectF screen(0, 0, 1000, 800);
    const QSizeF panel(200, 40);
    const struct {
        const char* name;
        QRectF anchor;
        std::optional<QRectF> area;
        QPointF topLeft;
    } rows[] = {
        {"below, left-aligned", {100, 100, 82, 16}, screen, {100, 120}},
        {"near the bottom: above", {100, 760, 82, 16}, screen, {100, 716}},
        {"at the right edge: pushed left", {900, 100, 82, 16}, screen, {800, 120}},
        {"never past the left edge", {-50, 100, 82, 16}, screen, {0, 120}},
        {"a screen narrower than the panel", {10, 100, 82, 16}, QRectF(0, 0, 150, 800), {0, 120}},
        {"a second screen", {1100, 300, 82, 16}, QRectF(1000, 200, 800, 600), {1100, 320}},
        {"no screen: the name itself is the area, so above it", {100, 100, 82, 16}, std::nullopt, {100, 56}},
    };
    for (const auto& row : rows) EXPECT_EQ(Geometry::topLeft(row.anchor, row.area, panel), row.topLeft) << row.name;
    // The one conversion between the two systems is its own inverse.
    const QRectF r(3, 5, 7, 11);
    EXPECT_EQ(Geometry::flipped(Geometry::flipped(r)), r);
    // The y axis is mirrored, so the old bottom edge becomes the new top: -(5 + 11) = -16.
    // Position in x and the size stay.
    EXPECT_EQ(Geometry::flipped(r), QRectF(3, -16, 7, 11));
}

// A shown window with one label and its help, driven by a hand-moved clock and by sent events
// instead of a real pointer. The window owns the label and the help is found among the label's
// children, so the raw pointers are not deleted here. The scheduler is declared first and so
// outlives the window and the help that uses it.
struct LabelHarness {
    ManualScheduler scheduler;
    QWidget window;
    PanelElidedLabel* label = new PanelElidedLabel(ProductFont::system(11), &window);
    QuickPanelNameHelpModifier* help = nullptr;

    explicit LabelHarness(const QString& text, int width = 82) {
        label->setFullText(text);
        label->setFixedWidth(width);
        label->move(20, 20);
        window.resize(300, 100);
        window.show();
        // The label gets its real geometry before the help is attached and starts comparing sizes.
        QApplication::processEvents();
        // The first text is what the panel says, the second is the name whose size decides whether
        // it is cut.
        help = quickPanelNameHelp(scheduler, label, "Chrome · " + text, text);
    }
    void enter() {
        QEvent event(QEvent::Enter);
        // sendEvent delivers at once, so the wait has already begun when this returns.
        QApplication::sendEvent(label, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(label, &event);
    }
    QuickPanelNameHelpPanel* shown() { return help->help().panel(); }
};

TEST(QuickPanelNameHelp, ShowsACutNameAfterTheDelayAndClosesOnLeave) {
    LabelHarness h("An unusually long title of a tab that plays");
    ASSERT_TRUE(h.help->isTruncated());
    h.enter();
    h.scheduler.advance(290ms);
    EXPECT_FALSE(h.shown());
    h.leave();
    // Going well past the delay shows that leaving cancelled the wait rather than only postponing
    // the panel.
    h.scheduler.advance(1s);
    EXPECT_FALSE(h.shown()) << "left before 0.3 s";

    h.enter();
    h.scheduler.advance(300ms);
    ASSERT_TRUE(h.shown());
    EXPECT_TRUE(h.shown()->isVisible());
    EXPECT_EQ(h.shown()->text(), "Chrome · An unusually long title of a tab that plays");
    EXPECT_TRUE(h.shown()->windowFlags().testFlag(Qt::ToolTip));
    // A panel that took pointer input could draw the pointer off the label, and the resulting
    // leave event would close it again.
    EXPECT_TRUE(h.shown()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(h.shown()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), h.shown());
    const QPoint labelBottom = h.label->mapToGlobal(QPoint(0, h.label->height()));
    // Near the lower edge of the screen the panel opens above the name, so the position is checked
    // only when it lies below.
    if (h.shown()->y() > labelBottom.y()) {
        EXPECT_EQ(h.shown()->pos(), QPoint(labelBottom.x(), labelBottom.y() + 4));
    }
    h.leave();
    EXPECT_FALSE(h.shown());
}

TEST(QuickPanelNameHelp, ANameThatFitsOrAnEmptyOneShowsNothing) {
    // At a width of 200 the short name fits, so entering must not even lead to a late panel.
    LabelHarness fits("Radio", 200);
    EXPECT_FALSE(fits.help->isTruncated());
    fits.enter();
    fits.scheduler.advance(1s);
    EXPECT_FALSE(fits.shown());

    // Cut, but nothing to say.
    LabelHarness empty("An unusually long title of a tab that plays");
    empty.help->setTexts({}, "An unusually long title of a tab that plays");
    empty.enter();
    empty.scheduler.advance(1s);
    EXPECT_FALSE(empty.shown());
}

TEST(QuickPanelNameHelp, ATextChangeOrTheWindowHidingClosesIt) {
    LabelHarness h("An unusually long title of a tab that plays");
    h.enter();
    h.scheduler.advance(300ms);
    ASSERT_TRUE(h.shown());
    // A new title under the pointer: closed at once, shown again after a new delay.
    h.help->setTexts("Chrome · Another rather long title of the same tab", "Another rather long title of the same tab");
    EXPECT_FALSE(h.shown());
    // No new enter event is sent: the 300 ms count from the text change, so 299 ms is still too
    // early and 1 ms more opens it.
    h.scheduler.advance(299ms);
    EXPECT_FALSE(h.shown());
    h.scheduler.advance(1ms);
    ASSERT_TRUE(h.shown());

    h.window.hide();
    EXPECT_FALSE(h.shown());
    // A wait left running would open a panel beside a window that is no longer there.
    EXPECT_FALSE(h.help->help().isWaiting());
    // Shown again while the pointer rests, the window being back.
    h.window.show();
    h.enter();
    h.scheduler.advance(300ms);
    EXPECT_TRUE(h.shown());
    h.window.close();
    EXPECT_FALSE(h.shown());
}

TEST(QuickPanelNameHelp, SwitchingToAnotherApplicationClosesIt) {
    LabelHarness h("An unusually long title of a tab that plays");
    h.enter();
    h.scheduler.advance(300ms);
    ASSERT_TRUE(h.shown());
    // Emits the application's own signal directly, so the test does not depend on another program
    // taking the focus.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(h.shown());
    // Waiting ends too.
    h.leave();
    h.enter();
    // This time the application goes inactive during the wait, with no panel open yet.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    h.scheduler.advance(1s);
    EXPECT_FALSE(h.shown());
}

TEST(QuickPanelNameHelp, AttachingAgainKeepsOneHelp) {
    LabelHarness h("An unusually long title of a tab that plays");
    EXPECT_EQ(quickPanelNameHelp(h.scheduler, h.label, "other"), h.help);
    // A second help on the same label would react to the same events and open a second panel.
    EXPECT_EQ(h.label->findChildren<QuickPanelNameHelpModifier*>().size(), 1);
    // The label's own tooltip gives way to the help.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), h.label->mapToGlobal(QPoint(2, 2)));
    // sendEvent returns true when the event was handled, which here means the tip request is
    // consumed instead of opening the usual tooltip.
    EXPECT_TRUE(QApplication::sendEvent(h.label, &tip));
}

}  // namespace
}  // namespace tessaly
