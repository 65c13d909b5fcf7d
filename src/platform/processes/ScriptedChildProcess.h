#pragma once

#include "platform/processes/ChildProcess.h"

#include <memory>
#include <vector>

namespace tessaly {

// A ChildProcess that tests drive by hand: they hand it output chunks and an ending, and read what
// the owner did (launch, input closed, signals). A scripted child keeps running after a signal
// unless the test ends it (a child that ignores signals), except a kill, which ends it at once.
// Main thread.
class ScriptedChildProcess final : public ChildProcess {
public:
    struct Record {
        std::optional<Launch> launch;
        bool inputClosed = false;
        bool running = false;
        std::vector<Signal> signals;
        Callbacks callbacks;
        std::optional<std::string> startFailure;  // set before start() to refuse it
    };

    explicit ScriptedChildProcess(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~ScriptedChildProcess() override { record_->callbacks = {}; record_->running = false; }

    std::optional<std::string> start(const Launch& launch) override;
    void setCallbacks(Callbacks callbacks) override { record_->callbacks = std::move(callbacks); }
    void closeStandardInput() override { record_->inputClosed = true; }
    bool isRunning() const override { return record_->running; }
    void sendSignal(Signal signal) override;

    // What the test does as the child.
    static void write(Record& record, std::string_view chunk);
    static void finish(Record& record, Exit exit);

private:
    std::shared_ptr<Record> record_;
};

// Hands out scripted children and keeps a record of each, in launch order.
class ScriptedChildProcesses {
public:
    ChildProcessFactory factory();
    std::vector<std::shared_ptr<ScriptedChildProcess::Record>>& children() { return children_; }
    // Makes the next child refuse to start with this description.
    void failNextStart(std::string failure) { nextFailure_ = std::move(failure); }

private:
    std::vector<std::shared_ptr<ScriptedChildProcess::Record>> children_;
    std::optional<std::string> nextFailure_;
};

}  // namespace tessaly
