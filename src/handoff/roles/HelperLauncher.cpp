/*
 * Starts helpers through bash with posix_spawn and keeps the pids not yet collected in one set.
 * Both launch methods go through spawn, which adds to the set; collectEnded takes out what has
 * ended and runs first in spawn and isRunning, so their answers rest on current pids. A mutex
 * guards the set because the launcher is shared by the whole process.
 */
#include "handoff/roles/HelperLauncher.h"

#include "handoff/core/KillPoints.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace tessaly {

namespace {

constexpr const char* shell = "/bin/bash";

class PosixHelperLauncher final : public HelperLauncher {
public:
    pid_t launch(const std::vector<std::string>& arguments) override { return spawn(arguments, false); }
    pid_t launchInOwnSession(const std::vector<std::string>& arguments) override { return spawn(arguments, true); }

    bool isRunning(pid_t pid) override {
        collectEnded();
        std::lock_guard lock(mutex_);
        return pid > 0 && launched_.contains(pid);
    }

    bool isStopped(pid_t pid) override { return isRunning(pid) && ProcfsProcessInformation().isStopped(pid); }

private:
    pid_t spawn(const std::vector<std::string>& arguments, bool ownSession) {
        collectEnded();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, killpoint::helperOutput(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The child carries this out after the open above, so standard error joins the file just
        // opened on 1; in the other order it would get the caller's output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(shell));
        // The pointers lead into the strings of arguments, which must stay unchanged until
        // posix_spawn returns; the null entry below ends the list.
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, shell, &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn /bin/bash");
        std::lock_guard lock(mutex_);
        launched_.insert(pid);
        return pid;
    }

    // Collects every launched helper that has ended, so that none stays a zombie for longer than
    // the next call, however long the app runs after it.
    void collectEnded() {
        std::lock_guard lock(mutex_);
        std::erase_if(launched_, [](pid_t pid) {
            int status = 0;
            // waitpid gives 0 while the child runs, its pid once it is reaped and -1 when there is
            // no such child to wait for; the last two drop the entry.
            return ::waitpid(pid, &status, WNOHANG) != 0;  // ended now, or collected elsewhere
        });
    }

    std::mutex mutex_;
    std::set<pid_t> launched_;
};

}  // namespace

HelperLauncher& HelperLauncher::system() {
    static PosixHelperLauncher launcher;
    return launcher;
}

std::vector<std::string> HelperLauncher::arguments(const char* processName, const char* flag, const char* scriptName,
                                                   const std::filesystem::path& executable, const std::string& token) {
    // After -c, bash takes scriptName as $0, executable as $1 and token as $2. exec replaces bash,
    // so the helper keeps the pid that launch returned. processName and flag become part of the
    // command text and must be plain words.
    return {"-c", std::string("exec -a ") + processName + " \"$1\" " + flag + " \"$2\"", scriptName,
            executable.string(), token};
}

std::optional<std::filesystem::path> helperExecutable() {
    std::error_code error;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || own.empty()) return std::nullopt;
    return own.parent_path() / "tessaly-handoff";
}

}  // namespace tessaly
