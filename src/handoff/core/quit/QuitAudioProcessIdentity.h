#pragma once

#include "foundation/text/Json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace tessaly {

// What the kernel tells the handoff about a process: whether signal 0 reaches it, when it
// started and whether it has already ended. Behind an interface so that tests can stand in for
// processes they cannot create (one owned by another user). Any thread.
class ProcessIdentityProbe {
public:
    struct StartTime {
        std::uint64_t seconds = 0;       // whole seconds since 1970
        std::uint64_t microseconds = 0;  // within that second
        friend bool operator==(const StartTime&, const StartTime&) = default;
    };

    // A process held open (a pidfd): a signal sent through it reaches that process or none, never
    // a later one given the same identifier.
    class Handle {
    public:
        virtual ~Handle() = default;
        virtual bool kill() = 0;  // SIGKILL
    };

    virtual ~ProcessIdentityProbe() = default;
    // 0 when kill(pid, 0) succeeds, else its errno.
    virtual int signalZero(pid_t pid) const = 0;
    virtual std::optional<StartTime> startTime(pid_t pid) const = 0;
    // The process has ended and only waits to be collected by its parent.
    virtual bool isZombie(pid_t pid) const = 0;
    virtual pid_t ownPid() const = 0;
    // Nothing when the process is gone or cannot be opened.
    virtual std::unique_ptr<Handle> open(pid_t pid) const = 0;

    // kill(2), procfs and pidfds.
    static const ProcessIdentityProbe& system();
};

// One process as it was when recorded: its identifier and, when it could be read, its start
// time, so that a later process given the same identifier is not taken for it. The record of
// "owner.json", "incoming.json" and "system-termination-owner.json".
struct QuitAudioProcessIdentity {
    std::int32_t pid = 0;
    // Both present or both absent.
    std::optional<std::uint64_t> seconds{};
    std::optional<std::uint64_t> microseconds{};

    // `pid` with its start time, when the kernel gives it.
    static QuitAudioProcessIdentity capture(pid_t pid, const ProcessIdentityProbe& probe);
    // This process.
    static QuitAudioProcessIdentity current(const ProcessIdentityProbe& probe);

    // Whether the recorded process still runs: signal 0 reaches it (EPERM counts: the process
    // exists, it is only not ours), it is not a zombie, and, when start times were recorded and
    // the live one can be read, they agree. Identifiers below 1 never run. Any thread.
    bool isAlive(const ProcessIdentityProbe& probe) const;

    OrderedJson toJson() const;
    // Throws JsonReadError for a missing pid or a wrong type.
    static QuitAudioProcessIdentity fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const QuitAudioProcessIdentity&, const QuitAudioProcessIdentity&) = default;
};

}  // namespace tessaly
