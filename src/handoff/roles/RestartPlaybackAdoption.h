#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartPlaybackSession.h"

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

class AudioHardware;
class TerminalAudioProtection;

// A newly launched app and the quit-transition service of its predecessor: the relaunched
// instance adopts a restart's service as its restart playback (RestartPlaybackSession), and waits
// briefly for any other previous transition to end before it builds its own audio. Main thread,
// before the app's audio exists.
namespace RestartPlaybackAdoption {

struct Services {
    AudioHardware& hardware;            // the service's process object
    const Clock& clock;                 // wall time of heartbeats and records; uptime of the waits
    const ProcessIdentityProbe& probe;  // this process; the service's liveness
    const TerminalAudioProtection& protection;  // abandoning a transition that cannot be adopted
    RestartPlaybackSession::State& sessions;
    std::function<std::uint64_t()> hostNow;  // host nanoseconds
    std::function<void(Duration)> sleep;     // the launch-time wait's 0.05 s polls
};

// The active quit transition when this very process wrote its snapshot for a restart.
std::optional<std::string> outgoingToken(const ProcessIdentityProbe& probe);

// False when `token` is not a restart of another instance (the caller waits for it to end).
// True when the session was adopted (stored in `sessions`, "incoming.json" written), and also
// when the adoption failed: the failure is recorded and the transition's protection abandoned
// within 0.2 s, so there is nothing to wait for. Never throws.
bool adopt(const std::string& token, const Services& services);

// At launch: adopts the active transition when it is a restart, else waits until its service
// has ended (clearing the active record), at most about 2 s; a service that stays is recorded
// ("waiting_previous_transition") and its protection abandoned within 0.2 s. Never fails.
void waitForPreviousTransition(const Services& services);

}  // namespace RestartPlaybackAdoption
}  // namespace tessaly
