#pragma once

#include <memory>

namespace tessaly {

class ReviewPromptWindow;

// The review request after the quick panel was shown, and the rating page, as the shell and the
// settings window ask for them: ReviewRequests serves them in the app, tests serve a fake. Main
// thread only.
class ReviewRequestControls {
public:
    virtual ~ReviewRequestControls() = default;

    // Asks for a review 2.0 s after the last call, if the window is still presentable then and the
    // app is calm; each call replaces the previous one.
    virtual void schedule(std::weak_ptr<ReviewPromptWindow> window) = 0;
    // The panel closed: a pending request never shows over it.
    virtual void cancel() = 0;
    // Opens the rating page, noting that the user asked for it.
    virtual void openRatingPage() = 0;
};

}  // namespace tessaly
