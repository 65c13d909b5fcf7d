/*
 * Computes the welcome page's animation from the scheduler's clock. The page floats while it
 * waits, converges after activate(), and ends in complete(), reached through a scheduled task or
 * at once when motion is reduced. Only the time points of these changes are stored; frame() and
 * completionProgress() derive the rest at each call.
 */
#include "shell/onboarding/OnboardingWelcomeModel.h"

#include "shell/onboarding/WelcomeWordEmission.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly {

WelcomeFormingIcon formingIcon(double elapsed, double absorbed) {
    WelcomeFormingIcon icon;
    const double e = elapsed;
    const double a = std::clamp(absorbed, 0.0, 1.0);
    const double t = e / WelcomeWordEmission::timeScale;
    icon.breathing = 0.9 + 0.1 * std::sin(1.4 * std::numbers::pi * t);
    // Stays 1 until 0.78 is absorbed, then falls evenly to 0: at 0.89 it is 0.11 / 0.22 = 0.5. The
    // glow, halos and outline are multiplied by it, so they are gone once the icon is formed.
    icon.unformed = std::min((1 - a) / 0.22, 1.0);
    icon.glow = icon.unformed * (0.5 + 0.5 * a) * icon.breathing;
    // Shaking grows from scaled time 0.7 to its full strength at 1.6 and fades as words are
    // absorbed, so the formed icon stands still.
    icon.tremor = (1 - a) * std::clamp((t - 0.7) / 0.9, 0.0, 1.0);
    icon.glowScale = 0.94 + 0.1 * a;
    icon.outerHaloOpacity = 0.85 * icon.glow;
    icon.innerHaloOpacity = icon.glow;
    icon.outlineOpacity = icon.unformed * icon.breathing;
    // The icon shows faintly, blurred, in its outline while it waits, and sharpens as it forms.
    icon.iconOpacity = waitingIconOpacity + (1 - waitingIconOpacity) * std::pow(a, 1.3);
    icon.iconBlur = 5 * (1 - a);
    icon.iconScale = 0.9 + 0.1 * a;
    icon.rotationDegrees = std::sin(41 * e) * icon.tremor * 1.2;
    icon.offset = {std::sin(53 * e) * icon.tremor * 1.8, std::cos(47 * e) * icon.tremor * 1.3};
    return icon;
}

OnboardingWelcomeModel::OnboardingWelcomeModel(Scheduler& scheduler, bool reduceMotion, QObject* parent)
    : QObject(parent), scheduler_(scheduler), reduceMotion_(reduceMotion), waitingSince_(scheduler.now()) {}

OnboardingWelcomeModel::~OnboardingWelcomeModel() { completion_.cancel(); }

void OnboardingWelcomeModel::activate() {
    if (startedAt_) return;
    const MonotonicTime now = scheduler_.now();
    // Keeps the floating time reached so far; frame() returns it from now on, so the floating
    // stops where it was instead of jumping.
    frozenFloatTime_ = toSeconds(now - waitingSince_);
    startedAt_ = now;
    if (reduceMotion_) {
        complete(false);
    } else {
        completion_ = scheduler_.after(completionDelay, lifetime_.guard([this] {
            if (!completed_) complete(true);
        }));
    }
    Q_EMIT changed();
}

void OnboardingWelcomeModel::setReduceMotion(bool reduceMotion) {
    if (reduceMotion == reduceMotion_) return;
    reduceMotion_ = reduceMotion;
    // Turned on during the convergence: the finished page at once. Turned off: motion resumes
    // where the frame values put it; a completed page stays completed.
    if (reduceMotion_ && startedAt_ && !completed_) {
        completion_.cancel();
        complete(false);
    }
    Q_EMIT changed();
}

void OnboardingWelcomeModel::complete(bool animated) {
    completed_ = true;
    // Without a start time completionProgress() returns 1 at once, which skips the closing
    // animation.
    completionAnimationStart_ = animated ? std::optional(scheduler_.now()) : std::nullopt;
    Q_EMIT changed();
}

WelcomeFrame OnboardingWelcomeModel::frame() const {
    const MonotonicTime now = scheduler_.now();
    WelcomeFrame frame;
    if (completed_) frame.elapsed = completedElapsed;
    else if (startedAt_) frame.elapsed = std::max(0.0, toSeconds(now - *startedAt_));
    if (reduceMotion_) frame.floatTime = 0;
    else if (!startedAt_) frame.floatTime = toSeconds(now - waitingSince_);
    else frame.floatTime = frozenFloatTime_;
    int arrived = 0;
    for (int index = 0; index < WelcomeWordEmission::count; ++index) {
        // A word counts from the moment its end time is reached, so absorbed rises in steps of
        // 1/count.
        if (WelcomeWordEmission{index}.end() <= frame.elapsed) ++arrived;
    }
    frame.absorbed = static_cast<double>(arrived) / WelcomeWordEmission::count;
    return frame;
}

double OnboardingWelcomeModel::completionProgress() const {
    if (!completed_) return 0;
    if (!completionAnimationStart_) return 1;
    const double linear =
        std::clamp(toSeconds(scheduler_.now() - *completionAnimationStart_) / completionAnimationSeconds, 0.0, 1.0);
    // The desktop's ease-out: a cubic Bézier through (0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // The curve runs from 0 to 1 and flattens towards its end, so the motion slows down as it
    // arrives.
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return easeOut.valueForProgress(linear);
}

bool OnboardingWelcomeModel::isMoving() const {
    // Waiting and converging count as moving unless motion is reduced; after completion only the
    // closing animation does.
    if (!completed_) return !reduceMotion_;
    return completionProgress() < 1;
}

}  // namespace tessaly
