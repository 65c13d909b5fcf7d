#pragma once

class QWidget;

namespace tessaly {

// The quick panel's window as the review request sees it when its delay has passed. The shell
// implements it over its panel; tests script it. Main thread.
class ReviewPromptWindow {
public:
    virtual ~ReviewPromptWindow() = default;
    // No modal window runs in the app, and this window is the key window, visible and has no
    // sheet attached.
    virtual bool isPresentable() const = 0;
    // The content the review prompt is asked from; nothing when the window has none.
    virtual QWidget* contentWidget() const = 0;
};

}  // namespace tessaly
