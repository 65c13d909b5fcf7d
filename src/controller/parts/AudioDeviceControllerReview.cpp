// The review request after the quick panel was shown, and the rating page.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerDesktop.h"
#include "controller/ReviewPromptWindow.h"
#include "telemetry/SettingsKeys.h"
#include "telemetry/review/ReviewPromptManager.h"

namespace tessaly {
namespace {

// Asks for a review shortly after a panel was shown, and opens the rating page on demand. The
// request waits on a timer and checks its conditions when that fires, since the panel may be gone
// by then.
constexpr Duration reviewRequestDelay = std::chrono::seconds(2);

}  // namespace

void AudioDeviceController::scheduleReviewRequest(std::weak_ptr<ReviewPromptWindow> window) {
    const std::uint64_t number = beginTask(reviewPromptTask_).number;
    reviewPromptTask_.timer = services_.scheduler.after(reviewRequestDelay, lifetime_.guard([this, number, window] {
        // A newer request takes over the task: if the first holds number 4 and a second makes it
        // 5, the first callback stops here.
        if (reviewPromptTask_.number != number) return;
        reviewPromptTask_ = Task{};
        if (!hasCompletedPermissionIntroduction_ || isAudioPermissionSetupInProgress_ || errorMessage_) return;
        const std::shared_ptr<ReviewPromptWindow> panel = window.lock();
        if (!panel || !panel->isPresentable()) return;
        QWidget* content = panel->contentWidget();
        if (!content) return;
        reviewPromptManager_.requestReviewIfEligible(content);
    }));
}

void AudioDeviceController::openAppStoreReviewPage() {
    SettingsStore& defaults = reviewPromptManager_.defaults();
    // Stored before the page opens, so the mark stands whatever becomes of the opening.
    write(defaults, keys::reviewUserInitiated, true);
    desktop_.urls.open(ReviewPromptManager::appStoreReviewURL(defaults));
}

}  // namespace tessaly
