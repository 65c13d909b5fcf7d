#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <QObject>

#include <functional>
#include <vector>

namespace tessaly {

// The panel's one motion: disclosures, chevrons and fades move over 0.22 s on an ease-in-out
// curve, and not at all while the desktop asks for reduced motion.
namespace PanelMotion {

inline constexpr Duration duration = std::chrono::milliseconds(220);
// One frame of a running animation.
inline constexpr Duration frameInterval = std::chrono::microseconds(16'667);

// The ease-in-out curve (cubic Bézier 0.42, 0, 0.58, 1) at time fraction `t`; clamped to 0...1.
double easeInOut(double t);

}  // namespace PanelMotion

// Moves one value towards a target over PanelMotion::duration, stepped by the scheduler, and runs
// each animation's completion once the value has arrived. A new target while one is under way
// starts from where the value stands; the completions of the superseded animations run together
// with the new one's, when it arrives. With reduced motion the value jumps to its target and the
// completion runs at once. Main thread (the scheduler's thread).
class PanelAnimator final {
public:
    using Apply = std::function<void(double value)>;

    // `reduceMotion` is read at each animate(); `apply` receives every new value.
    PanelAnimator(Scheduler& scheduler, std::function<bool()> reduceMotion, Apply apply, double initial = 0);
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
    double value_;
    double from_ = 0;
    double to_;
    MonotonicTime start_{};
    TimerHandle timer_;
    std::vector<std::function<void()>> completions_;
};

}  // namespace tessaly
