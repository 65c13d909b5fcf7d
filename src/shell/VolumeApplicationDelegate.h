#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class QuitConfirmationController;

// Every way the app may be asked to end reaches the quit controller here as one request: the app's
// own quit, SIGINT, SIGTERM (reason "logo": usually the session logging out) and logind's
// PrepareForShutdown(true) (reason "shut", after the quit controller was told a system termination
// is coming). Only a reply that lets the app go ends the event loop. A later launch's reopen is
// passed on as reopenRequested(). Main thread only.
class VolumeApplicationDelegate : public QObject {
    Q_OBJECT

public:
    // `exitEventLoop` ends the app's event loop (QCoreApplication::exit(0) in the app).
    VolumeApplicationDelegate(QuitConfirmationController& quit, std::function<void()> exitEventLoop,
                              QObject* parent = nullptr);
    ~VolumeApplicationDelegate() override;

    // Installs the signal handlers; call first thing in main(), before any thread exists. A signal
    // that arrives before watchSignals() waits in a socket until the event loop reads it.
    static void catchTerminationSignals();
    // Development builds' test controls: SIGUSR1 asks for a quit as the menu does (and, while the
    // quit's question is open, answers it "continue"), SIGUSR2 for a restart (restartRequested()). Call after catchTerminationSignals().
    static void catchTestControlSignals();
    // Turns the caught signals into termination requests; needs the Qt application object.
    void watchSignals();
    // Listens for logind's PrepareForShutdown on the system bus, when there is one.
    void watchSystemShutdown();

    // One termination request; `reason` is a system-exit code or none for an ordinary quit.
    void requestTermination(const std::optional<std::string>& reason = std::nullopt);
    // A later launch of the app: posted as reopenRequested().
    void handleReopen();

    bool isTerminating() const { return terminating_; }

Q_SIGNALS:
    void reopenRequested();
    // The restart test control arrived.
    void restartRequested();
    // The reply let the app go; emitted just before the event loop is asked to end.
    void terminating();

public Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    void terminate();

    QuitConfirmationController& quit_;
    std::function<void()> exitEventLoop_;
    bool terminating_ = false;
};

}  // namespace tessaly
