/*
 * Records which process a pid meant at a given moment and later tells whether that same process
 * still runs. capture pairs the pid with its start time, and isAlive compares both with what a
 * probe reports now. The system probe answers from kill, procfs and pidfds; callers pass the probe
 * in, so the identity logic itself makes no system calls.
 */
#include "handoff/core/quit/QuitAudioProcessIdentity.h"

#include "platform/processes/ProcfsProcessInformation.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly {
namespace {

// Owns the descriptor and closes it when destroyed, so a descriptor must be handed to one handle
// only.
class PidfdHandle final : public ProcessIdentityProbe::Handle {
public:
    explicit PidfdHandle(int fd) : fd_(fd) {}
    ~PidfdHandle() override { ::close(fd_); }
    bool kill() override { return ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0; }

private:
    int fd_;
};

class SystemProcessIdentityProbe final : public ProcessIdentityProbe {
public:
    // errno is read only after a failed call, since a successful one does not reset it.
    int signalZero(pid_t pid) const override { return ::kill(pid, 0) == 0 ? 0 : errno; }
    std::optional<StartTime> startTime(pid_t pid) const override {
        auto start = procfs_.startTime(pid);
        if (!start) return std::nullopt;
        return StartTime{start->seconds, start->microseconds};
    }
    bool isZombie(pid_t pid) const override { return procfs_.isZombie(pid); }
    pid_t ownPid() const override { return ::getpid(); }
    std::unique_ptr<Handle> open(pid_t pid) const override {
        if (pid < 1) return nullptr;
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd < 0) return nullptr;
        return std::make_unique<PidfdHandle>(static_cast<int>(fd));
    }

private:
    ProcfsProcessInformation procfs_;
};

}  // namespace

const ProcessIdentityProbe& ProcessIdentityProbe::system() {
    // Built on first use, once even with several threads calling, and shared by all callers.
    static const SystemProcessIdentityProbe probe;
    return probe;
}

QuitAudioProcessIdentity QuitAudioProcessIdentity::capture(pid_t pid, const ProcessIdentityProbe& probe) {
    QuitAudioProcessIdentity identity;
    identity.pid = pid;
    // Without a start time the identity is still returned, but it then rests on the pid alone.
    if (auto start = probe.startTime(pid)) {
        identity.seconds = start->seconds;
        identity.microseconds = start->microseconds;
    }
    return identity;
}

QuitAudioProcessIdentity QuitAudioProcessIdentity::current(const ProcessIdentityProbe& probe) {
    return capture(probe.ownPid(), probe);
}

bool QuitAudioProcessIdentity::isAlive(const ProcessIdentityProbe& probe) const {
    // kill treats 0 and negative numbers as process groups, so signal 0 could succeed without any
    // such process.
    if (pid <= 0) return false;
    const int error = probe.signalZero(pid);
    if (error != 0 && error != EPERM) return false;
    // kill(pid, 0) still succeeds on a process that has exited but was not collected yet.
    if (probe.isZombie(pid)) return false;
    if (!seconds || !microseconds) return true;
    auto live = probe.startTime(pid);
    // An unreadable start time is no proof of a different process, so the answer leans towards
    // alive. Only a readable mismatch says otherwise: recorded 100 s and 5 µs against a live 100 s
    // and 9 µs means the pid was reused.
    if (!live) return true;
    return live->seconds == *seconds && live->microseconds == *microseconds;
}

OrderedJson QuitAudioProcessIdentity::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["pid"] = pid;
    // Writers keep both start fields or neither.
    if (seconds && microseconds) {
        json["seconds"] = *seconds;
        json["microseconds"] = *microseconds;
    }
    return json;
}

QuitAudioProcessIdentity QuitAudioProcessIdentity::fromJson(const Json& json, std::string_view path) {
    QuitAudioProcessIdentity identity;
    identity.pid = json::required<std::int32_t>(json, "pid", path);
    // A record with just one of the two fields is accepted; isAlive then goes by the pid, and
    // toJson writes neither.
    identity.seconds = json::optional<std::uint64_t>(json, "seconds", path);
    identity.microseconds = json::optional<std::uint64_t>(json, "microseconds", path);
    return identity;
}

}  // namespace tessaly
