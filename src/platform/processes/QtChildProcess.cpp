/*
 * Runs a child program with a QProcess and passes on its output and its end through replaceable
 * callbacks. The constructor connects the signals once; start() then applies the launch settings
 * and blocks until the child runs or the start fails. From there the event loop delivers chunks
 * and the exit to whatever callbacks are set at that moment. The child is tied to this object,
 * whose destructor kills it, and to this process, whose death the kernel signals to it.
 */
#include "platform/processes/QtChildProcess.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tessaly {

std::vector<std::pair<std::string, std::string>> currentEnvironment() {
    std::vector<std::pair<std::string, std::string>> variables;
    // environ itself can be null, for instance after clearenv().
    for (char** entry = environ; entry && *entry; ++entry) {
        // Only the first equals sign separates: "A=b=c" gives the name "A" and the value "b=c". An
        // entry without one is skipped.
        const char* equals = std::strchr(*entry, '=');
        if (!equals) continue;
        variables.emplace_back(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
    }
    return variables;
}

QtChildProcess::QtChildProcess() : process_(new QProcess(this)) {
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
        // Read even when no callback is set, so that unwanted output does not pile up in the
        // buffer.
        const QByteArray chunk = process_->readAllStandardOutput();
        if (callbacks_.output && !chunk.isEmpty()) callbacks_.output(std::string_view(chunk.constData(), chunk.size()));
    });
    connect(process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray chunk = process_->readAllStandardError();
        if (callbacks_.errorOutput && !chunk.isEmpty()) {
            callbacks_.errorOutput(std::string_view(chunk.constData(), chunk.size()));
        }
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        Exit exit;
        if (status == QProcess::NormalExit) exit.status = code;
        else exit.signal = code;  // Qt reports the ending signal's number as the code of a crash
        if (callbacks_.finished) callbacks_.finished(exit);
    });
}

QtChildProcess::~QtChildProcess() {
    // Callbacks and connections go first, because waitForFinished() below can emit signals while
    // this object is being destroyed.
    callbacks_ = {};
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        // Gives the killed child up to a second to be reaped.
        process_->waitForFinished(1000);
    }
}

std::optional<std::string> QtChildProcess::start(const Launch& launch) {
    QStringList arguments;
    for (const std::string& argument : launch.arguments) arguments << QString::fromStdString(argument);
    // Holds only the variables of the launch; for a repeated name the last value wins.
    QProcessEnvironment environment;
    for (const auto& [name, value] : launch.environment) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process_->setProcessEnvironment(environment);
    switch (launch.outputMode) {
    // Both streams then arrive as standard output, so errorOutput receives nothing.
    case OutputMode::merged: process_->setProcessChannelMode(QProcess::MergedChannels); break;
    case OutputMode::separate: process_->setProcessChannelMode(QProcess::SeparateChannels); break;
    case OutputMode::discarded:
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
        break;
    case OutputMode::outputOnly:
        // Standard error goes to the null device instead of into the output, so only the output
        // callback gets chunks.
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->setStandardErrorFile(QProcess::nullDevice());
        break;
    }
    // The child ends with this process, also when this process is killed outright (kill -9): the
    // kernel sends it SIGTERM once the thread that started it is gone (the main thread, so the
    // process). A parent that died before the request took effect is caught by its pid.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
    // parent's pid is therefore taken beforehand and captured by value.
    process_->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::raise(SIGTERM);
    });
    process_->start(QString::fromStdString(launch.program), arguments, QIODevice::ReadWrite);
    // Blocks the calling thread for up to five seconds.
    if (!process_->waitForStarted(5000)) {
        // Read before the kill, so that the text describes the failed start and not the killing.
        const std::string failure = process_->errorString().toStdString();
        process_->kill();
        return failure.empty() ? std::string("the program did not start") : failure;
    }
    return std::nullopt;
}

// The signal handlers look callbacks_ up at each delivery, so the new set applies from the next
// chunk on.
void QtChildProcess::setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

void QtChildProcess::closeStandardInput() { process_->closeWriteChannel(); }

// Also true while the child is still starting, whereas sendSignal() acts only once it runs.
bool QtChildProcess::isRunning() const { return process_->state() != QProcess::NotRunning; }

void QtChildProcess::sendSignal(Signal signal) {
    // QProcess reaps the child only when it reports the end; until then its id is still ours.
    if (process_->state() != QProcess::Running) return;
    switch (signal) {
    case Signal::terminate: process_->terminate(); break;
    case Signal::kill: process_->kill(); break;
    // QProcess has no call for this signal, so it goes straight to the child's pid.
    case Signal::user1: ::kill(static_cast<pid_t>(process_->processId()), SIGUSR1); break;
    }
}

}  // namespace tessaly
