// The welcome page: its words, frame values and forming icon, its state from waiting to
// completed, the fitting and caching of the word images, and the activation surface.

#include "design/appearance/AppearanceEnvironment.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "shell/onboarding/OnboardingWelcomeModel.h"
#include "shell/onboarding/OnboardingWelcomeView.h"
#include "shell/onboarding/WelcomeActivationView.h"
#include "shell/onboarding/WelcomeWordEmission.h"
#include "shell/onboarding/WelcomeWordImages.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Checks the welcome page from its pure calculations up to the whole widget: word schedule and
// placement, icon values, the state model, word images, the activation surface and finally the
// page that joins them. Time comes from a ManualScheduler, so it stands still until a test
// advances it and limits can be checked to the millisecond. Activation starts a 2 s convergence
// during which the words fly and the icon forms, followed by a 450 ms ease-in of the completion.
// Reduced motion skips both.
TEST(WelcomeWords, DrawingOrderWeightsAndSchedule) {
    const auto order = WelcomeWordEmission::emissions();
    ASSERT_EQ(order.size(), 44u);
    // The order rises with the weight, so the heaviest words are painted last and end up on top.
    // By the formula used for word 43 below, 41 gives 37 * 41 % 89 = 4, thus 4/88, while 29 gives
    // 5/88. At the other end 24 reaches 87/88, just below the full weight of word 0.
    const std::vector<int> first{41, 29, 17, 34, 22};
    const std::vector<int> last{24, 0, 8, 12};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(order[i].index, first[i]);
    for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(order[order.size() - last.size() + i].index, last[i]);

    struct Row {
        int index;
        double weight;
        double fontSize;
        double start;
        double end;
    };
    // Font sizes follow 13 + 10 * weight: 0.55 gives 18.5 and 0.15 gives 14.5. Word 0 is an
    // exception with 28, where the formula would give 23. For word 43 the remainder is 78, so its
    // weight is 78/88. NaN marks an end time that is not checked.
    const Row rows[] = {
        {0, 1.0, 28, 0, 0.6},
        {1, 0.55, 18.5, 0.035 * 2 / 3, std::nan("")},
        {9, 0.15, 14.5, 0.21, std::nan("")},
        {43, (37 * 43 % 89) / 88.0, 13 + 10 * (37 * 43 % 89) / 88.0, 1.21333, 1.93833},
    };
    for (const auto& row : rows) {
        const WelcomeWordEmission word{row.index};
        EXPECT_DOUBLE_EQ(word.weight(), row.weight) << row.index;
        EXPECT_DOUBLE_EQ(word.fontSize(), row.fontSize) << row.index;
        EXPECT_NEAR(word.start(), row.start, 1e-4) << row.index;
        // The guard is needed because a comparison with NaN fails whatever the actual value is.
        if (!std::isnan(row.end)) {
            EXPECT_NEAR(word.end(), row.end, 1e-4) << row.index;
        }
    }
    EXPECT_EQ(WelcomeWordEmission{17}.keyword(), "设备音量记忆");
}

TEST(WelcomeWords, OriginsAndFloating) {
    const QSizeF page(600, 400);
    const QPointF word0 = WelcomeWordEmission{0}.origin(page);
    // Origins are offsets in fractions of the page from a centre at half its width and 40 % of its
    // height: here 300 - 180 = 120 and 160 - 108 = 52.
    EXPECT_NEAR(word0.x(), 300 - 0.30 * 600, 1e-9);
    EXPECT_NEAR(word0.y(), 160 - 0.27 * 400, 1e-9);
    // The extra words start beyond the page's edges.
    const QPointF word16 = WelcomeWordEmission{16}.origin(page);
    EXPECT_NEAR(word16.x(), 707.1, 0.1);
    EXPECT_NEAR(word16.y(), 503.1, 0.1);
    const QPointF word17 = WelcomeWordEmission{17}.origin(page);
    EXPECT_NEAR(word17.x(), -159.9, 0.1);
    EXPECT_NEAR(word17.y(), 179.0, 0.1);

    EXPECT_EQ(WelcomeWordEmission{3}.floatingOffset(12.3, true), QPointF(0, 0)) << "reduced motion rests";
    EXPECT_EQ(WelcomeWordEmission{20}.floatingOffset(12.3, false), QPointF(0, 0)) << "extra words never float";
    double widest = 0;
    // Samples 200 s of floating in steps of 0.05 s to find the widest swing. The samples may just
    // miss the peak, hence the tolerance around 32.
    for (double t = 0; t < 200; t += 0.05) widest = std::max(widest, std::abs(WelcomeWordEmission{0}.floatingOffset(t, false).x()));
    EXPECT_NEAR(widest, 32, 0.05);
}

TEST(WelcomeWords, PlacementBeforeAndDuringTheFlight) {
    const QSizeF page(760, 540);
    // Of the 44 words the first 16 rest on the page while it waits; the others appear only in the
    // flight.
    for (int index = 0; index < WelcomeWordEmission::count; ++index) {
        const auto waiting = placeWord({index}, page, false, 0, 37.5, false);
        EXPECT_EQ(waiting.drawn, index < 16) << "before activation only the resting keywords, at any float time";
    }
    // Index 0 flies from 0 to 0.6 s.
    const WelcomeWordEmission word{0};
    const auto atStart = placeWord(word, page, true, 0, 0, true);
    EXPECT_TRUE(atStart.drawn);
    EXPECT_EQ(atStart.position, word.origin(page));
    const auto midway = placeWord(word, page, true, 0.3, 0, true);
    // Progress is the share of the word's own flight time: 0.3 s of 0.6 s gives 0.5. The end time
    // itself no longer belongs to the flight, so at 0.6 s the word is gone.
    EXPECT_DOUBLE_EQ(midway.progress, 0.5);
    EXPECT_LT(midway.scale, 1);
    EXPECT_FALSE(placeWord(word, page, true, 0.6, 0, true).drawn) << "gone from its end time on";
    // A resting keyword whose start lies ahead waits frozen; an extra word is not drawn yet.
    const auto waitingWord = placeWord({15}, page, true, 0.1, 3, false);
    EXPECT_TRUE(waitingWord.drawn);
    EXPECT_EQ(waitingWord.progress, 0);
    // Word 43 starts at about 1.213 s, so 1.2 s and 1.3 s lie on either side of its first
    // appearance.
    EXPECT_FALSE(placeWord({43}, page, true, 1.2, 0, false).drawn);
    EXPECT_TRUE(placeWord({43}, page, true, 1.3, 0, false).drawn);
}

TEST(WelcomeIcon, WaitingFormingAndFormed) {
    // The arguments are the seconds since activation and the absorbed share, the pair that the
    // model's frame carries. Zero for both is the page before activation, where the icon is
    // already faintly there, slightly small and blurred.
    const auto waiting = formingIcon(0, 0);
    EXPECT_DOUBLE_EQ(waiting.glow, 0.45);
    EXPECT_DOUBLE_EQ(waiting.outlineOpacity, 0.9);
    EXPECT_DOUBLE_EQ(waiting.iconOpacity, waitingIconOpacity) << "the outline is never empty";
    EXPECT_DOUBLE_EQ(waiting.iconScale, 0.9);
    EXPECT_DOUBLE_EQ(waiting.iconBlur, 5);
    EXPECT_DOUBLE_EQ(waiting.tremor, 0);
    EXPECT_EQ(waiting.offset, QPointF(0, 0));

    EXPECT_DOUBLE_EQ(formingIcon(0.45, 0.1).tremor, 0) << "no tremor before about 0.47 s";
    EXPECT_GT(formingIcon(1.0, 0.3).tremor, 0.5);

    // 2.0 and 1.0 are the values of the model's frame at completion. Glow, outline and rotation
    // must have reached zero and the scale one, or the icon would stop in a distorted state.
    const auto formed = formingIcon(2.0, 1.0);
    EXPECT_DOUBLE_EQ(formed.glow, 0);
    EXPECT_DOUBLE_EQ(formed.outlineOpacity, 0);
    EXPECT_DOUBLE_EQ(formed.iconOpacity, 1);
    EXPECT_DOUBLE_EQ(formed.iconScale, 1);
    EXPECT_DOUBLE_EQ(formed.rotationDegrees, 0);
}

TEST(WelcomeState, ConvergesThenCompletesWithItsEaseOut) {
    ManualScheduler scheduler;
    OnboardingWelcomeModel model(scheduler, false);
    // Before activation the float time alone runs; elapsed stays 0 until activate() is called.
    scheduler.advance(3s);
    EXPECT_DOUBLE_EQ(model.frame().floatTime, 3);
    EXPECT_EQ(model.frame().elapsed, 0);
    EXPECT_TRUE(model.isMoving());

    model.activate();
    scheduler.advance(1s);
    // If this call restarted the flight, elapsed would fall back to 0 instead of standing at 1.0.
    model.activate();  // a second activation does nothing
    EXPECT_DOUBLE_EQ(model.frame().elapsed, 1.0);
    EXPECT_DOUBLE_EQ(model.frame().floatTime, 3) << "floating frozen at activation";
    EXPECT_GT(model.frame().absorbed, 0);
    EXPECT_LT(model.frame().absorbed, 1);

    // 1 s + 999 ms is one millisecond short of the 2 s, so this step and the next enclose the
    // exact moment of completion.
    scheduler.advance(999ms);
    EXPECT_FALSE(model.completed());
    scheduler.advance(1ms);
    EXPECT_TRUE(model.completed());
    EXPECT_EQ(model.frame().elapsed, 2.0);
    EXPECT_EQ(model.frame().absorbed, 1.0);
    EXPECT_EQ(model.completionProgress(), 0);
    EXPECT_TRUE(model.isMoving()) << "the completion still eases in";
    // Half of the 450 ms ease. A linear course would stand at exactly 0.5 here, so a value above
    // it shows that the curve is fast at first.
    scheduler.advance(225ms);
    EXPECT_GT(model.completionProgress(), 0.5) << "ease-out: past half at half time";
    EXPECT_LT(model.completionProgress(), 1);
    scheduler.advance(225ms);
    EXPECT_EQ(model.completionProgress(), 1);
    EXPECT_FALSE(model.isMoving());
}

TEST(WelcomeState, ReducedMotion) {
    struct Row {
        const char* name;
        bool reducedAtStart;
        std::optional<Duration> switchedOnAfterActivation;
    };
    // Both ways into reduced motion must end in the same state. In the second row the switch comes
    // 0.7 s into the 2 s flight and has to complete it at once.
    const Row rows[] = {{"reduced from the start", true, std::nullopt}, {"switched on mid-flight", false, 700ms}};
    for (const auto& row : rows) {
        ManualScheduler scheduler;
        OnboardingWelcomeModel model(scheduler, row.reducedAtStart);
        scheduler.advance(2s);
        model.activate();
        if (row.switchedOnAfterActivation) {
            scheduler.advance(*row.switchedOnAfterActivation);
            EXPECT_FALSE(model.completed()) << row.name;
            model.setReduceMotion(true);
        }
        EXPECT_TRUE(model.completed()) << row.name << ": at once";
        EXPECT_EQ(model.completionProgress(), 1) << row.name << ": without animation";
        EXPECT_FALSE(model.isMoving()) << row.name;
        // Allowing motion again must not replay an animation that has already been skipped.
        model.setReduceMotion(false);
        EXPECT_TRUE(model.completed()) << row.name << ": completed stays completed";
    }
    // Switched on while waiting it only stops the floating.
    ManualScheduler scheduler;
    // The difference from the rows above is that nothing has been activated, so reduced motion
    // must not complete the page on its own.
    OnboardingWelcomeModel model(scheduler, false);
    scheduler.advance(2s);
    model.setReduceMotion(true);
    EXPECT_EQ(model.frame().floatTime, 0);
    EXPECT_FALSE(model.started());
    EXPECT_FALSE(model.isMoving());
}

TEST(WelcomeImages, FittingFollowsItsRules) {
    const QString longLabel = QString::fromUtf8("一个非常非常非常非常非常非常长的功能名称用来测试缩小和换行的规则");
    struct Row {
        int index;
        QString label;
    };
    // The short label tries the case without shrinking. The long one is tried on words 1, 0 and 9,
    // whose base sizes of 18.5, 28 and 14.5 points give the rule different starting values.
    for (const auto& row : {Row{1, QStringLiteral("主音量")}, Row{1, longLabel}, Row{0, longLabel}, Row{9, longLabel}}) {
        const WelcomeWordEmission word{row.index};
        const WelcomeWordTypography typography(word, row.label, Qt::black);
        const qreal maximum = WelcomeWordTypography::maximumWidthFor(word);
        const qreal minimum = WelcomeWordTypography::minimumSizeFor(word);
        const qreal measured = QFontMetricsF(WelcomeWordTypography::unfittedFont(word)).horizontalAdvance(row.label);
        // Measured in the unfitted font, a label twice as wide as allowed halves the size: word 1
        // would go from 18.5 to 9.25 points, unless the minimum is larger. A label that fits keeps
        // its size.
        const qreal expected = std::max(measured > maximum ? word.fontSize() * maximum / measured : word.fontSize(), minimum);
        EXPECT_DOUBLE_EQ(typography.points, expected) << row.index << ": shrinks by the ratio, never below the minimum";
        EXPECT_LE(typography.size.width(), maximum + 2 * WelcomeWordTypography::margin + 1) << "never wider than its maximum";
        const qreal line = QFontMetricsF(typography.font).height();
        // Only a label held at the minimum size can still be too wide. The half pixel keeps small
        // differences in measuring from counting as such a case.
        const bool stillTooWide = QFontMetricsF(typography.font).horizontalAdvance(row.label) > maximum + 0.5;
        if (stillTooWide) {
            // One and a half line heights separates a single line from two, so no exact height
            // needs to be known.
            EXPECT_GT(typography.size.height(), 1.5 * line) << "what is still wider wraps";
        } else {
            EXPECT_LT(typography.size.height(), 1.5 * line + 2 * WelcomeWordTypography::margin);
        }
    }
}

TEST(WelcomeImages, RenderedOncePerScheme) {
    WelcomeWordImageCache cache;
    // A reference into the cache, which holds one scheme at a time, so it is used up before the
    // dark images are asked for.
    const auto& light = cache.images(ColorScheme::light);
    ASSERT_EQ(light.size(), 44u);
    EXPECT_EQ(light[5].devicePixelRatio(), 3);
    for (const auto& image : light) EXPECT_FALSE(image.isNull());
    cache.images(ColorScheme::light);
    EXPECT_EQ(cache.renderCount(), 1);
    // Light, dark and light again make three renders: asking for dark drops the light images, and
    // the repeated call for light above cost nothing.
    cache.images(ColorScheme::dark);
    cache.images(ColorScheme::light);
    EXPECT_EQ(cache.renderCount(), 3) << "one scheme held at a time";
    EXPECT_EQ(WelcomeWordImageCache::colorFor({3}, ColorScheme::dark), QColor(Qt::white));
    EXPECT_EQ(WelcomeWordImageCache::colorFor({3}, ColorScheme::light), QColor::fromRgbF(0.12, 0.12, 0.12));
}

// A window holding the surface beside another focusable control.
struct SurfaceWindow {
    // Declared before the window, so it is destroyed after it: the surface refers to the scheduler
    // and dies with the window.
    ManualScheduler scheduler;
    QWidget window;
    QLineEdit* other;
    // Owned by the window through Qt's parent relation. A test may delete it earlier, as Qt then
    // takes it off the parent's list; the pointer must not be used after that.
    WelcomeActivationView* surface;
    int fired = 0;

    SurfaceWindow() {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        // The callback captures this, so the struct has to stay where it was built.
        surface = new WelcomeActivationView(scheduler, [this] { ++fired; }, &window);
        layout->addWidget(other);
        layout->addWidget(surface);
        window.resize(300, 200);
        // Shown, but the scheduler is not run: the surface has asked for the focus and not yet
        // received it, which the focus test relies on.
        window.show();
        QApplication::processEvents();
    }
};

TEST(WelcomeActivation, FiresOnceOnAnyPressOrModifier) {
    struct Row {
        const char* name;
        std::function<void(QWidget*)> send;
    };
    // Modifiers and Tab are the special cases: a modifier types nothing, and Tab would normally
    // move the focus on to another control instead of arriving as a key press.
    const Row rows[] = {
        {"Shift alone", [](QWidget* w) { QTest::keyPress(w, Qt::Key_Shift); }},
        {"Control alone", [](QWidget* w) { QTest::keyPress(w, Qt::Key_Control); }},
        {"a key", [](QWidget* w) { QTest::keyPress(w, Qt::Key_A); }},
        {"Tab", [](QWidget* w) { QTest::keyPress(w, Qt::Key_Tab); }},
        {"right button", [](QWidget* w) { QTest::mousePress(w, Qt::RightButton); }},
        {"middle button", [](QWidget* w) { QTest::mousePress(w, Qt::MiddleButton); }},
    };
    for (const auto& row : rows) {
        ScopedRecordingAnalytics analytics;
        // A new window and a new recorder for each row, since a surface fires once in its life and
        // the counts have to begin at zero.
        SurfaceWindow w;
        row.send(w.surface);
        QTest::mousePress(w.surface, Qt::LeftButton);  // a rapid second event
        EXPECT_EQ(w.fired, 1) << row.name;
        EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::onboardingWelcomeStart}) << row.name;
    }
}

TEST(WelcomeActivation, FocusAccessibilityAndDismantling) {
    SurfaceWindow w;
    EXPECT_FALSE(w.surface->hasFocus());
    w.scheduler.runDue();
    // Asks the window for its focus widget instead of calling hasFocus(), which would also require
    // the window to be active.
    EXPECT_EQ(w.window.focusWidget(), w.surface) << "focused on the next turn";

    // Without a callback nothing fires, and a later event still can.
    w.surface->setOnActivate(nullptr);
    // An activation without a callback must not use up the single shot; otherwise the callback set
    // below could no longer fire.
    w.surface->activate();
    EXPECT_FALSE(w.surface->activated());
    w.surface->setOnActivate([&] { ++w.fired; });

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.surface);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), L10n::qtext("点击任意位置或按任意键开始"));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Goes the way an assistive tool takes. It must end in the same once-only activation as keys
    // and mouse, so the press after it leaves the count at 1.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.fired, 1);
    EXPECT_TRUE(w.surface->accessibilityPress()) << "a press reports success, also when nothing fires";
    EXPECT_EQ(w.fired, 1);

    // Dismantled while it holds the focus, it gives it up; another control keeps its own.
    delete w.surface;
    EXPECT_EQ(w.window.focusWidget(), nullptr);
    SurfaceWindow second;
    // Given before the scheduler has run, so the surface never took the focus here; deleting it
    // must not clear what belongs to the line edit.
    second.other->setFocus();
    delete second.surface;
    EXPECT_EQ(second.window.focusWidget(), second.other);
}

TEST(WelcomePage, ActivationCompletionAndSchemeChange) {
    ManualScheduler scheduler;
    QPushButton* next = nullptr;
    // The host supplies the control for the title block. It is created under the parent passed in,
    // which owns it, and stays hidden with the block until completion.
    OnboardingWelcomeView page(scheduler, QIcon(), [&](QWidget* parent) {
        next = new QPushButton("next", parent);
        return next;
    });
    page.resize(760, 540);
    page.show();
    QApplication::processEvents();
    EXPECT_TRUE(page.isFrameTimerActive()) << "the keywords float";
    ASSERT_NE(page.activationSurface(), nullptr);
    EXPECT_FALSE(page.titleBlock()->isVisible()) << "the host's view cannot be used early";

    // grab() paints the page, which makes the word images exist. The render count taken after it
    // is the baseline for the scheme change.
    page.grab();
    const int rendered = page.wordImages().renderCount();
    QTest::keyPress(page.activationSurface(), Qt::Key_Shift);
    // Lets the event loop turn once, so the page can take down the surface after the key event
    // that came through it.
    QApplication::processEvents();
    EXPECT_TRUE(page.model().started());
    EXPECT_EQ(page.activationSurface(), nullptr) << "the surface goes with the activation";

    scheduler.advance(1s);
    // The extra render expected below requires that dark differs from the scheme the page was
    // painted in before.
    forceColorScheme(&page, ColorScheme::dark);
    page.grab();
    EXPECT_EQ(page.wordImages().renderCount(), rendered + 1);
    EXPECT_TRUE(page.model().started());
    EXPECT_DOUBLE_EQ(page.model().frame().elapsed, 1.0) << "a scheme change does not restart the animation";

    // Together with the 1 s before the scheme change this makes exactly 2 s, so completion also
    // shows that the change cost no time.
    scheduler.advance(1s);
    EXPECT_TRUE(page.model().completed());
    EXPECT_TRUE(page.titleBlock()->isVisible());
    // 500 ms covers the 450 ms ease-in, after which the frame timer must stop and not keep
    // repainting a still page.
    scheduler.advance(500ms);
    EXPECT_FALSE(page.isFrameTimerActive()) << "nothing moves once completed";
}

}  // namespace
}  // namespace tessaly
