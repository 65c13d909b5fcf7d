// The preset-name dialog: where it and its failure toast go, how long the toast stays, what the
// dialog submits and how it lives with the dialog coordinator; and its renders.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductToast.h"
#include "equalizer/editor/EqualizerPresetNameWindowController.h"
#include "equalizer/editor/PresetNamePlacement.h"
#include "foundation/concurrency/Scheduler.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "support/RenderSupport.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace placement = PresetNamePlacement;

// ---- Placement and time

struct OriginCase {
    // Becomes the end of the generated test's name, so it must be unique in the list and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    QRectF dialog;
    // Empty when no panel is visible; there is then nothing to centre on and no origin is
    // expected.
    std::optional<QRectF> panel;
    // Empty when the panel is on no screen; the centred origin is then expected without being
    // moved into an area.
    std::optional<QRectF> area;
    std::optional<QPointF> expected;
};

class DialogOrigin : public ::testing::TestWithParam<OriginCase> {};

// The panel decides only the horizontal position; the dialog keeps its own height on the screen
// unless the area forces it up.
TEST_P(DialogOrigin, CentredOverThePanelInsideItsScreen) {
    const auto& c = GetParam();
    EXPECT_EQ(placement::dialogOrigin(c.dialog, c.panel, c.area), c.expected);
}

// Spans x from 0 to 1440 and y from 25 to 900; the expected values below come from these edges.
const QRectF screen(0, 25, 1440, 875);  // below a 25-point top bar

// The panel at 1000, 380 wide, has its centre at 1190, so a 320-wide dialog starts at 1190 - 160 =
// 1030. The right-edge panel would give 1490 - 160 = 1330, held to 1440 - 320 = 1120; the
// left-edge one gives 0 - 160 = -160, held to 0. At y 820 a 150-high dialog would end at 970, past
// 900, so it moves up to 750.
INSTANTIATE_TEST_SUITE_P(
    Dialog, DialogOrigin,
    ::testing::Values(OriginCase{"noVisiblePanel", {560, 400, 320, 150}, std::nullopt, screen, std::nullopt},
                      OriginCase{"overThePanel", {560, 400, 320, 150}, QRectF(1000, 30, 380, 600), screen,
                                 QPointF(1030, 400)},
                      OriginCase{"panelAtTheRightEdge", {560, 400, 320, 150}, QRectF(1300, 30, 380, 600), screen,
                                 QPointF(1120, 400)},
                      OriginCase{"panelAtTheLeftEdge", {560, 400, 320, 150}, QRectF(-100, 30, 200, 600), screen,
                                 QPointF(0, 400)},
                      OriginCase{"belowTheArea", {560, 820, 320, 150}, QRectF(1000, 30, 380, 600), screen,
                                 QPointF(1030, 750)},
                      OriginCase{"panelOnNoScreen", {560, 400, 320, 150}, QRectF(1000, 30, 380, 600), std::nullopt,
                                 QPointF(1030, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToastFrame, BelowTheDialogUnlessThatLeavesTheArea) {
    const QSizeF toast(400, 60);
    // The dialog's centre is 560 + 160 = 720, so the 400-wide toast starts at 520, and its top is
    // the dialog's bottom, 400 + 150 = 550. In the next case the bottom is 890 and the toast would
    // end at 950, past 900, so it goes above at 800 - 60 = 740.
    EXPECT_EQ(placement::toastFrame({560, 400, 320, 150}, toast, screen), QRectF(520, 550, 400, 60));
    // Near the bottom: above the dialog instead.
    EXPECT_EQ(placement::toastFrame({560, 800, 320, 90}, toast, screen), QRectF(520, 740, 400, 60));
    // Near a side: inside the area.
    EXPECT_EQ(placement::toastFrame({1200, 400, 320, 150}, toast, screen), QRectF(1040, 550, 400, 60));
    // The centre is 140, so the toast would start at 140 - 200 = -60 and is held to the left edge.
    EXPECT_EQ(placement::toastFrame({-20, 400, 320, 150}, toast, screen), QRectF(0, 550, 400, 60));
    // A dialog that fills the area's height: above, kept inside the area.
    EXPECT_EQ(placement::toastFrame({560, 30, 320, 860}, toast, screen).top(), 25);
    // On no screen: the dialog grown by 400 is the area.
    EXPECT_EQ(placement::toastFrame({560, 400, 320, 150}, toast, std::nullopt), QRectF(520, 550, 400, 60));
}

// 27 characters would give 2.7 s and are raised to 5 s; 120 would give 12 s and are cut to 8 s.
// The accented letters at the end are 140 UTF-16 units but 70 visible characters, so 7 s shows
// that the units are not what is counted.
TEST(ToastDuration, TenthOfASecondPerCharacterBetweenFiveAndEightSeconds) {
    struct Case {
        int characters;
        Duration expected;
    };
    for (const Case& c : {Case{27, 5s}, Case{60, 6s}, Case{75, 7500ms}, Case{120, 8s}}) {
        EXPECT_EQ(placement::toastDuration(QString(c.characters, QChar(u'方'))), c.expected) << c.characters;
    }
    // The failure message the panel passes: 27 characters.
    EXPECT_EQ(placement::toastDuration(QStringLiteral("无法创建方案，请确认设备支持均衡器且方案数量未达上限。")), 5s);
    // A character is what the reader counts: a letter with its accent, a flag.
    EXPECT_EQ(placement::toastDuration(QString::fromUtf8("e\u0301").repeated(70)), 7s);
}

// ---- The dialog

struct NameDialog : ::testing::Test {
    // Members are built in this order because each later one needs the earlier: the coordinator
    // takes the windows, and the controller takes the coordinator and the scheduler.
    QtDialogWindows windows;
    QuickPanelDialogCoordinator dialogs{windows};
    // Time moves only when a test calls runDue() or advance(), so the toast's seconds pass without
    // waiting.
    ManualScheduler scheduler;
    EqualizerPresetNameWindowController controller{dialogs, scheduler};
    ScopedRecordingAnalytics analytics;
    // Holds every name handed to the callback, refused ones included, so its size counts attempts
    // rather than successes.
    std::vector<std::string> saved;
    bool accept = true;

    // The coordinator got the windows in its constructor; the link back can be made only now that
    // both exist.
    NameDialog() { windows.attach(dialogs); }

    // The callback reads `accept` when it runs, not when the request is made, so a test may change
    // the answer while the dialog is open. It captures the fixture and must not be called after
    // the fixture is gone.
    PresetNameRequest request(std::string title = "新建方案…", std::string initial = "", bool canSave = true) {
        return {std::move(title), std::move(initial), canSave, "无法创建方案，请确认设备支持均衡器且方案数量未达上限。",
                [this](const std::string& name) {
                    saved.push_back(name);
                    return accept;
                }};
    }
    // Needs an open dialog, because window() is null once it closes. The button is found by its
    // object name, so renaming it in the dialog breaks these tests.
    QAbstractButton* done() const { return controller.window()->findChild<QAbstractButton*>("presetNameDone"); }
    // Replaces the whole text, then sends real key events, so the field reacts as it would to a
    // user.
    void type(const QString& text) {
        controller.nameField()->clear();
        QTest::keyClicks(controller.nameField(), text);
    }
    bool registered(QWidget* window) { return dialogs.owns(QtDialogWindows::windowOf(window)); }
};

// Being visible and being seen are separate here: the window is shown with opacity 0 and turns
// opaque only when the scheduler runs its next turn. It must already be registered with the
// coordinator during that gap.
TEST_F(NameDialog, OpensInvisibleThenShowsOnTheNextTurnRegisteredAboveThePanel) {
    controller.present(request());
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowOpacity(), 0);
    EXPECT_TRUE(registered(window));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window->width(), 320);

    scheduler.runDue();
    EXPECT_EQ(window->windowOpacity(), 1);
}

// Everything in the second request is dropped, its canSave of false included, so the open dialog
// keeps its title, its text and the right to save.
TEST_F(NameDialog, ASecondPresentOnlyFrontsTheOpenDialog) {
    controller.present(request("新建方案…", "First"));
    QWidget* window = controller.window();
    controller.present(request("重命名方案", "Second", false));
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.title(), "新建方案…");
    EXPECT_EQ(controller.name(), "First");
    EXPECT_TRUE(controller.canSave());
}

TEST_F(NameDialog, DoneIsEnabledOnlyForASavableNonBlankName) {
    controller.present(request("新建方案…", "", false));
    type("Warm");
    EXPECT_FALSE(done()->isEnabled());
    // Calling save() directly goes round the disabled button and shows that the method itself also
    // refuses.
    controller.save();
    EXPECT_TRUE(saved.empty());
    // Without this the next present would only front the dialog that cannot save.
    controller.cancel();

    controller.present(request());
    EXPECT_FALSE(done()->isEnabled());
    type("   ");
    EXPECT_FALSE(done()->isEnabled());
    QTest::keyClick(controller.nameField(), Qt::Key_Return);  // recorded, nothing submitted
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(analytics->interactions().back(), AnalyticsControl::toneCreateSave);
    type(" a ");
    EXPECT_TRUE(done()->isEnabled());
    done()->click();
    // The blank check looks past the spaces, but the name is passed on exactly as typed, with its
    // spaces kept.
    EXPECT_EQ(saved, std::vector<std::string>{" a "});
    EXPECT_EQ(controller.window(), nullptr);
}

// The message has 27 characters, so each toast lasts the minimum of 5 s.
TEST_F(NameDialog, ARefusedNameKeepsTheDialogAndShowsTheToastForItsTime) {
    accept = false;
    controller.present(request("重命名方案", "Mine"));
    scheduler.runDue();
    controller.submit();
    // An assertion that stops the test, since the lines below dereference the window and the
    // toast.
    ASSERT_TRUE(controller.failed());
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(controller.name(), "Mine");
    QWidget* toast = controller.failureToast().panel();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->isVisible());
    // The toast must neither catch clicks nor take the focus, so the user can go on correcting the
    // name while it shows.
    EXPECT_TRUE(toast->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(toast->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(registered(toast));

    // A second refusal replaces the toast and starts its 5 s again.
    scheduler.advance(4s);
    controller.submit();
    QWidget* second = controller.failureToast().panel();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, toast);
    // Now 8.9 s after the first refusal but 4.9 s after the second: the first toast's timer would
    // have fired at 5 s, so a survivor here proves that the old timer no longer applies. The last
    // 100 ms complete the second toast's own 5 s.
    scheduler.advance(4900ms);
    EXPECT_EQ(controller.failureToast().panel(), second);
    scheduler.advance(100ms);
    EXPECT_EQ(controller.failureToast().panel(), nullptr);
    EXPECT_EQ(controller.window(), window);

    // Closing the dialog closes its toast.
    controller.submit();
    controller.cancel();
    EXPECT_EQ(controller.failureToast().panel(), nullptr);
    // Three submissions, all refused, and each reached the callback.
    EXPECT_EQ(saved.size(), 3u);
}

TEST_F(NameDialog, EscapeAndCancelCloseWithoutCallingBack) {
    for (bool escape : {true, false}) {
        controller.present(request());
        type("Kept");
        QWidget* window = controller.window();
        // Turns null when the widget is destroyed, which a plain pointer could not show.
        const QPointer<QWidget> guard(window);
        if (escape) {
            QTest::keyClick(controller.nameField(), Qt::Key_Escape);
        } else {
            window->findChild<QAbstractButton*>("presetNameCancel")->click();
        }
        EXPECT_EQ(controller.window(), nullptr);
        EXPECT_FALSE(registered(window));
        // Deferred deletes wait for an event loop and none is running here, so the test delivers
        // them itself before it expects the guard to be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(analytics->interactions().back(), AnalyticsControl::toneCreateCancel);

    // A later present builds a fresh dialog with its own arguments.
    controller.present(request("重命名方案", "Other"));
    EXPECT_EQ(controller.title(), "重命名方案");
    EXPECT_EQ(controller.nameField()->text(), "Other");
}

// One key gives exactly one record, which also shows that opening the dialog records nothing.
TEST_F(NameDialog, TypingIsRecordedAsAnEdit) {
    controller.present(request());
    type("W");
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::toneName});
}

// ---- Renders

// The dialog (and its toast) composed on a desktop in both schemes: equalizer-dialog-<stem>.
void renderDialog(NameDialog& fixture, const std::string& stem, PresetNameRequest request, const QString& typed,
                  bool refuse) {
    // Both passes use the same controller, so each must end with the dialog closed; otherwise the
    // second present would be ignored and the window missing from its own scheme's picture.
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        fixture.accept = !refuse;
        fixture.controller.present(request);
        // Runs the turn that makes the window opaque.
        fixture.scheduler.runDue();
        QWidget* window = fixture.controller.window();
        forceColorScheme(window, scheme);
        // A null string means keep the request's initial text; an empty but non-null one would
        // clear the field.
        if (!typed.isNull()) fixture.type(typed);
        if (refuse) fixture.controller.submit();
        // Stays null unless the name was refused, and so decides the canvas height and whether a
        // toast is drawn.
        QWidget* toast = fixture.controller.failureToast().panel();
        QApplication::processEvents();

        constexpr qreal ratio = 2;
        const QSize canvas(560, toast ? 330 : 260);
        // The image is sized in device pixels, 1120 by 520 without a toast; setting the ratio next
        // lets all the drawing below use the 560 by 260 logical size.
        QImage image(canvas * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        QLinearGradient desktop(0, 0, canvas.width(), canvas.height());
        const bool dark = scheme == ColorScheme::dark;
        desktop.setColorAt(0, dark ? QColor(40, 30, 90) : QColor(120, 170, 255));
        desktop.setColorAt(1, dark ? QColor(20, 70, 80) : QColor(150, 230, 200));
        painter.fillRect(QRect(QPoint(), canvas), desktop);
        // A 320-wide dialog starts at (560 - 320) / 2 = 120.
        const QPoint at((canvas.width() - window->width()) / 2, 30);
        // Leaving out the window background flag lets the painted desktop show through the
        // translucent parts.
        window->render(&painter, at, QRegion(), QWidget::DrawChildren);
        // The toast keeps its real offset from the dialog, so the picture shows the placement the
        // controller chose.
        if (toast) toast->render(&painter, at + (toast->pos() - window->pos()), QRegion(), QWidget::DrawChildren);
        painter.end();
        const auto path = test::renderFile("equalizer-dialog-" + stem, scheme);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        fixture.controller.cancel();
    }
}

TEST_F(NameDialog, Renders) {
    renderDialog(*this, "new-preset", request(), QString(), false);
    renderDialog(*this, "renaming", request("重命名方案", "Late Night"), QStringLiteral("Late Night Jazz"), false);
    renderDialog(*this, "refused", request("新建方案…"), QStringLiteral("Warm Bass"), true);
}

}  // namespace
}  // namespace tessaly
