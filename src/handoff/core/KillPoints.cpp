/*
 * Ends or holds a process at named points chosen through environment variables. Code calls reach()
 * as it passes a point, which kills the process or blocks the thread, while holding() only answers
 * and never waits for the release file. Both append the point's name to the mark file, and the
 * environment is read anew at each call.
 */
#include "handoff/core/KillPoints.h"

#if TESSALY_KILL_POINTS
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace tessaly::killpoint {

namespace {

// Whether $`variable`, a list separated by commas, names `name`.
bool listed(const char* variable, std::string_view name) {
    const char* list = std::getenv(variable);
    for (std::string_view rest(list == nullptr ? "" : list); !rest.empty();) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        // Without another comma, the empty view ends the loop. Names must match exactly: a space
        // after a comma counts as part of the name.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

void record(std::string_view name) {
    if (const char* mark = std::getenv(markVariable); mark != nullptr && *mark != '\0') {
        // Appending lets several processes share one mark file without overwriting each other's
        // lines.
        const int file = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file >= 0) {
            const std::string line = std::string(name) + "\n";
            [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
            ::close(file);
        }
    }
}

bool released() {
    const char* release = std::getenv(pauseReleaseVariable);
    // With no release file named nothing is held: reach() records the point and returns, holding()
    // answers false.
    return release == nullptr || ::access(release, F_OK) == 0;
}

}  // namespace

void reach(std::string_view name) {
    // A list of points: each process dies (or stops) at the first of them it reaches.
    const bool dies = listed(environmentVariable, name);
    if (!dies && !listed(pauseVariable, name)) return;
    // Must come before the signal, since nothing in this process runs after SIGKILL.
    record(name);
    if (dies) ::raise(SIGKILL);
    while (!released()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool holding(std::string_view name) {
    if (!listed(pauseVariable, name) || released()) return false;
    // Recorded once per point, however often a deadline looks again.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> recorded;
    std::lock_guard lock(mutex);
    if (recorded.insert(std::string(name)).second) record(name);
    return true;
}

const char* helperOutput() {
    const char* log = std::getenv(helperLogVariable);
    return log != nullptr && *log != '\0' ? log : "/dev/null";
}

}  // namespace tessaly::killpoint
#endif
