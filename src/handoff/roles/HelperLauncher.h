#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaly {

// Starts the helper processes (the quit-transition service, a restart guardian) and tells whether
// they still run. Behind an interface so that tests can see what would be started.
class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;
    // Starts /bin/bash with `arguments` after its own name, standard output and error on the null
    // device, standard input inherited. Throws std::system_error when it cannot be started.
    virtual pid_t launch(const std::vector<std::string>& arguments) = 0;
    // The same in a session and process group of its own, so that a signal to the caller's group
    // (a terminal's ^Z, `kill -9 -<pgid>`) leaves it: for a helper that must outlive or outwait
    // whatever stops or ends the caller.
    virtual pid_t launchInOwnSession(const std::vector<std::string>& arguments) = 0;
    // Whether a process this launcher started is still running; one that ended is collected.
    virtual bool isRunning(pid_t pid) = 0;
    // Whether it runs but stands still (stopped by a signal or a debugger).
    virtual bool isStopped(pid_t pid) = 0;

    // posix_spawn (POSIX_SPAWN_SETSID for a session of its own) and waitpid(WNOHANG); every call
    // also collects the helpers that have ended since. Any thread.
    static HelperLauncher& system();

    // The bash arguments that run `executable` under the process name `processName` with `flag`
    // and `token` (paths and token only as positional parameters, never inside the command).
    static std::vector<std::string> arguments(const char* processName, const char* flag, const char* scriptName,
                                              const std::filesystem::path& executable, const std::string& token);
};

// tessaly-handoff beside this process's own executable (/proc/self/exe), or nothing when that
// cannot be read.
std::optional<std::filesystem::path> helperExecutable();

}  // namespace tessaly
