#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <functional>
#include <memory>

namespace tessaly {

struct ControllerDesktop;
class ReviewPromptManager;
class ReviewPromptWindow;
class SettingsStore;

// The review request after the quick panel was shown, and the rating page. Main thread only.
class ReviewRequests final {
public:
    struct Services {
        SettingsStore& settings;
        Scheduler& scheduler;
        const ControllerDesktop& desktop;
        // Absent: one is made here over `settings`.
        ReviewPromptManager* manager = nullptr;
        // The app is calm enough to ask: introduced, no set-up under way, no error shown.
        std::function<bool()> calm;
    };

    explicit ReviewRequests(Services services);
    ~ReviewRequests();

    // Asks for a review 2.0 s after the last call, if the window is still presentable then and the
    // app is calm; each call replaces the previous one.
    void schedule(std::weak_ptr<ReviewPromptWindow> window);
    // The panel closed: a pending request never shows over it.
    void cancel() { pending_.cancel(); }
    bool pending() const { return pending_.isActive(); }
    // Opens the rating page, noting that the user asked for it.
    void openRatingPage();

private:
    Services services_;
    std::unique_ptr<ReviewPromptManager> ownManager_;
    ReviewPromptManager& manager_;
    OwnedTimer pending_;  // cancelled with this object: its callback never outlives it
};

}  // namespace tessaly
