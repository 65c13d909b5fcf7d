/*
 * Supplies the timing curves and the animator that moves a value along one of them. animate()
 * records the start value and time, and a repeating timer calls step(), which derives the value
 * from elapsed time, so late frames cost smoothness but not duration. On arrival the timer stops,
 * the exact target is applied and the waiting completions run.
 */
#include "panel/visual/PanelMotion.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace PanelMotion {

double easeInOut(double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    // x(s) = 3(1-s)^2 s x1 + 3(1-s) s^2 x2 + s^3; solve x(s) = t for s, then return y(s).
    constexpr double x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;
    auto coordinate = [](double s, double p1, double p2) {
        const double r = 1 - s;
        return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
    };
    // x(s) rises steadily over 0...1, so bisection finds s; 40 halvings narrow it to about 1e-12.
    // For t = 0.5 it settles at s = 0.5, where y is 0.5 too.
    double low = 0, high = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (low + high) / 2;
        if (coordinate(s, x1, x2) < t) {
            low = s;
        } else {
            high = s;
        }
    }
    return coordinate(s, y1, y2);
}

double dropSpring(double seconds) {
    if (!(seconds > 0)) return 0;
    const double w = 2 * 3.14159265358979323846 / springResponse;
    const double wt = w * seconds;
    return 1 - (1 + wt) * std::exp(-wt);
}

namespace {
// (1 + x) e^-x falls below 0.001 at x = 9.2334.
constexpr double springSettleSeconds = 9.2334 * springResponse / (2 * 3.14159265358979323846);
// Maps the time fraction onto the spring's settling time and closes the last thousandth at the
// end. Halfway, the value is already about 0.94.
double springProgress(double fraction) {
    if (fraction >= 1) return 1;
    return dropSpring(fraction * springSettleSeconds);
}
}  // namespace

Curve standard() { return {duration, &easeInOut}; }
Curve reorder() { return {reorderDuration, &easeInOut}; }
Curve drop() {
    return {std::chrono::duration_cast<Duration>(std::chrono::duration<double>(springSettleSeconds)), &springProgress};
}

}  // namespace PanelMotion

PanelAnimator::PanelAnimator(Scheduler& scheduler, std::function<bool()> reduceMotion, Apply apply, double initial,
                             PanelMotion::Curve curve)
    : scheduler_(scheduler), reduceMotion_(std::move(reduceMotion)), apply_(std::move(apply)), curve_(curve),
      value_(initial), to_(initial) {}

// The timer's callback captures this object, so it must not fire afterwards.
PanelAnimator::~PanelAnimator() { timer_.cancel(); }

void PanelAnimator::animate(double target, std::function<void()> completion) {
    if (completion) completions_.push_back(std::move(completion));
    to_ = target;
    if (reduceMotion_ && reduceMotion_()) {
        timer_.cancel();
        value_ = target;
        apply_(value_);
        finish();
        return;
    }
    // A running timer is kept and only the start point changes: reversing at 0.5 travels from 0.5
    // to 0 over the full duration.
    from_ = value_;
    start_ = scheduler_.now();
    if (!timer_.isActive()) timer_ = scheduler_.every(PanelMotion::frameInterval, [this] { step(); });
}

void PanelAnimator::jump(double target) {
    timer_.cancel();
    completions_.clear();
    to_ = value_ = target;
    apply_(value_);
}

void PanelAnimator::step() {
    const double elapsed = std::chrono::duration<double>(scheduler_.now() - start_).count();
    const double fraction = elapsed / std::chrono::duration<double>(curve_.duration).count();
    if (fraction >= 1) {
        // Stopped before the completions run, so one that calls animate() finds no active timer
        // and starts its own.
        timer_.cancel();
        value_ = to_;
        apply_(value_);
        finish();
        return;
    }
    value_ = from_ + (to_ - from_) * curve_.progress(fraction);
    apply_(value_);
}

void PanelAnimator::finish() {
    // A completion may start a new animation; it gets a list of its own.
    auto completions = std::move(completions_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    completions_.clear();
    for (auto& completion : completions) completion();
}

}  // namespace tessaly
