#include "handoff/roles/StreamReleaseWatcher.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/settings/JsonFileSettingsStore.h"
#include "foundation/settings/SettingsCoding.h"
#include "foundation/text/Json.h"
#include "handoff/roles/HelperLauncher.h"
#include "model/SettingsKeys.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/desktop/workspace/XdgWorkspace.h"
#include "platform/processes/ProcfsProcessInformation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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

std::optional<int> openPidfd(pid_t pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? std::optional<int>(static_cast<int>(fd)) : std::nullopt;
}

// The app and the helpers of ours that hold streams beside it, each through a pidfd: told of every
// end at once, and of the app standing still at the next look.
class Watched {
public:
    Watched(pid_t app, PipeWireAudioHardware& hardware, Logger& log) : app_(app), hardware_(hardware), log_(log) {}
    ~Watched() {
        if (appFd_) ::close(*appFd_);
        for (const auto& [pid, fd] : helpers_) ::close(fd);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // Opens the app's pidfd; false when it had already ended. The app is this process's parent:
    // once it has ended, its pid may name another process, and the parent is then whoever adopted
    // this one.
    bool watchApp() {
        appFd_ = openPidfd(app_);
        if (appFd_ && ::getppid() == app_) return true;
        if (appFd_) ::close(*std::exchange(appFd_, std::nullopt));
        return false;
    }

    // Until the app and every helper holding streams have ended: calls `appEnded` once the app
    // has, `helperEnded` for each helper that ended while the app no longer ran (ended or standing
    // still; while it runs, it takes back by itself what a helper of ours left), and `whileStill`
    // once each time the app stands still, and each time a helper does while the app no longer
    // runs (a quit's or restart's service stopped after the app ended holds its streams silent).
    void run(const std::function<void()>& appEnded, const std::function<void(pid_t)>& helperEnded,
             const std::function<void(pid_t)>& whileStill) {
        int stillLooks = 0;
        for (;;) {
            const bool appRuns = appFd_.has_value();
            const bool appStill = stillLooks >= stillLooksBeforeLettingGo;
            for (pid_t ended : lookForHelpers()) {
                if (!appRuns || appStill) helperEnded(ended);
            }
            if (!appRuns && helpers_.empty()) return;
            std::vector<pollfd> fds;
            if (appFd_) fds.push_back({*appFd_, POLLIN, 0});
            for (const auto& [pid, fd] : helpers_) fds.push_back({fd, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), lookEveryMs);
            if (ready < 0 && errno != EINTR) {
                log_.error(std::string("Cannot wait on the processes watched: ") + std::strerror(errno));
                if (appFd_) appEnded();
                return;
            }
            for (const pollfd& watched : fds) {
                if (watched.revents == 0) continue;
                if (appFd_ && watched.fd == *appFd_) {
                    ::close(*std::exchange(appFd_, std::nullopt));
                    appEnded();
                    continue;
                }
                const auto helper = std::ranges::find_if(helpers_, [&](const auto& entry) { return entry.second == watched.fd; });
                const pid_t pid = helper->first;
                ::close(helper->second);
                helpers_.erase(helper);
                gone_.insert(pid);
                log_.notice("Helper process " + std::to_string(pid) + " holding streams ended");
                helperStillLooks_.erase(pid);
                if (!appFd_ || appStill) helperEnded(pid);
            }
            lookAtHelpers(!appFd_ || stillLooks >= stillLooksBeforeLettingGo, whileStill);
            if (!appFd_) continue;
            if (!ProcfsProcessInformation().isStopped(app_)) {
                if (stillLooks >= stillLooksBeforeLettingGo) {
                    log_.notice("Process " + std::to_string(app_) + " goes on: it takes its streams again");
                }
                stillLooks = 0;
            } else if (++stillLooks == stillLooksBeforeLettingGo) {
                whileStill(app_);
            }
        }
    }

private:
    // Counts each helper's looks standing still; one still at enough looks in a row while the app
    // does not run is let go of once, until it goes on.
    void lookAtHelpers(bool appGone, const std::function<void(pid_t)>& whileStill) {
        for (const auto& [pid, fd] : helpers_) {
            int& looks = helperStillLooks_[pid];
            if (!ProcfsProcessInformation().isStopped(pid)) {
                if (looks < 0) log_.notice("Helper process " + std::to_string(pid) + " goes on");
                looks = 0;
            } else if (looks >= 0 && ++looks >= stillLooksBeforeLettingGo && appGone) {
                looks = -1;  // let go of until it goes on
                whileStill(pid);
            }
        }
    }

    // Starts watching the helpers that hold streams now; those already ended again are returned.
    std::vector<pid_t> lookForHelpers() {
        std::vector<pid_t> ended;
        for (std::int32_t pid : hardware_.helpersHoldingStreams()) {
            if (pid == app_ || pid == ::getpid() || helpers_.contains(pid) || gone_.contains(pid)) continue;
            if (const std::optional<int> fd = openPidfd(pid)) {
                helpers_.emplace(pid, *fd);
                log_.notice("Watching helper process " + std::to_string(pid) + ", which holds streams");
            } else {
                ended.push_back(pid);
                gone_.insert(pid);
            }
        }
        return ended;
    }

    pid_t app_;
    PipeWireAudioHardware& hardware_;
    Logger& log_;
    std::optional<int> appFd_;
    std::map<pid_t, int> helpers_;
    std::set<pid_t> gone_;  // while the server still shows what they held
    std::map<pid_t, int> helperStillLooks_;  // -1 once let go of while still
};

}  // namespace

bool isWatchedProcess(std::string_view token) { return watchedPid(token).has_value(); }

std::set<std::string> mutedApplications(std::string_view settingsText) {
    std::set<std::string> muted;
    try {
        const SettingsValue settings = SettingsCoding::decode(json::parse(settingsText));
        const SettingsValue::Dictionary* values = settings.ifDictionary();
        if (values == nullptr) return muted;
        const auto entries = values->find(std::string(keys::applicationMuted.name));
        const SettingsValue::Dictionary* flags = entries != values->end() ? entries->second.ifDictionary() : nullptr;
        if (flags == nullptr) return muted;
        // As the app reads them: a Bool or a number.
        for (const auto& [bundleID, value] : *flags) {
            if ((value.ifBool() != nullptr || value.isNumber()) && value.toBool().value_or(false)) muted.insert(bundleID);
        }
    } catch (const JsonReadError&) {
        // Unreadable: the app itself starts from defaults over such a file, nothing muted.
    }
    return muted;
}

int run(const std::string& token) {
    Logger log("ReleaseWatcher");
    const std::optional<pid_t> watched = watchedPid(token);
    if (!watched) return 64;
    const pid_t app = *watched;
    // Connected before the app ends, so that giving back waits for nothing but the server.
    SystemClock clock;
    // Streams named by their desktop entries as the app names them, to tell its muted ones; the
    // index is built here rather than on the layer's loop thread.
    ProcfsProcessInformation processInformation;
    XdgWorkspace desktopEntries(XdgWorkspace::standardDataDirectories(), processInformation);
    desktopEntries.urlForApplication({});
    PipeWireAudioHardware::Options options;
    options.role = "release-watcher";
    options.desktopEntryLookup = desktopEntryLookupFrom(desktopEntries);
    PipeWireAudioHardware hardware(clock, nullptr, options);
    int result = 0;
    auto letGoWhileStill = [&](pid_t still) {
        std::error_code error;
        const std::optional<std::string> settings = files::readFile(JsonFileSettingsStore::defaultFile(), error);
        if (hardware.releaseStreamsHeldBy(still, settings ? mutedApplications(*settings) : std::set<std::string>()) != status::ok) {
            log.error("PipeWire did not let go of process " + std::to_string(still) + ", which stands still, in time");
        }
    };
    auto giveBackLeftBy = [&](pid_t ended, const std::string& what) {
        if (!hardware.waitUntilReady(std::chrono::seconds(5))) {
            log.error("PipeWire does not answer: the streams " + what + " " + std::to_string(ended) +
                      " held are given back at the app's next start");
            result = 1;
        } else if (hardware.releaseStreamsLeftBy(ended) != status::ok) {
            log.error("PipeWire did not let go of " + what + " " + std::to_string(ended) + " in time");
            result = 1;
        } else {
            log.notice(what + " " + std::to_string(ended) + " ended; the streams it held are back on their outputs");
        }
    };
    Watched processes(app, hardware, log);
    if (!processes.watchApp()) {
        log.notice("Process " + std::to_string(app) + " had already ended");
        giveBackLeftBy(app, "Process");
    }
    processes.run([&] { giveBackLeftBy(app, "Process"); }, [&](pid_t helper) { giveBackLeftBy(helper, "Helper process"); },
                  letGoWhileStill);
    return result;
}

std::optional<pid_t> launch(HelperLauncher& launcher) {
    Logger log("ReleaseWatcher");
    const std::optional<std::filesystem::path> executable = helperExecutable();
    if (!executable) {
        log.error("No watcher: this program's own executable cannot be read");
        return std::nullopt;
    }
    try {
        return launcher.launchInOwnSession(HelperLauncher::arguments(processName, roleArgument, "release-watcher",
                                                                     *executable, std::to_string(::getpid())));
    } catch (const std::system_error& error) {
        log.error(std::string("No watcher: ") + error.what());
        return std::nullopt;
    }
}

Keeper::Keeper(HelperLauncher& launcher, Scheduler& scheduler) : launcher_(launcher), scheduler_(scheduler) {
    start();
    timer_ = scheduler_.after(wait_, [this] { look(); });
}

void Keeper::start() {
    watcher_ = launch(launcher_);
    started_ = lastSeenRunning_ = scheduler_.now();
    stillLooks_ = 0;
}

void Keeper::look() {
    stillLooks_ = watcher_ && launcher_.isStopped(*watcher_) ? stillLooks_ + 1 : 0;
    if (stillLooks_ >= 2) {
        Logger("ReleaseWatcher").notice("The release watcher stands still: starting another beside it");
        start();
    } else if (!watcher_ || !launcher_.isRunning(*watcher_)) {
        // One that keeps ending at once (a broken installation) is not started every half second.
        const bool shortLived = lastSeenRunning_ - started_ < shortLife;
        wait_ = shortLived ? std::min<Duration>(wait_ * 2, longestWait) : lookEvery;
        Logger("ReleaseWatcher").notice(watcher_ ? "The release watcher ended while the app runs: starting it again"
                                                 : "Starting the release watcher again");
        start();
    } else {
        lastSeenRunning_ = scheduler_.now();
        if (lastSeenRunning_ - started_ >= shortLife) wait_ = lookEvery;
    }
    timer_ = scheduler_.after(wait_, [this] { look(); });
}

}  // namespace tessaly::StreamReleaseWatcher
