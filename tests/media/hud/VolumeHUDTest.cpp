/*
 * Checks the volume overlay at three depths: the model's text and icon, the placement rule, and
 * the controller's timing. The model and the placement function are called directly with tables of
 * cases. The controller gets a manual clock and a fixed screen layout, so its hold, fade and hide
 * steps happen only when a test advances the clock. The last part draws the view in three states
 * over a coloured backdrop and hands it to the shared render support. Both the controller and the
 * view work through the same model type, which holds either a level or a message to show.
 */
#include "foundation/concurrency/Scheduler.h"
#include "foundation/l10n/L10n.h"
#include "media/hud/VolumeHUDController.h"
#include "media/hud/VolumeHUDModel.h"
#include "media/hud/VolumeHUDView.h"
#include "support/RenderSupport.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

TEST(VolumeHUDModel, LevelSymbolTextAndBar) {
    struct Case {
        float volume;
        bool muted;
        const char* icon;
        const char* text;
        double bar;
    };
    const Case cases[] = {
        {0.33f, false, "speaker.wave.1.fill", "音量 33%", 0.33},
        {0.34f, false, "speaker.wave.2.fill", "音量 34%", 0.34},
        {0.67f, false, "speaker.wave.3.fill", "音量 67%", 0.67},
        {0.8f, true, "speaker.slash.fill", "已静音", 0.0},
        {0.0f, false, "speaker.slash.fill", "音量 0%", 0.0},
        {0.125f, false, "speaker.wave.1.fill", "音量 13%", 0.125},
        {1.7f, false, "speaker.wave.3.fill", "音量 100%", 1.0},
        {-0.2f, false, "speaker.slash.fill", "音量 0%", 0.0},
    };
    for (const Case& c : cases) {
        VolumeHUDModel model;
        // The message is set first so that every case also proves that showing a level clears an
        // earlier message.
        model.showMessage("old");
        model.showLevel(c.volume, c.muted);
        EXPECT_EQ(model.icon(), c.icon) << c.volume;
        EXPECT_EQ(model.levelText(), c.text) << c.volume;
        // The model starts from a float, and 0.33f is not exactly the double 0.33, so the bar is
        // compared with a tolerance.
        EXPECT_NEAR(model.barFraction(), c.bar, 1e-6) << c.volume;
        EXPECT_FALSE(model.message());
    }
    // The other direction is not symmetrical: a message leaves the stored volume and mute state as
    // they were.
    VolumeHUDModel model;
    model.showLevel(0.42f, true);
    model.showMessage("已切换到 耳机");
    EXPECT_EQ(model.message(), "已切换到 耳机");
    EXPECT_FLOAT_EQ(model.volume(), 0.42f);
    EXPECT_TRUE(model.isMuted());
}

// The overlay is centred across the chosen screen and raised from its bottom by 10 % of the
// height, but at least 56. For the right screen the centre is 1600 + 800 / 2 = 2000, so x is 2000
// - 150 = 1850. Its margin would be 40, so 56 applies and y is 400 - 56 - 92 = 252.
TEST(VolumeHUDModel, PlacementFollowsThePointersScreen) {
    const HUDScreen left{QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 1000)};
    const HUDScreen right{QRect(1600, 0, 800, 400), QRect(1600, 0, 800, 400)};
    struct Case {
        const char* name;
        std::optional<QPoint> pointer;
        std::vector<HUDScreen> screens;
        // An index into screens, used when the pointer is unknown or on none of them. The first
        // two cases name the screen the pointer is not on, so a result taken from the primary by
        // mistake would differ.
        std::optional<std::size_t> primary;
        // Empty when there is no screen to place the overlay on.
        std::optional<QPoint> origin;
    };
    const Case cases[] = {
        // 10 % of 1000 is 100 above the bottom; 10 % of 400 is under 56.
        {"1000 high", QPoint(10, 10), {left, right}, 1, QPoint(800 - 150, 1000 - 100 - 92)},
        {"400 high", QPoint(1700, 10), {left, right}, 0, QPoint(2000 - 150, 400 - 56 - 92)},
        {"pointer off every screen: the primary", QPoint(-50, -50), {left, right}, 1, QPoint(2000 - 150, 400 - 56 - 92)},
        {"no primary: the first", QPoint(-50, -50), {left, right}, std::nullopt, QPoint(650, 808)},
        {"pointer unknown (Wayland): the primary", std::nullopt, {left, right}, 1, QPoint(2000 - 150, 400 - 56 - 92)},
        {"no screen", QPoint(0, 0), {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(volumeHUDOrigin(c.pointer, c.screens, c.primary), c.origin) << c.name;
}

// Supplies pointer, screens and primary index, in that order, as functions returning constants, so
// the controller tests do not depend on the real desktop. On this 1000 by 800 screen the overlay's
// origin is (350, 628): 500 - 150 across, and 800 - 80 - 92 down.
VolumeHUDController::Placement fixedPlacement() {
    return {[] { return std::optional<QPoint>(QPoint(10, 10)); }, [] { return std::vector<HUDScreen>{{QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 800)}}; },
            [] { return std::optional<std::size_t>(0); }};
}

// The timeline under test is 0.9 s at full opacity, then a fade of 0.2 s, so a request left alone
// is hidden at 1.1 s.
TEST(VolumeHUDController, HoldsFadesAndHidesOnTheClock) {
    ManualScheduler scheduler;
    VolumeHUDController hud(scheduler, fixedPlacement());
    // The window is created by the first request that shows something, not by the constructor.
    EXPECT_EQ(hud.window(), nullptr);
    hud.show(0.5f, false);
    ASSERT_NE(hud.window(), nullptr);
    QWidget* window = hud.window();
    EXPECT_TRUE(hud.isShown());
    EXPECT_EQ(window->pos(), QPoint(500 - 150, 800 - 80 - 92));
    EXPECT_EQ(window->size(), QSize(300, 92));
    const Qt::WindowFlags flags = window->windowFlags();
    // Together these keep the overlay above other windows without taking the keyboard focus or
    // mouse input from the program the user is working in.
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                                Qt::WindowTransparentForInput, Qt::X11BypassWindowManagerHint}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // The native window must exist before its flags can be read. Checking them there as well shows
    // that the no-focus flag reached the window system side and not just the widget.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // Lets pending activation events arrive, since otherwise the check below could pass before the
    // window had a chance to become active.
    QApplication::processEvents();
    // The offscreen platform activates every window it shows; a real display honours the flags.
    if (QGuiApplication::platformName() != "offscreen") {
        EXPECT_NE(QApplication::activeWindow(), window);
    }

    scheduler.advance(899ms);
    EXPECT_DOUBLE_EQ(hud.opacity(), 1.0);
    scheduler.advance(101ms);  // 1.0 s: half-way through the fade
    EXPECT_LT(hud.opacity(), 1.0);
    EXPECT_GT(hud.opacity(), 0.0);
    EXPECT_TRUE(hud.isShown());

    // A request during the fade stops it: fully shown until 0.9 s after that request.
    hud.showMessage("已切换到 耳机");
    EXPECT_DOUBLE_EQ(hud.opacity(), 1.0);
    // Left to the first request, the overlay would have been hidden at 1.1 s. Here the clock
    // reaches 1.899 s with full opacity, so the earlier fade no longer has any effect.
    scheduler.advance(899ms);
    EXPECT_TRUE(hud.isShown());
    EXPECT_DOUBLE_EQ(hud.opacity(), 1.0);
    // One millisecond completes the hold and 200 ms the whole fade.
    scheduler.advance(1ms + 200ms);
    EXPECT_FALSE(hud.isShown());
    EXPECT_DOUBLE_EQ(hud.opacity(), 0.0);

    // The window is kept for later requests.
    hud.show(0.2f, false);
    EXPECT_EQ(hud.window(), window);
    EXPECT_TRUE(hud.isShown());
    scheduler.advance(1100ms);
    EXPECT_FALSE(hud.isShown());
}

// The output's answer after a key reaches a shown level, not a message nor a hidden overlay, and
// keeps the overlay's hold time.
TEST(VolumeHUDController, AShownLevelFollowsTheOutput) {
    ManualScheduler scheduler;
    VolumeHUDController hud(scheduler, fixedPlacement());
    hud.followLevel(0.3f, false);
    EXPECT_EQ(hud.window(), nullptr) << "nothing shown before a key";
    hud.show(0.55f, false);
    // The answer comes in the middle of the hold, 0.5 s after the overlay was shown.
    scheduler.advance(500ms);
    hud.followLevel(0.5f, true);
    EXPECT_TRUE(hud.model().isMuted());
    EXPECT_EQ(hud.model().levelText(), "已静音");
    // This brings the clock to 1.1 s after show(), the normal end. Had followLevel() restarted the
    // hold, the overlay would have stayed until 0.5 + 0.9 + 0.2 = 1.6 s.
    scheduler.advance(400ms + 200ms);
    EXPECT_FALSE(hud.isShown()) << "the answer does not hold the overlay longer";
    hud.followLevel(0.7f, false);
    EXPECT_TRUE(hud.model().isMuted()) << "a hidden overlay keeps what it showed";

    // With a message on show the overlay is visible again, so here it is the message, not hiding,
    // that makes followLevel() leave the model alone.
    hud.showMessage("已切换到 耳机");
    hud.followLevel(0.7f, false);
    EXPECT_EQ(hud.model().message(), "已切换到 耳机");
}

// The overlay over a busy backdrop, as it appears on a desktop.
void renderOverlay(const std::string& stem, const std::function<void(VolumeHUDModel&)>& setUp) {
    // The factory below captures this shared pointer, so the model lives at least as long as the
    // factory that builds views on it.
    auto model = std::make_shared<VolumeHUDModel>();
    setUp(*model);
    // The size leaves a border of 20 on each side of a 300 by 92 overlay: 300 + 40 by 92 + 40. The
    // view is moved by the same 20.
    test::renderBothSchemes(stem, QSize(340, 132), [model]() -> QWidget* {
        struct Backdrop : QWidget {
            void paintEvent(QPaintEvent*) override {
                QPainter painter(this);
                QLinearGradient gradient(0, 0, width(), height());
                gradient.setColorAt(0, QColor(40, 110, 180));
                gradient.setColorAt(1, QColor(230, 160, 80));
                painter.fillRect(rect(), gradient);
            }
        };
        auto* backdrop = new Backdrop;
        // The backdrop is the view's parent, so deleting the returned widget deletes the view too.
        auto* view = new VolumeHUDView(*model, backdrop);
        view->move(20, 20);
        return backdrop;
    });
}

// One picture set for each look of the overlay. The same 0.42 is used with and without mute, so
// those two renders differ by the mute state alone.
TEST(VolumeHUDView, RendersLevelMutedAndMessage) {
    renderOverlay("media-hud-level", [](VolumeHUDModel& model) { model.showLevel(0.42f, false); });
    renderOverlay("media-hud-muted", [](VolumeHUDModel& model) { model.showLevel(0.42f, true); });
    renderOverlay("media-hud-message", [](VolumeHUDModel& model) {
        // The hot key's message, in the render's language, naming an output with one of the longer
        // names PipeWire gives.
        model.showMessage(L10n::formatted(
            "已切换到 %@", {"Cannon Point-LP High Definition Audio Controller HDMI / DisplayPort 3 Output"}));
    });
}

}  // namespace
}  // namespace tessaly
