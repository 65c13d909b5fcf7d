/*
 * Delays a review request after the panel is shown and opens the rating page on demand. schedule
 * starts a timer whose callback checks the app and the window again before it asks the manager; a
 * request that fails a check is dropped until the next schedule. The manager is either handed in
 * or made and owned here.
 */
#include "controller/components/maintenance/ReviewRequests.h"

#include "controller/ControllerDesktop.h"
#include "controller/ReviewPromptWindow.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/review/ReviewPromptManager.h"

namespace tessaly {
namespace {

constexpr Duration reviewRequestDelay = std::chrono::seconds(2);

// The desktop has no store-review prompt: the request shows nothing, and its bookkeeping
// ("reviewPrompt.*") is kept all the same.
std::unique_ptr<ReviewPromptManager> makeManager(SettingsStore& settings, Scheduler& scheduler, AppAnalytics& analytics) {
    // Static, so the service outlives the managers built on it, and they share one.
    static NoStoreReviewService noPrompt;
    return std::make_unique<ReviewPromptManager>(settings, scheduler.clock(), noPrompt, analytics);
}

}  // namespace

// Members are initialized in their declared order: the argument is moved into services_ first, so
// the later ones read services_, and manager_ needs ownManager_ to exist already.
ReviewRequests::ReviewRequests(Services services)
    : services_(std::move(services)),
      ownManager_(services_.manager ? nullptr : makeManager(services_.settings, services_.scheduler, services_.analytics)),
      manager_(services_.manager ? *services_.manager : *ownManager_) {}

ReviewRequests::~ReviewRequests() = default;

void ReviewRequests::schedule(std::weak_ptr<ReviewPromptWindow> window) {
    pending_ = services_.scheduler.after(reviewRequestDelay, [this, window] {
        pending_ = OwnedTimer();
        // Judged when the timer fires, not when it was set. Without a calm callback the app counts
        // as calm.
        if (services_.calm && !services_.calm()) return;
        // The weak pointer lets the window die during the wait; the lock keeps it alive for the
        // rest of the callback.
        const std::shared_ptr<ReviewPromptWindow> panel = window.lock();
        if (!panel || !panel->isPresentable()) return;
        QWidget* content = panel->contentWidget();
        if (!content) return;
        manager_.requestReviewIfEligible(content);
    });
}

void ReviewRequests::openRatingPage() {
    // The manager's own store, which may differ from services_.settings when the manager was
    // handed in.
    SettingsStore& defaults = manager_.defaults();
    write(defaults, keys::reviewUserInitiated, true);
    services_.desktop.urls.open(ReviewPromptManager::appStoreReviewURL(defaults));
}

}  // namespace tessaly
