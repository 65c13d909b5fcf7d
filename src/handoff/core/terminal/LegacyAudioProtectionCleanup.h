#pragma once

#include "foundation/concurrency/Clock.h"

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace tessaly {

// Asks a restart guardian of an earlier build, which does not watch "abandoned.json", to let go
// of the outputs in the protocol it understands: the command protocol of protocol 3 ("prepare"
// then "commit" in "command.json", acknowledged in "ack.json", with a host pulse) or the
// release-file protocol of protection version 2 ("release.json" answered by "released.json").
namespace LegacyAudioProtectionCleanup {

struct Environment {
    const Clock& clock;  // command and pulse times
    pid_t ownPid;
    std::function<void()> wait;  // between polls (0.05 s in a pass)
};

// True when the guardian acknowledged the release. `shouldContinue` is asked before every step
// and poll. A failed command exchange leaves a "hold"; a failed release-file exchange leaves no
// "release.json". Blocks about 1 s at most with the pass's wait. Any thread but the main one.
bool release(const std::filesystem::path& folder, const std::function<bool()>& shouldContinue,
             const Environment& environment);

}  // namespace LegacyAudioProtectionCleanup
}  // namespace tessaly
