/*
 * Answers from the running system, through signal 0 and procfs, whether a process exists, what it
 * executes and whether it is stopped. It keeps no state, and an unreadable record gives nothing or
 * false.
 */
#include "platform/processes/ProcessLiveness.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <unistd.h>

namespace tessaly {

pid_t SystemProcessLiveness::ownPid() const { return ::getpid(); }

bool SystemProcessLiveness::isAlive(pid_t pid) const {
    // For kill(), 0 and negative numbers mean process groups, not one process.
    if (pid <= 0) return false;
    // A refusal for lack of permission still proves that the process exists.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::string> SystemProcessLiveness::executablePath(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink() cuts a long path silently, so a full buffer counts as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

SystemProcessLiveness& SystemProcessLiveness::instance() {
    static SystemProcessLiveness liveness;
    return liveness;
}

bool isStopped(pid_t processOrThread) {
    // "<id> (<command>) <state> ...": the command may hold spaces and parentheses.
    std::ifstream stat("/proc/" + std::to_string(processOrThread) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    // In "12 (a) b) T" the last parenthesis is at index 8 and the state at 10.
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state == 'T' || state == 't';
}

}  // namespace tessaly
