#include "platform/processes/ProcessLiveness.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace tessaly {

pid_t SystemProcessLiveness::ownPid() const { return ::getpid(); }

bool SystemProcessLiveness::isAlive(pid_t pid) const {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::string> SystemProcessLiveness::executablePath(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

SystemProcessLiveness& SystemProcessLiveness::instance() {
    static SystemProcessLiveness liveness;
    return liveness;
}

}  // namespace tessaly
