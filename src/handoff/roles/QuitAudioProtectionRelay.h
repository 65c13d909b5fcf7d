#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tessaly {

class HelperLauncher;

// Gets a restart guardian running for one quit transition and tells its owner (the service's
// loop, or the host's wait for protection) when it protects the audio. Each call looks at the
// records once, starts at most one guardian and never blocks. The guardian runs under its own
// protocol and outlives the relay. One thread only (its owner's).
class QuitAudioProtectionRelay {
public:
    struct Services {
        const Clock& clock;                 // wall time of the guardian's heartbeat
        const ProcessIdentityProbe& probe;  // the guardian's liveness
        HelperLauncher& launcher;
        std::function<std::uint64_t()> hostNow;  // host nanoseconds: the retry period
        // The executable the guardian runs (tessaly-handoff); nothing when it cannot be found.
        std::optional<std::filesystem::path> executable;
    };

    static constexpr std::uint64_t retryPeriod = 1'000'000'000;
    static constexpr const char* guardianProcessName = "TessalyRestartGuardian";
    static constexpr const char* guardianFlag = "--audio-restart-guardian";

    QuitAudioProtectionRelay(std::string token, QuitAudioSnapshot snapshot, Services services);

    // True when a live guardian protects the audio (protectionToken() names it); false otherwise,
    // right after starting one included. A failed start writes "error.json"
    // {"stage": "quit_protection_failed", "code"} into the transition folder; the next try comes
    // a second later at the earliest.
    bool ensureProtected();
    const std::string& protectionToken() const { return protectionToken_; }

private:
    void startGuardian();

    const std::string token_;
    const QuitAudioSnapshot snapshot_;
    Services services_;
    std::optional<pid_t> child_;
    std::uint64_t nextAttempt_ = 0;
    std::string protectionToken_;
};

}  // namespace tessaly
