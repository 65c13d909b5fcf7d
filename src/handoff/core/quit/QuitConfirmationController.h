#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

// The system-exit reasons a termination request may carry: "shut" (shutdown), "rest" (restart),
// "rlgo" and "logo" (log out), "quia" (quit all). Anything else, or no reason, is an ordinary quit.
namespace SystemTerminationReason {
bool isSystemExit(const std::optional<std::string>& reason);
}

// Decides every request to end the app: whether the user is asked first (sound the quit would
// leave silenced), what the audio does on the way out, and when the process may go. The shell
// installs the hooks; the app's termination route calls shouldTerminate() once per request and
// honours its reply (a `later` reply is completed through `replyToTermination`).
//
// The confirmation never runs a nested event loop: `present` shows it and calls back with the
// user's answer, and the request is answered `later`.
//
// Main thread only.
class QuitConfirmationController {
public:
    enum class Reply { cancel, now, later };

    // The asynchronous preparation's deadline; past it protection is given up for at most
    // abandonSeconds and the app quits all the same.
    static constexpr double prepareSeconds = 1.5;
    static constexpr double abandonSeconds = 0.2;

    explicit QuitConfirmationController(Scheduler& scheduler);
    ~QuitConfirmationController();
    QuitConfirmationController(const QuitConfirmationController&) = delete;
    QuitConfirmationController& operator=(const QuitConfirmationController&) = delete;

    // --- Hooks set by the status bar controller
    std::function<bool()> requiresConfirmation;
    std::function<void()> prepareTermination;
    std::function<void()> beginExitDeadline;
    std::function<void()> cancelExitDeadline;
    // Optional: the protected hand-over of the audio before exit. Ends with no error once the
    // audio is handed over (or nothing needed handing over).
    TerminalAudioDeadline::Operation prepareAsyncTermination;
    // Gives up every protection folder when the preparation failed or ran out of time. The
    // default ends at once.
    TerminalAudioDeadline::Operation abandonAudioProtection;
    std::function<void()> prepareSystemTermination;
    std::function<void()> cancelPendingAudioTransition;

    // --- Set by the app's termination route
    // Shows the confirmation and calls `answer` once with the user's choice (true: quit). The
    // returned function, when set, takes the confirmation away without an answer.
    std::function<std::function<void()>(std::function<void(bool quit)> answer)> present;
    // Completes a request answered `later`: true ends the app, false calls the quit off.
    std::function<void(bool terminate)> replyToTermination;

    // Set by code that ends the app itself (the relauncher) just before it asks to terminate: the
    // request then goes ahead at once, unasked and without the hand-over. Never reset.
    bool allowsTermination = false;

    Reply shouldTerminate(bool systemExit);
    // A system termination is coming (power-off notice): protection starts before the request.
    void noteSystemTermination();

    bool isPresented() const { return isPresented_; }
    bool isPreparingTermination() const { return preparation_ != nullptr; }

private:
    struct Preparation;

    static void call(const std::function<void()>& hook);
    Reply terminateForSystem();
    Reply proceedAfterConfirmation();
    void answerConfirmation(bool quit);
    void finishPreparation(const std::shared_ptr<Preparation>& preparation, Outcome<bool> outcome);
    void reply(bool terminate);
    void cancelPreparation();

    Scheduler& scheduler_;
    bool systemTerminationRequested_ = false;
    bool isPresented_ = false;
    std::function<void()> dismissPresented_;
    std::shared_ptr<Preparation> preparation_;
};

}  // namespace tessaly
