#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartMuteService.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class AudioHardware;

// The restart guardian: the helper role that keeps every output silent while no app instance
// owns the captured audio during a protected restart, and gives the outputs back when an
// instance commits the hand-back ("prepare", then "commit" through "command.json" and
// "ack.json") or when its folder is abandoned. It talks to the app only through its guardian
// folder, root/<token>.
//
// The role's logic is this object: start() once, then pass(now) every 0.05 s (the process drives
// it on the real clock, tests on a manual one). Thread contract: one thread, the role's main
// thread; only the mute service's IO blocks run elsewhere.
class RestartAudioGuardian {
public:
    static constexpr const char* roleArgument = "--audio-restart-guardian";
    static constexpr int protocolVersion = 3;
    static constexpr int cleanupVersion = 2;
    // How often the process runs a pass.
    static constexpr Duration tick = std::chrono::milliseconds(50);

    struct Services {
        AudioHardware& hardware;
        const Clock& clock;  // the mute service's render times; the ages of what the pass reads
        const ProcessIdentityProbe& probe;
    };

    // The token after the first "--audio-restart-guardian", when it is a UUID; otherwise the
    // process is no guardian.
    static std::optional<std::string> requestedToken(const std::vector<std::string>& arguments);
    // The folder's "snapshot.json", or nothing (the role then ends with status 2 before writing
    // anything).
    static std::optional<RestartAudioSnapshot> readSnapshot(const std::filesystem::path& folder);

    RestartAudioGuardian(std::filesystem::path folder, RestartAudioSnapshot snapshot, Services services);
    RestartAudioGuardian(const RestartAudioGuardian&) = delete;
    RestartAudioGuardian& operator=(const RestartAudioGuardian&) = delete;

    // Writes "owner.json" and "cleanup-version.json"; ends with 0 when the folder is already
    // abandoned or asked to clean up; otherwise writes "protocol.json" and starts the mute service
    // on the snapshot's outputs ("service-error.json" when that fails; the loop keeps trying).
    // An exit status when the role ends here.
    std::optional<int> start();

    struct Step {
        std::optional<int> exitStatus;  // the role ends with it
        bool waitTick = true;           // false: the next pass begins at once
    };
    // One pass of the loop at wall time `now`: system-termination hold, abandonment, silence and
    // heartbeat, the prepared hand-back's check, then the command.
    Step pass(WallTime now);

    RestartMuteService& service() { return service_; }
    bool isSilent() const { return silent_; }
    const std::optional<RestartAudioFiles::Command>& prepared() const { return prepared_; }

    // The whole role in this process, over the shared world: 2 without a snapshot, 1 when the
    // world cannot be attached, otherwise 0 once the outputs were given back.
    static int run(const std::string& token);

private:
    // Back to plain holding: native volumes clamped again, no preparation.
    void hold();
    void dropPreparation();
    void acknowledge(const std::string& id);
    void handleCommand(const RestartAudioFiles::Command& command, Step& step);
    // The wall time a file just read is judged by: now, but never before the pass began.
    WallTime readAt(WallTime passStart) const;

    const std::filesystem::path folder_;
    const RestartAudioSnapshot snapshot_;
    Services services_;
    RestartMuteService service_;
    bool silent_ = false;
    std::optional<RestartAudioFiles::Command> prepared_;
    std::set<std::string> preparedTopology_;
    std::optional<std::string> lastAck_;
};

}  // namespace tessaly
