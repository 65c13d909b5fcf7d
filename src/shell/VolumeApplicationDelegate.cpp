/*
 * Turns signals, logind's shutdown notice and direct calls into one question to the quit
 * controller, and ends the event loop at most once. A signal handler writes the signal's number
 * into a socket pair, and a notifier reads it back on the event loop, where Qt may be used. The
 * socket pair must exist first: without it neither the handlers nor the notifier are set up. The
 * controller's consent comes either at once or later through a callback, and both ways end in
 * terminate().
 */
#include "shell/VolumeApplicationDelegate.h"

#include "foundation/Log.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "shell/quit/QuitConfirmationAlert.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly {

namespace {

// [0] is written by the handler, [1] read by the event loop.
int signalSockets[2] = {-1, -1};

const Logger& log() {
    static const Logger logger("Termination");
    return logger;
}

}  // namespace

VolumeApplicationDelegate::VolumeApplicationDelegate(QuitConfirmationController& quit,
                                                     std::function<void()> exitEventLoop, QObject* parent)
    : QObject(parent), quit_(quit), exitEventLoop_(std::move(exitEventLoop)) {
    // Serves the answers that requestTermination() could not get at once, such as one the user
    // gives later.
    quit_.replyToTermination = [this](bool terminate) {
        if (terminate) this->terminate();
        else log().notice("Quit called off");
    };
}

// The controller is only referenced and may live on; a late answer would otherwise call into a
// destroyed object.
VolumeApplicationDelegate::~VolumeApplicationDelegate() { quit_.replyToTermination = nullptr; }

namespace {
void forwardSignals(std::initializer_list<int> signals) {
    if (signalSockets[0] < 0) return;
    struct sigaction action {};
    // Only async-signal-safe calls such as write() are allowed in here, so no logging and no Qt. A
    // handler can capture nothing, which is why the sockets are global.
    action.sa_handler = [](int signal) {
        char byte = static_cast<char>(signal);
        [[maybe_unused]] auto ignored = ::write(signalSockets[0], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : signals) ::sigaction(signal, &action, nullptr);
}
}  // namespace

void VolumeApplicationDelegate::catchTerminationSignals() {
    if (signalSockets[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) return;
    forwardSignals({SIGINT, SIGTERM});
}

void VolumeApplicationDelegate::catchTestControlSignals() { forwardSignals({SIGUSR1, SIGUSR2}); }

void VolumeApplicationDelegate::watchSignals() {
    if (signalSockets[1] < 0) return;
    auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char signal = 0;
        // Takes one signal per activation; the notifier fires again while bytes remain. SIGTERM,
        // for instance, arrives as the byte 15.
        if (::read(signalSockets[1], &signal, 1) != 1) return;
        if (signal == SIGUSR1) {
            // A second quit while the question about silenced sound is open answers it "continue".
            if (QuitConfirmationAlert::proceedIfOpen()) return log().notice("Quit confirmed by the test control");
            log().notice("Quit test control received");
            return requestTermination();
        }
        if (signal == SIGUSR2) {
            log().notice("Restart test control received");
            return Q_EMIT restartRequested();
        }
        log().notice(signal == SIGTERM ? "SIGTERM received" : "SIGINT received");
        requestTermination(signal == SIGTERM ? std::optional<std::string>("logo") : std::nullopt);
    });
}

void VolumeApplicationDelegate::watchSystemShutdown() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "PrepareForShutdown", this, SLOT(prepareForShutdown(bool)));
}

void VolumeApplicationDelegate::prepareForShutdown(bool starting) {
    if (!starting) return;
    log().notice("The system is shutting down");
    // Must precede the request, so that the controller already knows of the shutdown when it is
    // asked.
    quit_.noteSystemTermination();
    requestTermination("shut");
}

void VolumeApplicationDelegate::requestTermination(const std::optional<std::string>& reason) {
    if (terminating_) return;
    switch (quit_.shouldTerminate(SystemTerminationReason::isSystemExit(reason))) {
    case QuitConfirmationController::Reply::now:
        terminate();
        break;
    // Nothing ends here: a later consent arrives through replyToTermination, and after a cancel
    // the app runs on and may be asked again.
    case QuitConfirmationController::Reply::later:
    case QuitConfirmationController::Reply::cancel:
        break;
    }
}

void VolumeApplicationDelegate::handleReopen() { Q_EMIT reopenRequested(); }

void VolumeApplicationDelegate::terminate() {
    if (terminating_) return;
    // Set before the signal goes out, so a slot that requests termination again returns at the
    // guard.
    terminating_ = true;
    Q_EMIT terminating();
    if (exitEventLoop_) exitEventLoop_();
}

}  // namespace tessaly
