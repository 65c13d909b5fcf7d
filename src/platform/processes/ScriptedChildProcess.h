#pragma once

#include "platform/processes/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// A launcher for tests: every process it makes is recorded and driven by hand. Signals are only
// recorded; the test decides whether and how the process ends. Main thread.
class ScriptedChildProcessLauncher final : public ChildProcessLauncher {
public:
    // One process made by the launcher, alive or already dropped by its owner.
    class Record {
    public:
        const ChildProcessSpec& spec() const { return spec_; }
        bool started() const { return started_; }
        bool running() const { return running_; }
        // Whether its owner still holds the process object.
        bool alive() const { return process_ != nullptr; }
        const std::vector<ChildSignal>& signals() const { return signals_; }
        std::int64_t processIdentifier() const { return processIdentifier_; }

        // Delivers output to the owner's callback (nothing when the process is gone or not running).
        void emitOutput(const std::string& bytes);
        // Ends the process: it is reaped and the owner's termination callback runs.
        void finish(ChildTermination termination);
        void exit(int code) { finish({ChildTermination::Kind::exited, code}); }

    private:
        friend class ScriptedChildProcessLauncher;
        friend class ScriptedChildProcess;
        ChildProcessSpec spec_;
        ChildProcess* process_ = nullptr;
        bool started_ = false;
        bool running_ = false;
        std::vector<ChildSignal> signals_;
        std::int64_t processIdentifier_ = 0;
    };

    std::unique_ptr<ChildProcess> make(ChildProcessSpec spec) override;

    // The next start() fails, once.
    void failNextStart() { failNextStart_ = true; }
    const std::vector<std::shared_ptr<Record>>& records() const { return records_; }
    std::shared_ptr<Record> last() const { return records_.empty() ? nullptr : records_.back(); }

private:
    friend class ScriptedChildProcess;
    std::vector<std::shared_ptr<Record>> records_;
    bool failNextStart_ = false;
    std::int64_t nextProcessIdentifier_ = 4100;
};

}  // namespace tessaly
