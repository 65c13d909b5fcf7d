#include "handoff/core/KillPoints.h"

#if TESSALY_KILL_POINTS
#include <csignal>
#include <cstdlib>

namespace tessaly::killpoint {

void reach(std::string_view name) {
    const char* target = std::getenv(environmentVariable);
    if (target != nullptr && name == target) ::raise(SIGKILL);
}

}  // namespace tessaly::killpoint
#endif
