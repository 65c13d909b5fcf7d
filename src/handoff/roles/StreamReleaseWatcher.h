#pragma once

#include "foundation/concurrency/Scheduler.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tessaly {

class HelperLauncher;

// The watcher beside the app. What the app changes in the sound server to hold streams (their
// routing keys in PipeWire's "default" metadata) outlives the app: if it ends abruptly, this
// process, started with it, gives every stream back to its own output at once rather than at the
// app's next start. It learns of the end through a pidfd of the app (its parent, whose pid it is
// given, so that an app that ended before the watcher ran is not mistaken for whoever adopted
// it); the keys the app
// kept beside each moved stream say what to give back, so it holds no state of its own.
// It runs in a session of its own, so that a signal to the app's process group (a terminal's ^Z,
// `kill -9 -<pgid>`) leaves it, and the app starts it again whenever it dies. Once the app has
// ended it stays as long as a helper of ours (the quit or restart service) holds streams, and gives
// back what each leaves when it ends. If it dies as well, the app's next start cleans up as it
// always does.
//
// While the app stands still (SIGSTOP, a debugger), its filter no longer runs and everything it
// holds would be silent: the watcher, polling the pidfd with a time-out and reading the app's state
// from procfs, gives the streams back and removes the app's aggregate filters from the graph; the
// app takes the streams again by itself once it goes on, each once a new filter of its reads it.
// Streams of applications the app's settings say are muted stay in its holding node meanwhile,
// silent as the user set them. A helper of ours that stands still while the app no longer runs
// (a quit's service stopped in its blend) is let go of the same way.
namespace StreamReleaseWatcher {

inline constexpr const char* roleArgument = "--audio-release-watcher";
inline constexpr const char* processName = "tessaly-release-watcher";

// The applications a settings file's text says the app has muted (its "applicationMuted" entries
// that are true); none when the text holds no such entries or cannot be read.
std::set<std::string> mutedApplications(std::string_view settingsText);

// The role's token: the watched process's pid, in decimal.
bool isWatchedProcess(std::string_view token);
// The role: watches the process `token` names, which started it, until it ends, then gives back
// what it left in PipeWire (and, each time it stands still, what it holds). 0 when nothing was
// left or all was given back.
int run(const std::string& token);

// Starts the watcher beside this process, which must be PipeWire's client, in a session of its
// own; its pid, or nothing (why not is logged).
std::optional<pid_t> launch(HelperLauncher& launcher);

// Keeps the watcher running beside this process: started at once, and again whenever it is found
// ended, or standing still at two looks in a row (then another takes its place; the one stopped
// gives back the same as its successor should it go on). Looked at every `lookEvery`; after a
// watcher that ended within `shortLife` of its start, the next is started only after twice the
// wait before, up to `longestWait`. Scheduler's thread.
class Keeper {
public:
    static constexpr Duration lookEvery = std::chrono::milliseconds(500);
    static constexpr Duration shortLife = std::chrono::seconds(10);
    static constexpr Duration longestWait = std::chrono::seconds(30);

    Keeper(HelperLauncher& launcher, Scheduler& scheduler);
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

private:
    void look();
    void start();

    HelperLauncher& launcher_;
    Scheduler& scheduler_;
    std::optional<pid_t> watcher_;
    MonotonicTime started_{};
    MonotonicTime lastSeenRunning_{};
    Duration wait_ = lookEvery;
    int stillLooks_ = 0;
    OwnedTimer timer_;
};

}  // namespace StreamReleaseWatcher
}  // namespace tessaly
