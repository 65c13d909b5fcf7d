#pragma once

#include "platform/processes/ChildProcess.h"

#include <QObject>

class QProcess;

namespace tessaly {

// A ChildProcess over QProcess, which reaps the child itself: a signal is sent only while its
// state says the child is unreaped. Destroying it while the child runs kills the child, and the
// child gets SIGTERM when this process ends in any way, kill -9 included. Main thread (the thread
// that starts a child must live as long as the process).
class QtChildProcess final : public QObject, public ChildProcess {
    Q_OBJECT
public:
    QtChildProcess();
    ~QtChildProcess() override;

    static std::unique_ptr<ChildProcess> make() { return std::make_unique<QtChildProcess>(); }

    std::optional<std::string> start(const Launch& launch) override;
    void setCallbacks(Callbacks callbacks) override;
    void closeStandardInput() override;
    bool isRunning() const override;
    void sendSignal(Signal signal) override;

private:
    QProcess* process_;
    Callbacks callbacks_;
};

}  // namespace tessaly
