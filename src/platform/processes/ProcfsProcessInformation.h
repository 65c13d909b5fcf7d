#pragma once

#include "platform/processes/ProcessInformation.h"

#include <filesystem>
#include <mutex>

namespace tessaly {

// Process information read from procfs: /proc/<pid>/exe for the executable, /proc/<pid>/stat for
// the parent and the start time. The root is a parameter so that tests can point it at a fixture;
// liveness and the own pid always come from the running system.
class ProcfsProcessInformation final : public ProcessInformation {
public:
    explicit ProcfsProcessInformation(std::filesystem::path procRoot = "/proc");

    pid_t ownPid() const override;
    bool isAlive(pid_t pid) const override;
    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<std::int32_t> parentPID(std::int32_t pid) const override;
    std::optional<std::string> startToken(std::int32_t pid) const override;
    std::vector<std::int32_t> processIdentifiers() const override;
    // /proc/<pid>/comm without its line end.
    std::optional<std::string> processName(std::int32_t pid) const override;
    // From the sandbox's record at /proc/<pid>/root/.flatpak-info, else the snap unit named in
    // /proc/<pid>/cgroup.
    std::optional<SandboxedApplication> sandboxedApplication(std::int32_t pid) const override;

    // The start time of a process, in whole seconds since 1970 and the microseconds within that
    // second, computed as startToken() computes it.
    struct StartTime {
        std::uint64_t seconds = 0;
        std::uint64_t microseconds = 0;
        friend bool operator==(const StartTime&, const StartTime&) = default;
    };
    std::optional<StartTime> startTime(std::int32_t pid) const;
    // Whether the process has ended and waits for its parent to collect it (state Z or X). Such a
    // process still answers signal 0, though nothing of it runs any more.
    bool isZombie(std::int32_t pid) const;
    // Whether a process or thread stands still, stopped by a signal (SIGSTOP, a terminal's ^Z) or
    // by a tracer (state T or t). False when it cannot be read.
    bool isStopped(std::int32_t processOrThread) const;

    // The fields of one stat record that this class uses, or nothing when the record is malformed.
    struct StatRecord {
        std::int32_t parentPID = 0;
        std::uint64_t startTicks = 0;  // clock ticks after boot
        char state = '?';              // R, S, D, Z, X, ...
    };
    static std::optional<StatRecord> parseStat(const std::string& text);

    // The start token of a process that started `startTicks` clock ticks after a boot at
    // `bootSeconds` (seconds since 1970), with `ticksPerSecond` ticks a second.
    static std::string formatStartToken(std::uint64_t bootSeconds, std::uint64_t startTicks,
                                        std::uint64_t ticksPerSecond);
    static StartTime computeStartTime(std::uint64_t bootSeconds, std::uint64_t startTicks,
                                      std::uint64_t ticksPerSecond);

private:
    std::optional<StatRecord> readStat(std::int32_t pid) const;
    std::uint64_t bootSeconds() const;

    std::filesystem::path root_;
    std::uint64_t ticksPerSecond_;
    // Boot time is read once, so that a token is computed the same way for the life of this object.
    mutable std::once_flag bootOnce_;
    mutable std::uint64_t bootSeconds_ = 0;
};

}  // namespace tessaly
