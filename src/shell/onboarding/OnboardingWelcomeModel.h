#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"

#include <QObject>
#include <QPointF>

#include <optional>

namespace tessaly {

// The values of one frame of the welcome page.
struct WelcomeFrame {
    double elapsed = 0;    // seconds of convergence (2.0 once completed)
    double floatTime = 0;  // seconds of floating
    double absorbed = 0;   // share of the 44 words whose flight has ended
};

// The forming application icon for a frame: glow, halos and outline fade as the words arrive,
// the icon sharpens and grows into place, trembling a little while it forms.
struct WelcomeFormingIcon {
    double breathing = 1;
    double unformed = 1;
    double glow = 0;
    double tremor = 0;
    double glowScale = 1;
    double outerHaloOpacity = 0;
    double innerHaloOpacity = 0;
    double outlineOpacity = 0;
    double iconOpacity = 0;
    double iconBlur = 0;  // points
    double iconScale = 1;
    double rotationDegrees = 0;
    QPointF offset;
};
WelcomeFormingIcon formingIcon(double elapsed, double absorbed);
// How much of the icon shows, blurred, before any word arrived: the outline is never empty.
inline constexpr double waitingIconOpacity = 0.35;

// The welcome page's state, apart from its widget: it waits (the keywords float), converges once
// activated (the words fly into the forming icon) and completes 2 s later with a 0.45 s ease-out
// that brings in the title and the host's view; with reduced motion nothing moves and an
// activation completes at once. Every value is read from the scheduler's clock, never counted in
// frames. Main thread.
class OnboardingWelcomeModel : public QObject {
    Q_OBJECT

public:
    static constexpr Duration completionDelay = std::chrono::seconds(2);
    static constexpr double completedElapsed = 2.0;
    static constexpr double completionAnimationSeconds = 0.45;
    static constexpr double titleOffsetBeforeCompletion = 8;

    OnboardingWelcomeModel(Scheduler& scheduler, bool reduceMotion, QObject* parent = nullptr);
    ~OnboardingWelcomeModel() override;

    // The first activation starts the convergence; later ones do nothing.
    void activate();
    void setReduceMotion(bool reduceMotion);

    bool reduceMotion() const { return reduceMotion_; }
    bool started() const { return startedAt_.has_value(); }
    bool completed() const { return completed_; }
    WelcomeFrame frame() const;
    // 0 before completion, rising to 1 over the ease-out (1 at once when completed without it).
    double completionProgress() const;
    // Whether the page moves and needs frames: floating or converging without reduced motion, or
    // the completion still easing in.
    bool isMoving() const;

Q_SIGNALS:
    // The state changed (started, completed, reduced motion); the frame values move with time.
    void changed();

private:
    void complete(bool animated);

    Scheduler& scheduler_;
    bool reduceMotion_;
    MonotonicTime waitingSince_;
    double frozenFloatTime_ = 0;
    std::optional<MonotonicTime> startedAt_;
    bool completed_ = false;
    std::optional<MonotonicTime> completionAnimationStart_;
    OwnedTimer completion_;
    Lifetime lifetime_;  // last
};

}  // namespace tessaly
