#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/Outcome.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class AudioHardware;
class HelperLauncher;

// The host side of a quit transition: what the quitting (or restarting) app, a relaunched app and
// the service itself know of a transition. It keeps no state in memory: everything lives in the
// transition folder root/quit/<token>/, in root/quit/"active.json" and in the handoff clock.
// Every operation here is stateless and may be called from any thread.
namespace QuitAudioTransition {

// The process name and the flag of the service, as its launch gives them.
inline constexpr const char* serviceProcessName = "TessalyQuitTransition";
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

// Starting and awaiting the service ----------------------------------------------------------

struct HostServices {
    const Clock& clock;                 // wall time of heartbeats; the handoff clock's mapping
    const ProcessIdentityProbe& probe;
    HelperLauncher& launcher;
    std::function<void(Duration)> sleep;     // the blocking 20 ms polls of prepareBlocking
    std::function<std::uint64_t()> hostNow;  // host nanoseconds
};

// Starts a service for `snapshot` running `executable` (tessaly-handoff) and returns its token
// once it is ready, blocking for up to about 2 s of 20 ms polls: never on the main thread. Checks
// the terminal deadline bound to the thread (TerminalAudioDeadline::current()) before it writes,
// before it launches and at every poll.
// Throws TerminalAudioCancelled, QuitAudioTransitionError (a pending cleanup, another live
// transition, a service that ended or is not ready in time), or the platform's error of a write
// or of the launch. Once "active.json" is written, every failure writes "abort.json" and, when the
// service is not running, clears the active record.
std::string prepareBlocking(const QuitAudioSnapshot& snapshot, const std::filesystem::path& executable,
                            const HostServices& services);
// prepareBlocking() on `worker` with tessaly-handoff beside this executable, under the caller's
// terminal deadline; the token or the error reaches `completion` on `caller`.
void prepare(const QuitAudioSnapshot& snapshot, HostServices services, Executor& worker, Executor& caller,
             std::function<void(Outcome<std::string>)> completion);

// A wait in passes on a scheduler. cancel() ends it with TerminalAudioCancelled at once.
class PendingWait {
public:
    virtual ~PendingWait() = default;
    virtual void cancel() = 0;
};

struct WaitServices {
    Scheduler& scheduler;               // the passes; completions run on its thread
    const ProcessIdentityProbe& probe;
    std::function<std::uint64_t()> hostNow;
    HelperLauncher& launcher;           // the relay's guardian (waitForProtection)
    std::optional<std::filesystem::path> executable;
};

// Waits until the service has the output: at or after commit time + 40 ms with "started.json"
// written. Fails (QuitAudioTransitionError) at the first pass where the service is not ready or
// an intent is set, or after 200 sleeps of 10 ms.
std::shared_ptr<PendingWait> waitForHandoff(std::string token, std::shared_ptr<const QuitAudioHandoff> handoff,
                                            WaitServices services, std::function<void(Outcome<bool>)> completion);
// Asks the service for protection and waits until a guardian protects the audio; the guardian's
// token. Reads nothing while the service runs: once it has gone, a live guardian named in
// "protected.json" answers, else the host's own relay tries. Fails after 200 sleeps of 50 ms.
std::shared_ptr<PendingWait> waitForProtection(std::string token, WaitServices services,
                                               std::function<void(Outcome<std::string>)> completion);

}  // namespace QuitAudioTransition
}  // namespace tessaly
