#pragma once

#include <filesystem>

namespace tessaly {

// Who starts the app again after a restart's hand-over: the app itself, through the relauncher it
// schedules once the hand-over is committed, or whoever asked for the restart (an installer, which
// ends the app after the commit and then starts it again).
enum class RestartRelaunch { byApp, byRequester };

// The note "relaunch.json" in a restart's hand-over folder, for its service: once the restarting
// app is gone, whether an app can still come to take the audio back. The app writes "pending"
// before it commits a restart it relaunches itself, and "scheduled" before it starts the
// relauncher. Only a readable "pending" tells the service that no relaunch will come; a missing or
// damaged note (an installer's restart, an older app) leaves it waiting for one, as it always has.
namespace RestartRelaunchNote {

inline constexpr const char* fileName = "relaunch.json";

// Before the commit of a restart the app relaunches itself; whether it was written (without it
// the service waits for a relaunch, which is safe).
bool notePending(const std::filesystem::path& folder);
// Before the relauncher starts: afterwards the note must no longer say "pending". Throws
// std::system_error when it cannot be rewritten or removed, so that no relaunch starts behind a
// note that denies it.
void noteScheduled(const std::filesystem::path& folder);
// Whether the note says, readably, that the app relaunches itself and has not scheduled it yet.
bool relaunchNeverScheduled(const std::filesystem::path& folder);

}  // namespace RestartRelaunchNote
}  // namespace tessaly
