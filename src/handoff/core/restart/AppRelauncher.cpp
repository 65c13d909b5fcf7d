#include "handoff/core/restart/AppRelauncher.h"

#include "foundation/Log.h"
#include "foundation/Outcome.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tessaly {

namespace {

const Logger& log() {
    static const Logger logger("Relauncher");
    return logger;
}

}  // namespace

AppRelauncher::AppRelauncher(Services services) : services_(std::move(services)) {
    if (!services_.spawn) services_.spawn = &AppRelauncher::spawnDetached;
}

std::vector<std::string> AppRelauncher::scriptArguments(pid_t pid, const std::filesystem::path& executable) {
    return {"-c", std::string(script), scriptName, std::to_string(pid), executable.string()};
}

pid_t AppRelauncher::spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, killpoint::helperOutput(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Its own session: the script outlives the app and whatever terminal or session leader it had.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Handlers are reset by exec anyway; ignored signals would stay ignored.
    sigset_t inherited;
    sigemptyset(&inherited);
    for (int signal : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&inherited, signal);
    posix_spawnattr_setsigdefault(&attributes, &inherited);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + program);
    return pid;
}

void AppRelauncher::scheduleRestartAfterCurrentProcessExits() {
    // Without its own path the script could only fail after the app is gone.
    if (services_.executable.empty()) throw std::runtime_error("The app's own executable cannot be found");
    if (services_.noteRelaunchScheduled) services_.noteRelaunchScheduled();
    services_.spawn("/bin/sh", scriptArguments(services_.ownPid, services_.executable));
    // The process object is not kept: the script outlives the app. Past the deadline the process
    // ends even if its termination stalls.
    services_.exitWatchdog.arm(exitDeadlineSeconds);
}

void AppRelauncher::restart() {
    if (restarting_) return;
    restarting_ = true;
    log().notice("Restart requested");
    services_.prepareForRestart(false, [this](Outcome<bool> prepared) {
        // Whether the audio was protected does not matter: the restart goes on either way.
        if (!prepared.ok()) return fail(prepared.error());
        try {
            scheduleRestartAfterCurrentProcessExits();
        } catch (...) {
            return fail(std::current_exception());
        }
        killpoint::reach(killpoint::relauncherAfterSchedule);
        services_.quit.allowsTermination = true;
        if (services_.terminate) services_.terminate();
    });
}

void AppRelauncher::fail(std::exception_ptr error) {
    const std::string message = errorText(error);
    log().error("Restart failed: " + message);
    auto finish = [this, message] {
        restarting_ = false;
        if (services_.presentError) services_.presentError(message);
    };
    if (services_.cancelRestart) services_.cancelRestart(finish);
    else finish();
}

}  // namespace tessaly
