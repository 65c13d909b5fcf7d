#pragma once

#include "platform/processes/ProcessInformation.h"

#include <map>
#include <mutex>

namespace tessaly {

// Process information from a table that tests (and simulated worlds) fill in. Thread-safe.
class ScriptedProcessInformation final : public ProcessInformation {
public:
    struct Process {
        std::optional<std::string> executablePath{};
        std::optional<std::int32_t> parentPID{};
        std::optional<std::string> startToken{};
    };

    explicit ScriptedProcessInformation(pid_t ownPid = 99999) : ownPid_(ownPid) {}

    // Adds or replaces a live process.
    void setProcess(std::int32_t pid, Process process);
    // The name a live process gives itself (none until set).
    void setProcessName(std::int32_t pid, std::string name);
    // The icon name a live process gives itself (none until set).
    void setProcessIconName(std::int32_t pid, std::string iconName);
    // The sandbox a live process runs in (none until set).
    void setSandboxedApplication(std::int32_t pid, SandboxedApplication application);
    // The process ends: it answers nothing from now on.
    void removeProcess(std::int32_t pid);

    pid_t ownPid() const override { return ownPid_; }
    bool isAlive(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<std::int32_t> parentPID(std::int32_t pid) const override;
    std::optional<std::string> startToken(std::int32_t pid) const override;
    std::vector<std::int32_t> processIdentifiers() const override;
    std::optional<std::string> processName(std::int32_t pid) const override;
    std::optional<std::string> processIconName(std::int32_t pid) const override;
    std::optional<SandboxedApplication> sandboxedApplication(std::int32_t pid) const override;

    // How many start tokens were asked for.
    int startTokenReads() const;

private:
    std::optional<Process> find(std::int32_t pid) const;

    pid_t ownPid_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, Process> processes_;
    std::map<std::int32_t, std::string> names_;
    std::map<std::int32_t, std::string> iconNames_;
    std::map<std::int32_t, SandboxedApplication> sandboxes_;
    mutable int startTokenReads_ = 0;
};

}  // namespace tessaly
