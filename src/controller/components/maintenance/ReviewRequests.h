#pragma once

#include "controller/components/maintenance/ReviewRequestControls.h"
#include "foundation/concurrency/Scheduler.h"

#include <functional>
#include <memory>

namespace tessaly {

class AppAnalytics;
struct ControllerDesktop;
class ReviewPromptManager;
class SettingsStore;

// The review request after the quick panel was shown, and the rating page. Main thread only.
class ReviewRequests final : public ReviewRequestControls {
public:
    struct Services {
        SettingsStore& settings;
        Scheduler& scheduler;
        const ControllerDesktop& desktop;
        // Absent: one is made here over `settings`.
        ReviewPromptManager* manager = nullptr;
        // The app is calm enough to ask: introduced, no set-up under way, no error shown.
        std::function<bool()> calm;
        // Where the requests of the manager made here are counted.
        AppAnalytics& analytics;
    };

    explicit ReviewRequests(Services services);
    ~ReviewRequests();

    void schedule(std::weak_ptr<ReviewPromptWindow> window) override;
    void cancel() override { pending_.cancel(); }
    bool pending() const { return pending_.isActive(); }
    void openRatingPage() override;

private:
    Services services_;
    std::unique_ptr<ReviewPromptManager> ownManager_;
    ReviewPromptManager& manager_;
    OwnedTimer pending_;  // cancelled with this object: its callback never outlives it
};

}  // namespace tessaly
