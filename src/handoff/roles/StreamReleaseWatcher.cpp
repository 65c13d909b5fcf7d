#include "handoff/roles/StreamReleaseWatcher.h"

#include "foundation/Log.h"
#include "foundation/concurrency/Clock.h"
#include "handoff/roles/HelperLauncher.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/processes/ProcessLiveness.h"

#include <cerrno>
#include <chrono>
#include <functional>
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

// How often the app is looked at, and at how many looks in a row it must stand still before its
// streams are given back (a debugger's single step is no hang).
constexpr int lookEveryMs = 250;
constexpr int stillLooksBeforeLettingGo = 2;

// Watches `pid` until it ends: while it stands still, `whileStill` gives back what it holds (once
// a stop), and it takes it again by itself when it goes on. False when it could not be watched
// (then it is taken as ended).
bool watchUntilEnd(pid_t pid, Logger& log, const std::function<void()>& whileStill) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    // The app is this process's parent: once it has ended, its pid may name another process, and
    // the parent is then whoever adopted this one.
    if (fd < 0 || ::getppid() != pid) {
        if (fd >= 0) ::close(static_cast<int>(fd));
        return false;
    }
    pollfd watched{static_cast<int>(fd), POLLIN, 0};
    int stillLooks = 0;
    for (;;) {
        const int ready = ::poll(&watched, 1, lookEveryMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        if (!isStopped(pid)) {
            if (stillLooks >= stillLooksBeforeLettingGo) log.notice("Process " + std::to_string(pid) + " goes on: it takes its streams again");
            stillLooks = 0;
        } else if (++stillLooks == stillLooksBeforeLettingGo) {
            whileStill();
        }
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
    auto letGoWhileStill = [&] {
        if (hardware.releaseStreamsHeldBy(app) != status::ok) {
            log.error("PipeWire did not let go of process " + std::to_string(app) + ", which stands still, in time");
        }
    };
    if (!watchUntilEnd(app, log, letGoWhileStill)) log.notice("Process " + std::to_string(app) + " had already ended");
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
