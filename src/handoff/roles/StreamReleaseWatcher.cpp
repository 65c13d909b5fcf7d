#include "handoff/roles/StreamReleaseWatcher.h"

#include "foundation/Log.h"
#include "foundation/concurrency/Clock.h"
#include "handoff/roles/HelperLauncher.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace tessaly::StreamReleaseWatcher {

namespace {

std::optional<pid_t> watchedPid(std::string_view token) {
    if (token.empty() || token.size() > 7) return std::nullopt;
    pid_t pid = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid > 1 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Waits until `pid` has ended; false when it could not be watched (then it is taken as ended).
bool waitForEnd(pid_t pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    // The app is this process's parent: once it has ended, its pid may name another process, and
    // the parent is then whoever adopted this one.
    if (fd < 0 || ::getppid() != pid) {
        if (fd >= 0) ::close(static_cast<int>(fd));
        return false;
    }
    pollfd watched{static_cast<int>(fd), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(static_cast<int>(fd));
    return true;
}

}  // namespace

bool isWatchedProcess(std::string_view token) { return watchedPid(token).has_value(); }

int run(const std::string& token) {
    Logger log("ReleaseWatcher");
    const std::optional<pid_t> watched = watchedPid(token);
    if (!watched) return 64;
    const pid_t app = *watched;
    // Connected before the app ends, so that giving back waits for nothing but the server.
    SystemClock clock;
    PipeWireAudioHardware::Options options;
    options.role = "release-watcher";
    PipeWireAudioHardware hardware(clock, nullptr, options);
    if (!waitForEnd(app)) log.notice("Process " + std::to_string(app) + " had already ended");
    if (!hardware.waitUntilReady(std::chrono::seconds(5))) {
        log.error("PipeWire does not answer: the streams process " + std::to_string(app) +
                  " held are given back at the app's next start");
        return 1;
    }
    if (hardware.releaseStreamsLeftBy(app) != status::ok) {
        log.error("PipeWire did not let go of process " + std::to_string(app) + " in time");
        return 1;
    }
    log.notice("Process " + std::to_string(app) + " ended; the streams it held are back on their outputs");
    return 0;
}

bool launch(HelperLauncher& launcher) {
    Logger log("ReleaseWatcher");
    const std::optional<std::filesystem::path> executable = helperExecutable();
    if (!executable) {
        log.error("No watcher: this program's own executable cannot be read");
        return false;
    }
    try {
        launcher.launch(HelperLauncher::arguments(processName, roleArgument, "release-watcher", *executable,
                                                  std::to_string(::getpid())));
    } catch (const std::system_error& error) {
        log.error(std::string("No watcher: ") + error.what());
        return false;
    }
    return true;
}

}  // namespace tessaly::StreamReleaseWatcher
