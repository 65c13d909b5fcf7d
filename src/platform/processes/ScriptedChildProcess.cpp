#include "platform/processes/ScriptedChildProcess.h"

namespace tessaly {

class ScriptedChildProcess final : public ChildProcess {
public:
    ScriptedChildProcess(ScriptedChildProcessLauncher& launcher, std::shared_ptr<ScriptedChildProcessLauncher::Record> record)
        : ChildProcess(record->spec_), launcher_(launcher), record_(std::move(record)) {
        record_->process_ = this;
    }
    ~ScriptedChildProcess() override { record_->process_ = nullptr; }

    bool start() override {
        if (launcher_.failNextStart_) {
            launcher_.failNextStart_ = false;
            return false;
        }
        record_->started_ = true;
        record_->running_ = true;
        record_->processIdentifier_ = launcher_.nextProcessIdentifier_++;
        return true;
    }
    bool isRunning() const override { return record_->running_; }
    std::int64_t processIdentifier() const override { return record_->running_ ? record_->processIdentifier_ : 0; }
    void closeInput() override {}
    void sendSignal(ChildSignal signal) override {
        if (record_->running_) record_->signals_.push_back(signal);
    }

private:
    ScriptedChildProcessLauncher& launcher_;
    std::shared_ptr<ScriptedChildProcessLauncher::Record> record_;
};

std::unique_ptr<ChildProcess> ScriptedChildProcessLauncher::make(ChildProcessSpec spec) {
    auto record = std::make_shared<Record>();
    record->spec_ = std::move(spec);
    records_.push_back(record);
    return std::make_unique<ScriptedChildProcess>(*this, record);
}

void ScriptedChildProcessLauncher::Record::emitOutput(const std::string& bytes) {
    if (process_ == nullptr || !running_ || !process_->onOutput) return;
    auto deliver = process_->onOutput;
    deliver(bytes);
}

void ScriptedChildProcessLauncher::Record::finish(ChildTermination termination) {
    if (!running_) return;
    running_ = false;
    if (process_ == nullptr || !process_->onFinished) return;
    auto done = process_->onFinished;
    done(termination);
}

}  // namespace tessaly
