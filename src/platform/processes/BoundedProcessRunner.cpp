#include "platform/processes/BoundedProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaly {
namespace {

using SteadyClock = std::chrono::steady_clock;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);  // errors of close are of no use here
        fd_ = -1;
    }

private:
    int fd_;
};

int remainingMilliseconds(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The child is reaped only here and only by the thread that started it, and it is signalled only
// before this point, so a kill can never reach a process that reused its identifier.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits until the child has exited (without reaping it) or the deadline passes; true when exited.
bool waitForExit(pid_t pid, int pidfd, SteadyClock::time_point deadline) {
    while (true) {
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
            if (ready > 0) return true;
            if (ready == 0 && SteadyClock::now() >= deadline) return false;
            if (ready < 0 && errno != EINTR) pidfd = -1;  // fall back to polling the state below
        } else {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return true;
            if (SteadyClock::now() >= deadline) return false;
            ::poll(nullptr, 0, std::min(5, remainingMilliseconds(deadline)));
        }
    }
}

}  // namespace

BoundedProcessRunner::Outcome BoundedProcessRunner::run(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const Limits& limits) {
    Outcome outcome;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return outcome;
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) return outcome;
    writeEnd.reset();  // so that the read sees the end once the child closes its copy

    const auto deadline = SteadyClock::now() + limits.timeLimit;
    FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    auto killAndReap = [&](Ending ending) {
        ::kill(pid, SIGKILL);
        reap(pid);
        outcome.ending = ending;
        return outcome;
    };

    std::string chunk(std::max<std::size_t>(limits.readSize, 1), '\0');
    while (true) {
        pollfd entry{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (SteadyClock::now() >= deadline) return killAndReap(Ending::timedOut);
            continue;
        }
        if (ready < 0) break;  // treated as the end of the output
        ssize_t count = ::read(readEnd.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // end of output, or a read error treated as such
        outcome.output.append(chunk.data(), static_cast<std::size_t>(count));
        if (outcome.output.size() > limits.outputLimit) return killAndReap(Ending::outputTooLarge);
    }

    if (!waitForExit(pid, pidfd.get(), deadline)) return killAndReap(Ending::timedOut);
    int status = reap(pid);
    if (WIFEXITED(status)) {
        outcome.ending = Ending::exited;
        outcome.exitStatus = WEXITSTATUS(status);
    } else {
        outcome.ending = Ending::signalled;
    }
    return outcome;
}

}  // namespace tessaly
