#pragma once

#include "foundation/Outcome.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessaly {

class QuitConfirmationController;
class TerminalExitWatchdog;

// Restarts the running app: restart audio safety carries the audio across, a detached shell
// script waits for this process to end and starts the executable again, and the app terminates.
// Main thread only (the script runs in a session of its own and shares only the pid and path).
class AppRelauncher {
public:
    // The script, run by /bin/sh as `sh -c <script> tessaly-relaunch <pid> <executable>`: it waits
    // for the pid to vanish (the shell's own kill -0, every 0.05 s), then starts the executable in a
    // session of its own, at most three times 0.5 s apart; exit 0 on success, 1 after three
    // failures.
    static constexpr std::string_view script =
        "while kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.05; done\n"
        "attempt=0\n"
        "while [ \"$attempt\" -lt 3 ]; do\n"
        "    [ -x \"$2\" ] && /usr/bin/setsid -f \"$2\" && exit 0\n"
        "    attempt=$((attempt + 1))\n"
        "    /bin/sleep 0.5\n"
        "done\n"
        "exit 1";
    static constexpr const char* scriptName = "tessaly-relaunch";
    // How long the app may take to end once the relaunch is scheduled.
    static constexpr double exitDeadlineSeconds = 2.0;

    // Starts a program detached in a new session, output on the null device, and answers its pid.
    // Throws std::system_error when it cannot be started.
    using Spawn = std::function<pid_t(const std::string& program, const std::vector<std::string>& arguments)>;

    struct Services {
        // Restart audio safety's preparation (its result: whether the audio is protected) and its
        // rollback.
        std::function<void(bool fullReset, std::function<void(Outcome<bool>)> completion)> prepareForRestart;
        std::function<void(std::function<void()> done)> cancelRestart;
        // Tells the prepared restart that its relaunch is being scheduled, before the script
        // starts; throws when it cannot (the restart then fails). May be absent.
        std::function<void()> noteRelaunchScheduled{};
        QuitConfirmationController& quit;
        TerminalExitWatchdog& exitWatchdog;
        // Asks the app to terminate (through the quit controller).
        std::function<void()> terminate;
        // Shows an error to the user (a critical message box in the app).
        std::function<void(const std::string& message)> presentError;
        std::filesystem::path executable;  // the app's own executable
        pid_t ownPid = 0;
        Spawn spawn{};                      // spawnDetached when unset
    };

    explicit AppRelauncher(Services services);

    // Returns at once; the restart runs on the main thread from here. Errors are shown, not returned.
    void restart();
    // Notes the relaunch, launches the relaunch script and arms the exit watchdog. Throws the
    // note's or the launch's error.
    void scheduleRestartAfterCurrentProcessExits();

    // The argument list after the program: -c, the script, its name, the pid, the executable.
    static std::vector<std::string> scriptArguments(pid_t pid, const std::filesystem::path& executable);
    // posix_spawn with a new session, standard output and error on /dev/null, input inherited.
    static pid_t spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

private:
    void fail(std::exception_ptr error);

    Services services_;
    bool restarting_ = false;
};

}  // namespace tessaly
