/*
 * Runs a child program through a QProcess and hands its output and its end to the callbacks of the
 * ChildProcess base. The launcher only builds the object. start() then turns the spec into
 * QProcess settings, connects the signals and launches, after which the event loop drives
 * deliverOutput() and, last, onFinished. A callback may destroy the object that is calling it, so
 * the code keeps what it still needs in local copies and checks the shared flag alive_ before it
 * touches a member again.
 */
#include "platform/processes/ChildProcess.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include <sys/types.h>

namespace tessaly {

// Returns a pointer into the environment list, usable only while that entry stays in place. Null
// means the name is absent; a variable set to nothing gives a pointer to an empty string.
const std::string* ChildProcessSpec::environmentValue(std::string_view name) const {
    for (const auto& [key, value] : environment) {
        if (key == name) return &value;
    }
    return nullptr;
}

// Keeps names unique: a known name gets its new value at its old position, and only a new one is
// appended.
void ChildProcessSpec::setEnvironment(std::string name, std::string value) {
    for (auto& entry : environment) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    environment.emplace_back(std::move(name), std::move(value));
}

namespace {

int signalNumber(ChildSignal signal) {
    switch (signal) {
    case ChildSignal::terminate: return SIGTERM;
    case ChildSignal::kill: return SIGKILL;
    case ChildSignal::user1: return SIGUSR1;
    }
    return SIGTERM;
}

class QtChildProcess final : public ChildProcess {
public:
    explicit QtChildProcess(ChildProcessSpec spec) : ChildProcess(std::move(spec)), process_(new QProcess) {}

    ~QtChildProcess() override {
        // The QProcess may be delivering one of our callbacks right now (the owner forgets the
        // process when it ends), so it goes later; one still running is killed by its destructor.
        *alive_ = false;
        // The connected lambdas hold a bare this, so they must be cut off before the QProcess
        // outlives this object until its deferred deletion.
        QObject::disconnect(process_, nullptr, nullptr, nullptr);
        if (process_->state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
        process_->deleteLater();
    }

    bool start() override {
        const auto& s = spec();
        // Starts out empty, so the child sees just the variables of the spec. If a name is listed
        // twice the last one wins here, while environmentValue() finds the first.
        QProcessEnvironment environment;
        for (const auto& [name, value] : s.environment) {
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        process_->setProcessEnvironment(environment);
        switch (s.standardInput) {
        case ChildInput::inherited: process_->setInputChannelMode(QProcess::ForwardedInputChannel); break;
        // A pipe is what QProcess sets up by default; closeInput() later gives the child its end
        // of file.
        case ChildInput::pipe: break;
        case ChildInput::nullDevice: process_->setStandardInputFile(QProcess::nullDevice()); break;
        }
        if (s.standardOutput != ChildOutput::pipe) process_->setStandardOutputFile(QProcess::nullDevice());
        if (s.standardError == ChildOutput::intoOutput) {
            // Merged error output arrives on the standard output channel, and so through onOutput.
            process_->setProcessChannelMode(QProcess::MergedChannels);
        } else if (s.standardError == ChildOutput::nullDevice) {
            process_->setStandardErrorFile(QProcess::nullDevice());
        }
        // Connected before the launch, so that no early chunk or quick end is missed.
        QObject::connect(process_, &QProcess::readyReadStandardOutput, [this] { deliverOutput(QProcess::StandardOutput); });
        QObject::connect(process_, &QProcess::readyReadStandardError, [this] { deliverOutput(QProcess::StandardError); });
        QObject::connect(process_, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            // A copy of the pointer, because the flag must still be readable after a callback has
            // destroyed this object and its members.
            const auto alive = alive_;
            // Drains what is still buffered on both channels, so that the end is reported after
            // the last output.
            deliverOutput(QProcess::StandardOutput);
            if (!*alive) return;
            deliverOutput(QProcess::StandardError);
            if (!*alive) return;
            // A crashed child's exit code is the number of the signal that ended it.
            const ChildTermination termination{
                status == QProcess::CrashExit ? ChildTermination::Kind::signalled : ChildTermination::Kind::exited, code};
            if (auto done = onFinished) done(termination);
        });
        QStringList arguments;
        for (const auto& argument : s.arguments) arguments << QString::fromStdString(argument);
        process_->start(QString::fromStdString(s.executable), arguments);
        if (!process_->waitForStarted()) {
            // After a failed start the caller gets false and no callback.
            QObject::disconnect(process_, nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

    bool isRunning() const override { return process_->state() == QProcess::Running; }
    std::int64_t processIdentifier() const override { return isRunning() ? process_->processId() : 0; }
    void closeInput() override { process_->closeWriteChannel(); }

    void sendSignal(ChildSignal signal) override {
        // QProcess reaps on the event loop, so while it says Running the identifier is still ours.
        if (isRunning()) ::kill(static_cast<pid_t>(process_->processId()), signalNumber(signal));
    }

private:
    void deliverOutput(QProcess::ProcessChannel channel) {
        process_->setReadChannel(channel);
        const QByteArray bytes = process_->readAll();
        // Copied, so that the function being called survives if it destroys this object. The view
        // passed to it is valid only during the call, and bytes that arrive without a callback are
        // read and dropped.
        auto deliver = channel == QProcess::StandardOutput ? onOutput : onErrorOutput;
        if (bytes.isEmpty() || !deliver) return;
        deliver(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }

    QProcess* process_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<ChildProcess> QtChildProcessLauncher::make(ChildProcessSpec spec) {
    return std::make_unique<QtChildProcess>(std::move(spec));
}

}  // namespace tessaly
