#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tessaly {

// What the system knows of a process: whether it still runs, this program's own pid, and the
// executable a pid runs. Behind an interface so that the simulated applications of the audio
// world count as running processes.
// Thread contract: implementations are safe to call from any thread (not the render thread).
class ProcessLiveness {
public:
    virtual ~ProcessLiveness() = default;
    virtual pid_t ownPid() const = 0;
    // kill(pid, 0) succeeds, or fails with anything but "no such process" (ESRCH).
    virtual bool isAlive(pid_t pid) const = 0;
    // The executable's absolute path, or nullopt when unknown.
    virtual std::optional<std::string> executablePath(pid_t pid) const = 0;
};

// The real system: getpid(), kill(pid, 0) and /proc/<pid>/exe.
class SystemProcessLiveness final : public ProcessLiveness {
public:
    pid_t ownPid() const override;
    bool isAlive(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    static SystemProcessLiveness& instance();
};

// Whether a process or thread stands still, stopped by a signal (SIGSTOP, a terminal's ^Z) or by a
// tracer: its state in /proc/<id>/stat. False when it cannot be read.
bool isStopped(pid_t processOrThread);

}  // namespace tessaly
