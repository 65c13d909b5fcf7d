#include "handoff/core/quit/QuitConfirmationController.h"

#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"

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

struct QuitConfirmationController::Preparation {
    std::shared_ptr<TerminalAudioDeadline::Race> race;
    // Whether the audio was handed over; unset until the attempt ended.
    std::optional<bool> prepared;
};

namespace {
// Backstop of the whole attempt (preparation, then abandonment); the exit watchdog armed at the
// request ends the process before it.
constexpr Duration attemptBackstop = std::chrono::seconds(5);
}  // namespace

QuitConfirmationController::QuitConfirmationController(Scheduler& scheduler) : scheduler_(scheduler) {}

QuitConfirmationController::~QuitConfirmationController() { cancelPreparation(); }

void QuitConfirmationController::call(const std::function<void()>& hook) {
    if (hook) hook();
}

QuitConfirmationController::Reply QuitConfirmationController::shouldTerminate(bool systemExit) {
    if (systemExit || systemTerminationRequested_) return terminateForSystem();
    if (allowsTermination) {
        call(beginExitDeadline);
        call(prepareTermination);
        return Reply::now;
    }
    if (isPresented_ || preparation_) return Reply::cancel;
    if (requiresConfirmation && requiresConfirmation()) {
        if (!present) return proceedAfterConfirmation();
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
    if (allowsTermination || !prepareAsyncTermination) {
        call(prepareTermination);
        return Reply::now;
    }
    auto preparation = std::make_shared<Preparation>();
    preparation_ = preparation;
    std::weak_ptr<Preparation> weak = preparation;
    TerminalAudioDeadline::Operation abandon = abandonAudioProtection;
    if (!abandon) abandon = [](TerminalAudioDeadline::Done done) { done(nullptr); };
    Scheduler& scheduler = scheduler_;
    // The outer race is this request's own: cancelling it (a system termination) stops the
    // attempt at its next step, before any abandonment.
    auto race = TerminalAudioDeadline::run(
        scheduler_, attemptBackstop,
        [&scheduler, prepare = prepareAsyncTermination, abandon, weak](TerminalAudioDeadline::Done done) {
            TerminalAudioProtection::attempt(scheduler, prepareSeconds, abandonSeconds, prepare, abandon,
                                             [done, weak](Outcome<bool> prepared) {
                                                 if (auto current = weak.lock(); current && prepared.ok())
                                                     current->prepared = prepared.value();
                                                 done(prepared.ok() ? nullptr : prepared.error());
                                             },
                                             killpoint::quitDeadline);
        },
        [this, weak](Outcome<bool> outcome) {
            auto current = weak.lock();
            if (current && current == preparation_) finishPreparation(current, std::move(outcome));
        },
        killpoint::quitDeadline);
    if (preparation_ == preparation) preparation->race = std::move(race);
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
    if (proceedAfterConfirmation() == Reply::now) reply(true);
}

void QuitConfirmationController::finishPreparation(const std::shared_ptr<Preparation>& preparation,
                                                   Outcome<bool> outcome) {
    preparation_.reset();
    if (!outcome.ok()) {
        // Called off from outside: the app keeps running unless something else ends it anyway.
        if (systemTerminationRequested_ || allowsTermination) return;
        call(cancelExitDeadline);
        reply(false);
        return;
    }
    if (systemTerminationRequested_ || allowsTermination) return;
    // Not handed over (failed, or out of time and abandoned): the controller stops the audio now.
    if (!(outcome.value() && preparation->prepared.value_or(false))) call(prepareTermination);
    reply(true);
}

void QuitConfirmationController::reply(bool terminate) {
    if (replyToTermination) replyToTermination(terminate);
}

void QuitConfirmationController::cancelPreparation() {
    auto preparation = std::move(preparation_);
    preparation_.reset();
    if (preparation && preparation->race) preparation->race->cancel();
}

void QuitConfirmationController::noteSystemTermination() {
    call(beginExitDeadline);
    systemTerminationRequested_ = true;
    call(cancelPendingAudioTransition);
    cancelPreparation();
    if (isPresented_) {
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
