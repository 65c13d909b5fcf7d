/*
 * Answers process queries from maps keyed by pid and guarded by one mutex. `processes_` alone
 * decides whether a process exists; names, icon names and sandboxes lie in side maps that are
 * consulted only after find() has succeeded. A side value may thus be set before its process and
 * stays hidden until setProcess(). find() takes the lock itself and returns a copy, so callers
 * must not hold the lock when they call it.
 */
#include "platform/processes/ScriptedProcessInformation.h"

namespace tessaly {

// Replacing an entry leaves the side maps alone, so a name set earlier for this pid remains.
void ScriptedProcessInformation::setProcess(std::int32_t pid, Process process) {
    std::lock_guard lock(mutex_);
    processes_[pid] = std::move(process);
}

void ScriptedProcessInformation::removeProcess(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // The side maps are cleared too; otherwise a later process given the same pid would inherit
    // the old name, icon and sandbox.
    processes_.erase(pid);
    names_.erase(pid);
    iconNames_.erase(pid);
    sandboxes_.erase(pid);
}

std::optional<ScriptedProcessInformation::Process> ScriptedProcessInformation::find(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> ScriptedProcessInformation::executablePath(pid_t pid) const {
    // An unknown process and a known one without a path both give nothing.
    auto process = find(pid);
    return process ? process->executablePath : std::nullopt;
}

std::optional<std::int32_t> ScriptedProcessInformation::parentPID(std::int32_t pid) const {
    auto process = find(pid);
    return process ? process->parentPID : std::nullopt;
}

void ScriptedProcessInformation::setProcessName(std::int32_t pid, std::string name) {
    std::lock_guard lock(mutex_);
    names_[pid] = std::move(name);
}

std::optional<std::string> ScriptedProcessInformation::processName(std::int32_t pid) const {
    // This must precede the lock below, as std::mutex is not recursive and find() locks it. If the
    // process is removed between the two locks, its name is gone as well and the lookup finds
    // nothing.
    if (!find(pid)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = names_.find(pid);
    if (found == names_.end()) return std::nullopt;
    return found->second;
}

void ScriptedProcessInformation::setProcessIconName(std::int32_t pid, std::string iconName) {
    std::lock_guard lock(mutex_);
    iconNames_[pid] = std::move(iconName);
}

std::optional<std::string> ScriptedProcessInformation::processIconName(std::int32_t pid) const {
    if (!find(pid)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = iconNames_.find(pid);
    if (found == iconNames_.end()) return std::nullopt;
    return found->second;
}

void ScriptedProcessInformation::setSandboxedApplication(std::int32_t pid, SandboxedApplication application) {
    std::lock_guard lock(mutex_);
    sandboxes_[pid] = std::move(application);
}

std::optional<SandboxedApplication> ScriptedProcessInformation::sandboxedApplication(std::int32_t pid) const {
    if (!find(pid)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = sandboxes_.find(pid);
    if (found == sandboxes_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> ScriptedProcessInformation::startToken(std::int32_t pid) const {
    {
        // The inner scope releases the mutex before find() locks it again. The read is counted
        // even when the pid is refused or unknown.
        std::lock_guard lock(mutex_);
        ++startTokenReads_;
    }
    // Pids below 2 get no token, even if the table holds one for them.
    if (pid < 2) return std::nullopt;
    auto process = find(pid);
    return process ? process->startToken : std::nullopt;
}

bool ScriptedProcessInformation::isAlive(pid_t pid) const { return pid > 0 && find(pid).has_value(); }

std::vector<std::int32_t> ScriptedProcessInformation::processIdentifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> pids;
    // The map is ordered, so the pids come out ascending.
    for (const auto& [pid, process] : processes_) pids.push_back(pid);
    return pids;
}

int ScriptedProcessInformation::startTokenReads() const {
    std::lock_guard lock(mutex_);
    return startTokenReads_;
}

}  // namespace tessaly
