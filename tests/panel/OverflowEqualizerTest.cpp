/*
 * Drives the overflow equaliser against real Qt windows with a scheduler the test runs by hand.
 * Each wish passed to update takes effect only when runDue runs the pending hop, so a test reads
 * the window after that call. The callbacks carried by a wish count content builds and close
 * reports, which tells a rebuilt editor from a new window and a user's close from the panel's own.
 */
#include "panel/QuickPanelOverflowEqualizer.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Wish = QuickPanelOverflowEqualizer::Wish;

struct OverflowHarness {
    // Order matters: the coordinator is built on windows, and overflow on the scheduler and the
    // coordinator. Destruction runs in reverse, so overflow goes before everything it was given.
    ManualScheduler scheduler;
    QtDialogWindows windows;
    QuickPanelDialogCoordinator coordinator{windows};
    QWindow panel;
    QuickPanelOverflowEqualizer overflow{scheduler, &coordinator};
    int closes = 0;
    int builds = 0;

    OverflowHarness() {
        coordinator.setSourceWindow(&panel);
        windows.attach(coordinator);
    }

    // The callbacks capture this harness, so it must outlive any window or pending hop that holds
    // them. The count rises before the label is made, so the first editor reads "Editor 1".
    Wish wish(bool presented) {
        return {presented, [this] { ++closes; }, [this](QWidget* parent) {
                    ++builds;
                    auto* content = new QLabel(QStringLiteral("Editor %1").arg(builds), parent);
                    // As the panel hands it over: the editor already padded and 400 wide.
                    content->setFixedSize(QuickPanelOverflowEqualizer::width, 240);
                    return content;
                }};
    }

    int openWindows() const {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == "均衡器") ++count;
        }
        return count;
    }
};

TEST(QuickPanelOverflowEqualizer, AppliesOnlyTheLatestWishOfATurn) {
    OverflowHarness h;
    h.overflow.update(h.wish(true));
    h.overflow.update(h.wish(true));
    h.overflow.update(h.wish(true));
    EXPECT_EQ(h.overflow.window(), nullptr);  // nothing before the hop
    h.scheduler.runDue();
    ASSERT_NE(h.overflow.window(), nullptr);
    EXPECT_EQ(h.openWindows(), 1);
    EXPECT_EQ(h.builds, 1);
    EXPECT_EQ(h.overflow.window()->width(), 400) << "the content's width, no inset of the window's own";
    EXPECT_EQ(h.overflow.window()->findChild<QLabel*>()->geometry().topLeft(), QPoint(0, 0));

    // Closed and reopened in one turn: the window stays open, its content rebuilt.
    QWidget* window = h.overflow.window();
    // The last wish wins, so the false one never closes the window: builds goes from 1 to 2 while
    // closes stays 0.
    h.overflow.update(h.wish(false));
    h.overflow.update(h.wish(true));
    h.scheduler.runDue();
    EXPECT_EQ(h.overflow.window(), window);
    EXPECT_EQ(h.builds, 2);
    EXPECT_EQ(h.closes, 0);
}

TEST(QuickPanelOverflowEqualizer, TheUsersCloseReportsOnceAndThePanelsCloseNever) {
    OverflowHarness h;
    h.overflow.update(h.wish(true));
    h.scheduler.runDue();
    ASSERT_NE(h.overflow.window(), nullptr);
    h.overflow.window()->close();  // the close button
    // QWidget::close delivers its event at once, so the report is checked without running the
    // scheduler.
    EXPECT_EQ(h.closes, 1);
    EXPECT_EQ(h.overflow.window(), nullptr);
    EXPECT_FALSE(h.coordinator.isPresented());

    h.overflow.update(h.wish(true));
    h.scheduler.runDue();
    ASSERT_NE(h.overflow.window(), nullptr);
    EXPECT_TRUE(h.coordinator.isPresented());
    h.overflow.update(h.wish(false));  // the equaliser was turned off
    h.scheduler.runDue();
    EXPECT_EQ(h.overflow.window(), nullptr);
    EXPECT_EQ(h.closes, 1);
    EXPECT_FALSE(h.coordinator.isPresented());
}

TEST(QuickPanelOverflowEqualizer, OpensCentredAboveTheShownPanelAndDropsHopsThatOutliveIt) {
    OverflowHarness h;
    h.panel.show();
    h.overflow.update(h.wish(true));
    h.scheduler.runDue();
    QWidget* window = h.overflow.window();
    ASSERT_NE(window, nullptr);
    const QRect available = h.panel.screen()->availableGeometry();
    // QRect::center rounds down to whole pixels, so two centred rectangles may differ by one.
    EXPECT_NEAR(window->frameGeometry().center().x(), available.center().x(), 1);
    EXPECT_NEAR(window->frameGeometry().center().y(), available.center().y(), 1);
    EXPECT_EQ(h.windows.level(QtDialogWindows::windowOf(window)), 26);

    auto overflow = std::make_unique<QuickPanelOverflowEqualizer>(h.scheduler, &h.coordinator);
    overflow->update(h.wish(true));
    overflow.reset();
    h.scheduler.runDue();  // the hop finds its owner gone
    // The one window left belongs to h.overflow; the second equaliser was destroyed with its wish
    // still pending.
    EXPECT_EQ(h.openWindows(), 1);
}

}  // namespace
}  // namespace tessaly
