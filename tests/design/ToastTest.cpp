/*
 * Checks how long a toast's message stays up, what replaces or holds it, and where its capsule
 * sits in a window, and ends with a check of the switch's `clicked` signal. The display tests run
 * the timing alone on a manual scheduler, so time passes only when a test advances it. The widget
 * tests put a whole toast in a shown window on such a scheduler. There the message's time and the
 * fade are separate: advancing the scheduler ends the first, `finishTransitions` the second, and
 * `processEvents` lets layouts settle before geometry is read.
 */
#include "design/controls/ProductSwitch.h"
#include "design/controls/ProductToast.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// A display over a manual clock, with the time at which its message last went away.
struct DisplayHarness {
    // Declared first because the display and `start` are initialised from it, and members are
    // initialised in the order of their declaration.
    ManualScheduler scheduler;
    ProductToastDisplay display{scheduler};
    MonotonicTime start = scheduler.now();
    std::optional<double> clearedAt;

    DisplayHarness() {
        // The signal also comes when a message appears, so a time is noted only if nothing is
        // displayed. A later clearing overwrites an earlier one, which lets a test notice a
        // message that is cleared twice.
        QObject::connect(&display, &ProductToastDisplay::displayChanged, [this] {
            if (!display.displayedMessage()) clearedAt = toSeconds(scheduler.now() - start);
        });
    }
    // Takes a time counted from the start, not a step: `at(2)` followed by `at(3)` advances by one
    // second. Calls must go forward in time.
    void at(double seconds) { scheduler.advance(start + fromSeconds(seconds) - scheduler.now()); }
};

TEST(ProductToastDisplay, StaysATenthOfASecondPerPerceivedCharacterFromThreeToEightSeconds) {
    struct Row {
        const char* name;
        QString message;
        double seconds;
    };
    // At a tenth of a second each, three characters give 0.3 and are raised to 3, while 120 give
    // 12 and are cut to 8. The cluster row counts 40 + 1 + 1 = 42 and gives 4.2.
    const Row rows[] = {
        {"three characters", "abc", 3},
        {"forty-five characters", QString(45, 'x'), 4.5},
        {"a hundred and twenty characters", QString(120, 'x'), 8},
        {"forty-five Chinese characters", QString(45, QChar(0x58F0)), 4.5},
        // An emoji flag (two code points) and a letter with a combining accent each count once.
        {"grapheme clusters", QString(40, 'a') + QString::fromUtf8("\U0001F1E9\U0001F1EA") + QString::fromUtf8("e\u0301"), 4.2},
        {"empty", "", 3},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ProductToastDisplay::displayTime(row.message), fromSeconds(row.seconds)) << row.name;

        DisplayHarness harness;
        harness.display.present(row.message, false, QUuid::createUuid());
        ASSERT_EQ(harness.display.displayedMessage(), row.message) << row.name;
        // Still up a millisecond before its end and gone at the end itself, which pins the time
        // from both sides.
        harness.at(row.seconds - 0.001);
        EXPECT_TRUE(harness.display.displayedMessage()) << row.name;
        harness.at(row.seconds);
        EXPECT_FALSE(harness.display.displayedMessage()) << row.name;
        EXPECT_EQ(harness.clearedAt, row.seconds) << row.name;
    }
}

TEST(ProductToastDisplay, ClearedMessagesAreHeldFromWhenTheyAppeared) {
    struct Row {
        const char* name;
        bool inProgress;
        double clearAt;
        double goneAt;
    };
    // Progress is held for at least one second from when it appeared, and a message for its full
    // three. In the last row the clearing comes at 5, after the message left at 3, and must not be
    // reported again, or `clearedAt` would read 5.
    const Row rows[] = {
        {"progress cleared early is held to one second", true, 0.3, 1.0},
        {"progress cleared after two seconds goes at once", true, 2.0, 2.0},
        {"message cleared early keeps its full time", false, 1.0, 3.0},
        {"message cleared after its time is already gone", false, 5.0, 3.0},
    };
    for (const auto& row : rows) {
        DisplayHarness harness;
        const auto id = QUuid::createUuid();
        harness.display.present("abc", row.inProgress, id);
        harness.at(row.clearAt);
        harness.display.present(std::nullopt, false, id);
        // One leap past every end in the table. The exact times still come out because the harness
        // reads the scheduler's clock at the moment the display clears.
        harness.scheduler.advance(10s);
        EXPECT_EQ(harness.clearedAt, row.goneAt) << row.name;
        EXPECT_EQ(harness.scheduler.pendingCount(), 0u) << row.name;
    }
}

TEST(ProductToastDisplay, OnlyAChangedKeyRestartsTheTime) {
    DisplayHarness harness;
    const auto first = QUuid::createUuid();
    harness.display.present("abc", false, first);
    harness.at(2);
    harness.display.present("abc", false, first);  // a redraw: nothing restarts
    harness.at(3);
    EXPECT_EQ(harness.clearedAt, 3);

    harness.clearedAt.reset();
    // Shown at 3, this would go at 6. The new key at 5 starts the time again, so it goes at 5 + 3
    // = 8.
    harness.display.present("abc", false, QUuid::createUuid());
    harness.at(5);
    harness.display.present("abc", false, QUuid::createUuid());  // the same text shown again
    harness.at(7.9);
    EXPECT_TRUE(harness.display.displayedMessage());
    harness.at(8);
    EXPECT_EQ(harness.clearedAt, 8);

    // Only the progress flag changes: shown again with the new indicator and its own time.
    const auto id = QUuid::createUuid();
    harness.display.present("abc", true, id);
    // Twelve seconds on, past the longest time a message gets, progress is still up: it does not
    // run out by itself. Dropping the flag at 20 starts three seconds that end at 23.
    harness.at(20);
    EXPECT_TRUE(harness.display.displayedProgress());
    harness.display.present("abc", false, id);
    EXPECT_FALSE(harness.display.displayedProgress());
    harness.at(22.9);
    EXPECT_TRUE(harness.display.displayedMessage());
    harness.at(23);
    EXPECT_FALSE(harness.display.displayedMessage());
}

TEST(ProductToastDisplay, AFinalMessageReplacesProgressAtOnceForItsOwnTime) {
    DisplayHarness harness;
    harness.display.present("导出中…", true, QUuid::createUuid());
    harness.at(0.2);
    // The one-second hold covers a cleared progress, not one that is replaced. The new message has
    // three characters, so it goes at 0.2 + 3 = 3.2.
    harness.display.present("已导出", false, QUuid::createUuid());
    EXPECT_EQ(harness.display.displayedMessage(), QString("已导出"));
    EXPECT_FALSE(harness.display.displayedProgress());
    harness.at(3.1);
    EXPECT_TRUE(harness.display.displayedMessage());
    harness.at(3.2);
    EXPECT_EQ(harness.clearedAt, 3.2);
}

TEST(ProductToastDisplay, AHostWithNothingToShowShowsNothing) {
    DisplayHarness harness;
    QSignalSpy changes(&harness.display, &ProductToastDisplay::displayChanged);
    harness.display.present(std::nullopt, false, std::nullopt);
    harness.scheduler.advance(10s);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(harness.display.displayedMessage());
}

TEST(ProductToastDisplay, AWallClockSetBackDoesNotStretchAHeldMessage) {
    DisplayHarness harness;
    const auto id = QUuid::createUuid();
    harness.display.present("abc", true, id);
    harness.at(0.3);
    // The hold has to be measured on the monotonic clock. Measured on the wall clock, now an hour
    // back, the message would stay for an hour more.
    harness.scheduler.manualClock().setWallTime(harness.scheduler.wallNow() - std::chrono::hours(1));
    harness.display.present(std::nullopt, false, id);
    harness.scheduler.advance(10s);
    EXPECT_EQ(harness.clearedAt, 1.0);
}

// A window with a button along its bottom edge, under the capsule.
struct ToastWindow {
    // Declared before the window so that it is destroyed after it: the toast belongs to the window
    // and works with this scheduler.
    ManualScheduler scheduler;
    QWidget window;
    QPushButton* button;
    ProductToast* toast;

    ToastWindow() {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton("under the toast", &window);
        button->setFixedSize(300, 120);
        layout->addWidget(button, 0, Qt::AlignHCenter | Qt::AlignBottom);
        toast = new ProductToast(&window, scheduler);
        window.resize(600, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(ProductToast, ClicksUnderTheCapsuleReachTheControlThere) {
    ToastWindow view;
    view.toast->present("一条很长的提示信息，盖在按钮上面", false, QUuid::createUuid());
    view.toast->finishTransitions();
    QApplication::processEvents();
    ASSERT_TRUE(view.toast->content()->isVisible());
    // The capsule's rectangle is in the content's coordinates. Adding the content's position is
    // enough to reach window coordinates because the toast covers the window exactly, as checked
    // below.
    const QPoint centre = view.toast->content()->capsuleRect().center().toPoint() + view.toast->content()->pos();
    ASSERT_TRUE(view.button->geometry().contains(centre));
    EXPECT_EQ(view.toast->geometry(), view.window.rect());

    QSignalSpy clicks(view.button, &QPushButton::clicked);
    // Sent to the native window, so that Qt itself looks up the widget under the point. A click
    // sent to the button would skip that search and pass even with the toast in the way.
    QTest::mouseClick(view.window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(ProductToast, CapsuleFollowsTheDisplayAndStaysCentredAlongTheBottomAndNarrow) {
    ToastWindow view;
    view.toast->present("abc", false, QUuid::createUuid());
    view.toast->finishTransitions();
    QApplication::processEvents();
    auto* content = view.toast->content();
    EXPECT_TRUE(view.toast->isCapsuleShown());
    EXPECT_EQ(content->message(), "abc");
    EXPECT_LT(content->capsuleRect().width(), 120);  // narrow for a short message
    EXPECT_EQ(content->geometry().center().x(), view.window.rect().center().x());
    EXPECT_EQ(content->geometry().bottom(), view.window.rect().bottom());

    view.toast->present(QString(300, QChar(0x58F0)), false, QUuid::createUuid());
    QApplication::processEvents();
    EXPECT_LE(content->capsuleRect().width(), ProductToastContent::maximumCapsuleWidth);
    EXPECT_GT(content->capsuleRect().height(), 60);  // wrapped over several lines

    // A host narrower than the widest capsule: the message wraps within it.
    view.window.resize(view.window.minimumSizeHint().width(), 500);
    QApplication::processEvents();
    // Guards the two checks after it: in a window as wide as the widest capsule they would prove
    // nothing.
    ASSERT_LT(view.window.width(), ProductToastContent::maximumCapsuleWidth);
    EXPECT_GE(content->geometry().left(), 0);
    EXPECT_LE(content->geometry().right(), view.window.rect().right());

    view.window.resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(view.toast->geometry(), view.window.rect());

    // Eight seconds is the longest display time, which 300 characters reach. The capsule counts as
    // not shown at once, but its widget stays visible until the fade has ended.
    view.scheduler.advance(8s);
    EXPECT_FALSE(view.toast->isCapsuleShown());
    view.toast->finishTransitions();
    EXPECT_FALSE(content->isVisible());
}

// A host that reserves the toast's room in its layout has its content end above the capsule
// while the capsule is up and while it fades out, and back at its foot once it is gone.
TEST(ProductToast, AHostReservingItsRoomKeepsItsContentClearOfTheCapsule) {
    ToastWindow view;
    view.toast->reserveRoomIn(view.window.layout());
    // Measured with the room already reserved but nothing presented, so it is the place the button
    // must come back to.
    const int restingBottom = view.button->geometry().bottom();
    for (const int inset : {0, 30}) {
        view.toast->setBottomInset(inset);
        // Long enough to wrap onto several lines.
        view.toast->present(QString(120, QChar(0x58F0)), false, QUuid::createUuid());
        QApplication::processEvents();
        auto* content = view.toast->content();
        // Kept as a value, so the checks during the fade-out compare against where the capsule
        // stood when it came up.
        const QRectF capsule = content->capsuleRect().translated(content->pos());
        EXPECT_LT(view.button->geometry().bottom(), capsule.top()) << "fading in";
        EXPECT_LE(capsule.bottom(), view.window.height() - inset) << inset;
        view.toast->finishTransitions();
        QApplication::processEvents();
        EXPECT_LT(view.button->geometry().bottom(), capsule.top()) << inset;

        view.scheduler.advance(8s);
        QApplication::processEvents();
        EXPECT_FALSE(view.toast->isCapsuleShown());
        EXPECT_LT(view.button->geometry().bottom(), capsule.top()) << "fading out";
        view.toast->finishTransitions();
        QApplication::processEvents();
        // The same foot for both insets: an inset without a capsule takes no room from the
        // content.
        EXPECT_EQ(view.button->geometry().bottom(), restingBottom) << inset;
    }
}

TEST(ProductToast, ShowsTheMessageAsPlainText) {
    ToastWindow view;
    view.toast->present("<b>bold</b>", false, QUuid::createUuid());
    auto* label = view.toast->content()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // A label's default format guesses from the text and would turn these tags into bold type.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(ProductSwitch, OnlyAUserGestureEmitsClicked) {
    ProductSwitch control;
    control.show();
    QSignalSpy clicks(&control, &ProductSwitch::clicked);
    control.setChecked(true);
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(&control, Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    // The click turns the switch from on to off, and the signal carries the new state.
    EXPECT_FALSE(clicks.at(0).at(0).toBool());
    EXPECT_EQ(control.sizeHint(), ProductSwitch::smallSize);
}

}  // namespace
}  // namespace tessaly
