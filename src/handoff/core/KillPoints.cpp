#include "handoff/core/KillPoints.h"

#if TESSALY_KILL_POINTS
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tessaly::killpoint {

void reach(std::string_view name) {
    const char* target = std::getenv(environmentVariable);
    if (target == nullptr) return;
    // A list of points: each process dies at the first of them it reaches.
    bool listed = false;
    for (std::string_view rest(target); !listed && !rest.empty();) {
        const std::size_t comma = rest.find(',');
        listed = rest.substr(0, comma) == name;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!listed) return;
    if (const char* mark = std::getenv(markVariable); mark != nullptr && *mark != '\0') {
        const int file = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file >= 0) {
            const std::string line = std::string(name) + "\n";
            [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
            ::close(file);
        }
    }
    ::raise(SIGKILL);
}

}  // namespace tessaly::killpoint
#endif
