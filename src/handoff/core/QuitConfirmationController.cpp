/*
 * Decides whether a request to terminate goes ahead now, later or not at all, and runs the hooks
 * that lead up to the exit. shouldTerminate gives the first answer; after `later`, the outcome
 * comes through replyToTermination, once the question is answered and an asynchronous preparation,
 * if there is one, has ended or run out of time. A system termination skips the question and drops
 * a running preparation. isPresented_ and preparation_ mark the two waiting states, and callbacks
 * check them so that a late or repeated one has no effect.
 */
#include "handoff/core/QuitConfirmationController.h"

#include "foundation/Log.h"

#include <array>

namespace tessaly {

namespace SystemTerminationReason {
bool isSystemExit(const std::optional<std::string>& reason) {
    static constexpr std::array<const char*, 5> systemExits{"shut", "rest", "rlgo", "logo", "quia"};
    if (!reason) return false;
    for (const char* code : systemExits)
        if (*reason == code) return true;
    return false;
}
}  // namespace SystemTerminationReason

// One running preparation, whose address is its identity. Callbacks hold it weakly and compare it
// with preparation_, so one left over from a cancelled attempt does nothing.
struct QuitConfirmationController::Preparation {
    TimerHandle limit;
};

QuitConfirmationController::QuitConfirmationController(Scheduler& scheduler) : scheduler_(scheduler) {}

// The timer's callback reads preparation_ through `this`, so the timer must be cancelled before
// the object goes. A late completion stops earlier, at its expired weak pointer.
QuitConfirmationController::~QuitConfirmationController() { cancelPreparation(); }

void QuitConfirmationController::call(const std::function<void()>& hook) {
    if (hook) hook();
}

QuitConfirmationController::Reply QuitConfirmationController::shouldTerminate(bool systemExit) {
    if (systemExit || systemTerminationRequested_) return terminateForSystem();
    if (allowsTermination_) {
        call(beginExitDeadline);
        call(prepareTermination);
        return Reply::now;
    }
    // A repeated request is refused while the first one is still waiting for its own reply.
    if (isPresented_ || preparation_) return Reply::cancel;
    if (requiresConfirmation && requiresConfirmation()) {
        if (!present) return proceedAfterConfirmation();
        // Set before the call, because answerConfirmation drops an answer that arrives while the
        // flag is false.
        isPresented_ = true;
        dismissPresented_ = present([this](bool quit) { answerConfirmation(quit); });
        // Answered through replyToTermination, possibly already from within `present`.
        return Reply::later;
    }
    return proceedAfterConfirmation();
}

QuitConfirmationController::Reply QuitConfirmationController::terminateForSystem() {
    systemTerminationRequested_ = true;
    call(beginExitDeadline);
    call(cancelPendingAudioTransition);
    cancelPreparation();
    call(prepareSystemTermination);
    return Reply::now;
}

QuitConfirmationController::Reply QuitConfirmationController::proceedAfterConfirmation() {
    call(beginExitDeadline);
    if (!prepareAsyncTermination) {
        call(prepareTermination);
        return Reply::now;
    }
    auto preparation = std::make_shared<Preparation>();
    // Stored before the hook runs, so that a completion arriving from within the hook already
    // finds its preparation current.
    preparation_ = preparation;
    std::weak_ptr<Preparation> weak = preparation;
    preparation->limit = scheduler_.after(preparationLimit, [this, weak] {
        // An expired pointer equals an empty preparation_, hence the second test.
        if (weak.lock() == preparation_ && preparation_) finishPreparation(false);
    });
    prepareAsyncTermination([this, weak](bool succeeded) {
        auto current = weak.lock();
        if (current && current == preparation_) finishPreparation(succeeded);
    });
    return Reply::later;
}

void QuitConfirmationController::answerConfirmation(bool quit) {
    if (!isPresented_) return;
    isPresented_ = false;
    dismissPresented_ = nullptr;
    if (systemTerminationRequested_) {
        // A system termination noted while the question was open has already taken over.
        call(prepareSystemTermination);
        reply(true);
        return;
    }
    if (!quit) {
        reply(false);
        return;
    }
    // On `later` the preparation replies when it ends; replying here as well would answer the
    // request twice.
    if (proceedAfterConfirmation() == Reply::now) reply(true);
}

void QuitConfirmationController::finishPreparation(bool succeeded) {
    // Clearing preparation_ first makes the earlier of completion and time limit win: the other
    // then fails its identity check.
    cancelPreparation();
    if (succeeded) {
        allowsTermination_ = true;
        call(prepareTermination);
        reply(true);
        return;
    }
    Logger("QuitConfirmation").notice("Audio protection unavailable; the quit is called off");
    if (systemTerminationRequested_ || allowsTermination_) return;
    call(cancelExitDeadline);
    reply(false);
}

void QuitConfirmationController::reply(bool terminate) {
    if (replyToTermination) replyToTermination(terminate);
}

void QuitConfirmationController::cancelPreparation() {
    if (!preparation_) return;
    preparation_->limit.cancel();
    preparation_.reset();
}

void QuitConfirmationController::noteSystemTermination() {
    call(beginExitDeadline);
    systemTerminationRequested_ = true;
    call(cancelPendingAudioTransition);
    cancelPreparation();
    if (isPresented_) {
        // Cleared before dismissing, so that an answer triggered by the dismissal is ignored and
        // only the reply below goes out.
        isPresented_ = false;
        auto dismiss = std::move(dismissPresented_);
        dismissPresented_ = nullptr;
        if (dismiss) dismiss();
        // The request the question belonged to ends with the system's termination.
        call(prepareSystemTermination);
        reply(true);
    }
}

}  // namespace tessaly
