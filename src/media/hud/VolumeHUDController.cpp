/*
 * Shows the volume overlay for a moment and fades it out again. show() and showMessage() create
 * the window on first use, fill the model and then restart the cycle in present(): place, full
 * opacity, hold, fade, hide. followLevel() changes only what a visible level shows and leaves that
 * cycle alone. Three scheduler timers drive the cycle to its end, and a restart cancels them all.
 */
#include "media/hud/VolumeHUDController.h"

#include "media/hud/VolumeHUDView.h"
#include "platform/desktop/DesktopSession.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace tessaly {
namespace {

// Unless restarted, the overlay is hidden about 1100 ms after present(): 900 held, then 200
// fading.
constexpr Duration hold = std::chrono::milliseconds(900);
constexpr Duration fade = std::chrono::milliseconds(200);
constexpr Duration fadeStep = std::chrono::milliseconds(16);

// Maps 0...1 onto 0...1, slow at both ends: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }

}  // namespace

VolumeHUDController::Placement VolumeHUDController::Placement::desktop() {
    return Placement{[]() -> std::optional<QPoint> {
                         // Qt's answer there is only where the pointer last left one of our windows.
                         if (DesktopSession::isWayland()) return std::nullopt;
                         return QCursor::pos();
                     },
                     [] {
                         std::vector<HUDScreen> screens;
                         for (QScreen* screen : QGuiApplication::screens()) {
                             screens.push_back({screen->geometry(), screen->availableGeometry()});
                         }
                         return screens;
                     },
                     []() -> std::optional<std::size_t> {
                         // The index counts in the order of the list built above, so both must
                         // come from QGuiApplication::screens().
                         const auto screens = QGuiApplication::screens();
                         const auto found = std::find(screens.begin(), screens.end(), QGuiApplication::primaryScreen());
                         if (found == screens.end()) return std::nullopt;
                         return static_cast<std::size_t>(found - screens.begin());
                     }};
}

VolumeHUDController::VolumeHUDController(Scheduler& scheduler, Placement placement)
    : scheduler_(scheduler), placement_(std::move(placement)) {}

// The timer callbacks capture this, so none may run once the object is gone.
VolumeHUDController::~VolumeHUDController() {
    hideStep_.cancel();
    fadeTimer_.cancel();
    fadeEnd_.cancel();
}

QWidget* VolumeHUDController::window() const { return window_.get(); }

// Stays true during the fade, so followLevel() still updates a fading overlay.
bool VolumeHUDController::isShown() const { return window_ && window_->isVisible(); }

void VolumeHUDController::show(float volume, bool isMuted) {
    ensureWindow();
    model_.showLevel(volume, isMuted);
    present();
}

void VolumeHUDController::showMessage(const std::string& message) {
    ensureWindow();
    model_.showMessage(message);
    present();
}

void VolumeHUDController::followLevel(float volume, bool isMuted) {
    if (!isShown() || model_.message()) return;
    model_.showLevel(volume, isMuted);
    view_->refresh();
}

void VolumeHUDController::ensureWindow() {
    if (window_) return;
    // Bypassing the window manager keeps it on every desktop, above full-screen windows, out of
    // the task list and without focus; translucency and the fade need a compositor.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                     Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                                     Qt::X11BypassWindowManagerHint);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setFixedSize(VolumeHUDModel::width, VolumeHUDModel::height);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the view as its Qt parent; view_ only points to it and is set once
    // ensureWindow() has run.
    view_ = new VolumeHUDView(model_, window_.get());
    layout->addWidget(view_);
}

void VolumeHUDController::present() {
    // Asked again at each showing, so a moved pointer or a changed screen is followed; without an
    // origin the window keeps its place.
    if (const auto origin = volumeHUDOrigin(placement_.pointer(), placement_.screens(), placement_.primary())) {
        window_->move(*origin);
    }
    // A fade still running would go on dimming the renewed overlay and then hide it, so it is
    // stopped before the opacity returns to 1.
    hideStep_.cancel();
    fadeTimer_.cancel();
    fadeEnd_.cancel();
    view_->refresh();
    setOpacity(1);
    window_->show();
    window_->raise();
    hideStep_ = scheduler_.after(hold, [this] { startFade(); });
}

void VolumeHUDController::startFade() {
    fadeStart_ = scheduler_.now();
    fadeTimer_ = scheduler_.every(fadeStep, [this] { stepFade(); });
    // The last step lands exactly at the fade's end, whatever the step interval.
    fadeEnd_ = scheduler_.after(fade, [this] { stepFade(); });
}

void VolumeHUDController::stepFade() {
    // Progress comes from the clock and not from counted steps, so late ticks do not stretch the
    // fade. After 50 ms t is 0.25 and the opacity 1 - 0.125 = 0.875; a step after the end is
    // capped at 1.
    const double t = std::min(1.0, toSeconds(scheduler_.now() - fadeStart_) / toSeconds(fade));
    setOpacity(1 - easeInOut(t));
    if (t >= 1) {
        // Either timer may bring the last step, so both are cancelled.
        fadeTimer_.cancel();
        fadeEnd_.cancel();
        window_->hide();
    }
}

void VolumeHUDController::setOpacity(double opacity) {
    opacity_ = opacity;
    window_->setWindowOpacity(opacity);
}

}  // namespace tessaly
