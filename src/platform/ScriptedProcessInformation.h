#pragma once

#include "platform/ProcessInformation.h"

#include <map>
#include <mutex>

namespace tessaly {

// Process information from a table that tests (and simulated worlds) fill in. Thread-safe.
class ScriptedProcessInformation final : public ProcessInformation {
public:
    struct Process {
        std::optional<std::string> executablePath;
        std::optional<std::int32_t> parentPID;
        std::optional<std::string> startToken;
    };

    explicit ScriptedProcessInformation(std::int32_t currentPID = 99999) : currentPID_(currentPID) {}

    // Adds or replaces a live process.
    void setProcess(std::int32_t pid, Process process);
    // The process ends: it answers nothing from now on.
    void removeProcess(std::int32_t pid);

    std::optional<std::string> executablePath(std::int32_t pid) const override;
    std::optional<std::int32_t> parentPID(std::int32_t pid) const override;
    std::optional<std::string> startToken(std::int32_t pid) const override;
    bool isAlive(std::int32_t pid) const override;
    std::vector<std::int32_t> processIdentifiers() const override;
    std::int32_t currentPID() const override { return currentPID_; }

    // How many start tokens were asked for.
    int startTokenReads() const;

private:
    std::optional<Process> find(std::int32_t pid) const;

    std::int32_t currentPID_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, Process> processes_;
    mutable int startTokenReads_ = 0;
};

}  // namespace tessaly
