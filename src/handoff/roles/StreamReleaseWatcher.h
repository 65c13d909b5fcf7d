#pragma once

#include <string>
#include <string_view>

namespace tessaly {

class HelperLauncher;

// The watcher beside the app. What the app changes in the sound server to hold streams (their
// routing keys in PipeWire's "default" metadata) outlives the app: if it ends abruptly, this
// process, started with it, gives every stream back to its own output at once rather than at the
// app's next start. It learns of the end through a pidfd of the app (its parent, whose pid it is
// given, so that an app that ended before the watcher ran is not mistaken for whoever adopted
// it); the keys the app
// kept beside each moved stream say what to give back, so it holds no state of its own.
// If it dies as well, the app's next start cleans up as it always does.
//
// While the app stands still (SIGSTOP, a debugger), its filter no longer runs and everything it
// holds would be silent: the watcher, polling the pidfd with a time-out and reading the app's state
// from procfs, gives the streams back and removes the app's aggregate filters from the graph; the
// app takes the streams again by itself once it goes on.
namespace StreamReleaseWatcher {

inline constexpr const char* roleArgument = "--audio-release-watcher";
inline constexpr const char* processName = "tessaly-release-watcher";

// The role's token: the watched process's pid, in decimal.
bool isWatchedProcess(std::string_view token);
// The role: watches the process `token` names, which started it, until it ends, then gives back
// what it left in PipeWire (and, each time it stands still, what it holds). 0 when nothing was
// left or all was given back.
int run(const std::string& token);

// Starts the watcher beside this process, which must be PipeWire's client; whether it started
// (why not is logged).
bool launch(HelperLauncher& launcher);

}  // namespace StreamReleaseWatcher
}  // namespace tessaly
