#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/settings/SettingsStore.h"
#include "telemetry/review/StoreReviewService.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tessaly {

class AppAnalytics;

// The stored facts that decide whether the program may ask for a review.
struct ReviewPromptState {
    WallTime firstLaunchAt;
    std::optional<WallTime> lastRequestAt;
    std::optional<WallTime> lastCrashAt;
    bool userInitiatedReview = false;
    friend bool operator==(const ReviewPromptState&, const ReviewPromptState&) = default;
};

// Decides when the program may ask the system for a review, and asks: never in the first three
// days after the first launch, within a week after a crash, within thirty days after the last
// request, and never again once the user opened the rating page. Main thread.
class ReviewPromptManager {
public:
    using Requester = std::function<void(QWidget* window)>;

    // Settles the first launch date once (the earliest legacy active day, or now).
    ReviewPromptManager(SettingsStore& defaults, std::function<WallTime()> now, Requester requester);
    // The wall time of `clock` (which outlives the manager) and the default requester over `service`,
    // which counts each request in `analytics` (both outlive the manager too).
    ReviewPromptManager(SettingsStore& defaults, const Clock& clock, StoreReviewService& service, AppAnalytics& analytics);

    // Asks when eligible; true when the requester was called. The request date is stored first,
    // so the thirty-day pause starts even when the system shows nothing.
    bool requestReviewIfEligible(QWidget* window);

    ReviewPromptState state(WallTime now) const;
    SettingsStore& defaults() const { return defaults_; }

    // Asks the service, then records the "review_requested" usage event.
    static Requester defaultRequester(StoreReviewService& service, AppAnalytics& analytics);
    // The page where the user writes a review: "https://<host>/app/id<number>?action=write-review"
    // unless the setting holds another https address.
    static std::string appStoreReviewURL(const SettingsStore& defaults);

private:
    SettingsStore& defaults_;
    std::function<WallTime()> now_;
    Requester requester_;
};

}  // namespace tessaly
