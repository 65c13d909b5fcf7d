/*
 * Answers questions about processes from a table that tests fill with set and empty with end, so
 * no real process is touched. One mutex guards the table and the list of kills. Handles work on
 * the probe they came from through a reference, so they must not outlive it.
 */
#pragma once

#include "handoff/core/quit/QuitAudioProcessIdentity.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace tessaly::test {

// Processes as the tests describe them: which pids answer signal 0 (and how), their start times,
// which are zombies; kills through a handle are recorded and end the process.
class FakeProcessProbe final : public ProcessIdentityProbe {
public:
    struct Process {
        int signalError = 0;  // 0 answers; EPERM answers for another user's process
        std::optional<StartTime> start{};
        bool zombie = false;
    };

    void set(pid_t pid, Process process) {
        std::lock_guard lock(mutex_);
        processes_[pid] = process;
    }
    void end(pid_t pid) {
        std::lock_guard lock(mutex_);
        processes_.erase(pid);
    }
    std::vector<pid_t> kills() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can look through it while other
        // threads go on killing.
        return kills_;
    }

    int signalZero(pid_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        // A pid missing from the table gets ESRCH, the system's own answer for no such process.
        return it == processes_.end() ? ESRCH : it->second.signalError;
    }
    std::optional<StartTime> startTime(pid_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        return it == processes_.end() ? std::nullopt : it->second.start;
    }
    bool isZombie(pid_t pid) const override {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(pid);
        return it != processes_.end() && it->second.zombie;
    }
    pid_t ownPid() const override { return own; }
    std::unique_ptr<Handle> open(pid_t pid) const override {
        // signalZero takes the mutex itself and the mutex is not recursive, so open must not hold
        // it here. A process answering EPERM still gets a handle.
        if (signalZero(pid) == ESRCH) return nullptr;
        // open is const by its interface, but a kill through the handle has to change the table.
        return std::make_unique<FakeHandle>(const_cast<FakeProcessProbe&>(*this), pid);
    }

    pid_t own = 4000;

private:
    class FakeHandle final : public Handle {
    public:
        FakeHandle(FakeProcessProbe& probe, pid_t pid) : probe_(probe), pid_(pid) {}
        bool kill() override {
            std::lock_guard lock(probe_.mutex_);
            probe_.kills_.push_back(pid_);
            probe_.processes_.erase(pid_);
            return true;
        }

    private:
        FakeProcessProbe& probe_;
        pid_t pid_;
    };

    mutable std::mutex mutex_;
    std::map<pid_t, Process> processes_;
    std::vector<pid_t> kills_;
};

}  // namespace tessaly::test
