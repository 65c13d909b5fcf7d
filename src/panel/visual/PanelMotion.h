#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>

#include <functional>
#include <vector>

namespace tessaly {

// The panel's motions: disclosures, chevrons and fades move over 0.22 s on an ease-in-out curve,
// the rows of a volume-sorted list over 0.18 s on the same curve, and drag-and-drop changes
// settle as a critically damped spring of response 0.22 s; none of them moves while the desktop
// asks for reduced motion.
namespace PanelMotion {

inline constexpr Duration duration = std::chrono::milliseconds(220);
inline constexpr Duration reorderDuration = std::chrono::milliseconds(180);
inline constexpr double springResponse = 0.22;
// One frame of a running animation.
inline constexpr Duration frameInterval = std::chrono::microseconds(16'667);

// The ease-in-out curve (cubic Bézier 0.42, 0, 0.58, 1) at time fraction `t`; clamped to 0...1.
double easeInOut(double t);
// A critically damped spring of response `springResponse` released at 0 towards 1, `seconds`
// after release: 1 - (1 + wt) e^(-wt) with w = 2 pi / response. It never quite arrives.
double dropSpring(double seconds);

// How a value travels to its target: over `duration`, through `progress` of the time fraction.
struct Curve {
    Duration duration;
    double (*progress)(double fraction);
};
// Disclosures, hover and mute changes.
Curve standard();
// A volume-sorted list's rows moving to their new places.
Curve reorder();
// Drag and drop: the spring, cut off once it is within a thousandth of its target (after about
// 0.32 s), when the change counts as complete.
Curve drop();

}  // namespace PanelMotion

// Moves one value towards a target along a curve (PanelMotion::standard() unless given), stepped by the scheduler, and runs
// each animation's completion once the value has arrived. A new target while one is under way
// starts from where the value stands; the completions of the superseded animations run together
// with the new one's, when it arrives. With reduced motion the value jumps to its target and the
// completion runs at once. Main thread (the scheduler's thread).
class PanelAnimator final {
public:
    using Apply = std::function<void(double value)>;

    // `reduceMotion` is read at each animate(); `apply` receives every new value.
    PanelAnimator(Scheduler& scheduler, std::function<bool()> reduceMotion, Apply apply, double initial = 0,
                  PanelMotion::Curve curve = PanelMotion::standard());
    ~PanelAnimator();
    PanelAnimator(const PanelAnimator&) = delete;
    PanelAnimator& operator=(const PanelAnimator&) = delete;

    double value() const { return value_; }
    double target() const { return to_; }
    bool isRunning() const { return timer_.isActive(); }

    void animate(double target, std::function<void()> completion = {});
    // Sets the value at once, without completions (a state restored while nothing is shown).
    void jump(double target);

private:
    void step();
    void finish();

    Scheduler& scheduler_;
    std::function<bool()> reduceMotion_;
    Apply apply_;
    PanelMotion::Curve curve_;
    double value_;
    double from_ = 0;
    double to_;
    MonotonicTime start_{};
    OwnedTimer timer_;
    std::vector<std::function<void()>> completions_;
};

}  // namespace tessaly
