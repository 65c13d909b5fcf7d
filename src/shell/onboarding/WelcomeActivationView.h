#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Scheduler.h"

#include <QWidget>

#include <functional>

namespace tessaly {

// The transparent surface laid over the waiting welcome page: it takes the keyboard focus on the
// next turn after it is shown, and the first mouse press of any button, key press or press of a
// modifier alone fires its callback, once, after recording "onboarding.welcome.start". To
// assistive technologies it is a button with the prompt as its name, whose press action fires
// like a click. It draws nothing. Main thread.
class WelcomeActivationView : public QWidget {
    Q_OBJECT

public:
    WelcomeActivationView(Scheduler& scheduler, std::function<void()> onActivate, QWidget* parent = nullptr);
    // Gives up the window's focus only when it holds it.
    ~WelcomeActivationView() override;

    void setOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }
    bool activated() const { return activated_; }
    // The fire-once rule: nothing once fired, nothing without a callback (a later event may fire).
    void activate();
    // The accessibility press: fires like a click and reports the press handled, also when
    // nothing fired.
    bool accessibilityPress();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    Scheduler& scheduler_;
    std::function<void()> onActivate_;
    bool activated_ = false;
    OwnedTimer focusRequest_;
    Lifetime lifetime_;  // last
};

}  // namespace tessaly
