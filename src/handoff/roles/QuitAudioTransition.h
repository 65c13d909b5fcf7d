#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/QuitAudioHandoff.h"
#include "handoff/core/QuitAudioProcessIdentity.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class AudioHardware;

// The host side of a quit transition: what the quitting (or restarting) app, a relaunched app and
// the service itself know of a transition. It keeps no state in memory: everything lives in the
// transition folder root/quit/<token>/, in root/quit/"active.json" and in the handoff clock.
// Every operation here is stateless and may be called from any thread.
namespace QuitAudioTransition {

// The process name and the flag of the service, as its launch gives them.
inline constexpr const char* serviceProcessName = "BrivaneQuitTransition";
inline constexpr const char* serviceFlag = "--audio-quit-transition";

// root/quit/<token>, or nothing when the token is not a UUID.
std::optional<std::filesystem::path> folder(std::string_view token);

// The token of "quit/active.json" when it is a UUID and its folder is neither abandoned nor
// asked to clean up.
std::optional<std::string> active();
// Removes "quit/active.json" when active() names `token`; a removal error is ignored.
void clearActive(std::string_view token);

// Whether the service of `token` may still run: its "owner.json" identity is alive; without one,
// its heartbeat's pid answers signal 0 (EPERM counts); with neither file, true.
bool alive(std::string_view token, const ProcessIdentityProbe& probe);
// alive(), and a heartbeat from 0 up to (not including) 2 s before `clock`'s wall time, written
// by the pid of "owner.json" when that file reads.
bool ready(std::string_view token, const Clock& clock, const ProcessIdentityProbe& probe);

// Opens the token's existing handoff clock. Throws QuitAudioTransitionError.
std::shared_ptr<QuitAudioHandoff> handoff(std::string_view token, const Clock& clock);

// The audio process object of a pid ('id2p') and the device of a UID ('uidd'). Throw
// QuitAudioTransitionError when the query fails or answers 0.
std::uint32_t processObject(std::int32_t pid, AudioHardware& hardware);
std::uint32_t deviceID(std::string_view uid, AudioHardware& hardware);
// The process object of a ready service. Throws QuitAudioTransitionError.
std::uint32_t serviceProcess(std::string_view token, AudioHardware& hardware, const Clock& clock,
                             const ProcessIdentityProbe& probe);

// Asks the service to hand the audio to a restart guardian: the clock's intent (systemTermination
// or protect) and "system-termination.json" or "protect.json". Never fails.
void requestProtection(std::string_view token, bool systemTermination, const Clock& clock);

}  // namespace QuitAudioTransition
}  // namespace tessaly
