#include "handoff/roles/HelperLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace tessaly {

namespace {

constexpr const char* shell = "/bin/bash";

class PosixHelperLauncher final : public HelperLauncher {
public:
    pid_t launch(const std::vector<std::string>& arguments) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(shell));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, shell, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn /bin/bash");
        return pid;
    }

    bool isRunning(pid_t pid) override {
        if (pid <= 0) return false;
        int status = 0;
        const pid_t answer = ::waitpid(pid, &status, WNOHANG);
        if (answer == 0) return true;
        // Ended and collected now, or not a child of ours any more (collected elsewhere).
        return false;
    }
};

}  // namespace

HelperLauncher& HelperLauncher::system() {
    static PosixHelperLauncher launcher;
    return launcher;
}

std::vector<std::string> HelperLauncher::arguments(const char* processName, const char* flag, const char* scriptName,
                                                   const std::filesystem::path& executable, const std::string& token) {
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
