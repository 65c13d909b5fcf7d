/*
 * Plays a child process from memory: the owner's calls are noted in a shared Record, and the
 * static functions send output and endings back through the callbacks stored there. `running`
 * gates this: start() sets it unless a failure is scripted, finish() clears it, and signals,
 * output and endings are dropped while it is false.
 */
#include "platform/processes/ScriptedChildProcess.h"

namespace tessaly {

std::optional<std::string> ScriptedChildProcess::start(const Launch& launch) {
    record_->launch = launch;
    if (record_->startFailure) return record_->startFailure;
    record_->running = true;
    return std::nullopt;
}

void ScriptedChildProcess::sendSignal(Signal signal) {
    if (!record_->running) return;
    record_->signals.push_back(signal);
    if (signal == Signal::kill) finish(*record_, Exit{std::nullopt, 9});
}

void ScriptedChildProcess::write(Record& record, std::string_view chunk) {
    if (record.running && record.callbacks.output) record.callbacks.output(chunk);
}

void ScriptedChildProcess::finish(Record& record, Exit exit) {
    if (!record.running) return;
    // Cleared before the callback, so that an owner asking isRunning() from it sees an ended child
    // and a nested finish() does nothing.
    record.running = false;
    if (record.callbacks.finished) record.callbacks.finished(exit);
}

ChildProcessFactory ScriptedChildProcesses::factory() {
    // The factory captures `this`, so this object must outlive it.
    return [this] {
        auto record = std::make_shared<ScriptedChildProcess::Record>();
        // The exchange empties the scripted failure, so it refuses one child and not those after
        // it.
        record->startFailure = std::exchange(nextFailure_, std::nullopt);
        children_.push_back(record);
        return std::make_unique<ScriptedChildProcess>(record);
    };
}

}  // namespace tessaly
