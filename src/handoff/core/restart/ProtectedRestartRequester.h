#pragma once

#include "foundation/concurrency/Clock.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class TerminalExitWatchdog;

// The protected-restart requester: the helper role an outside installer runs before it ends and
// relaunches the app, to learn from the exit status alone whether the captured audio will be
// protected across the restart. It drops "request.json" into the protection root, waits for the
// running app's "reply.json", checks the protection the reply names, and answers 0 (protected or
// no protection needed), 3 (not protected, no usable answer, or the 3 s watchdog) or 2 (the
// request cannot be written). Giving up removes its own request and abandons every protection.
//
// Thread contract: the role's one thread; the watchdog ends the process from its own.
class ProtectedRestartRequester {
public:
    static constexpr const char* roleArgument = "--request-protected-restart";
    static constexpr int protectedStatus = 0;
    static constexpr int unwritableStatus = 2;
    static constexpr int unprotectedStatus = 3;
    static constexpr int attempts = 25;
    static constexpr Duration attemptInterval = std::chrono::milliseconds(100);
    static constexpr double watchdogSeconds = 3.0;
    static constexpr double abandonSeconds = 1.0;

    struct Services {
        const Clock& clock;
        const ProcessIdentityProbe& probe;
        std::function<void(Duration)> sleep;
        // Whether the quit-transition service of a token runs with a fresh heartbeat.
        std::function<bool(const std::string& token)> transitionReady;
        // Abandons every protection folder, waiting at most abandonSeconds.
        std::function<void()> abandonProtections;
        // Armed for watchdogSeconds first; ends the process with status 3. None in unit tests.
        TerminalExitWatchdog* watchdog = nullptr;
        // When the role's time began (the process arms its watchdog before attaching to the audio
        // world): the asking ends 2.5 s after it. When run() starts, if absent.
        std::optional<MonotonicTime> startedAt = std::nullopt;
    };

    // Whether the arguments ask for this role: the flag anywhere among them.
    static bool isRequested(const std::vector<std::string>& arguments);
    // "reply.json" as an object whose members are all strings; anything else is no reply.
    static std::optional<std::map<std::string, std::string>> readReply(const std::filesystem::path& file);

    explicit ProtectedRestartRequester(Services services) : services_(std::move(services)) {}
    // The exchange; answers the exit status.
    int run();

    // The whole role in this process: the installer-handshake watchdog, the real clock and
    // sleeps, the protection cleanup's bounded abandonment.
    static int runProcess(std::function<bool(const std::string& token)> transitionReady);

private:
    // The status a reply to `id` gives, or nothing when it gives none yet.
    std::optional<int> answer(const std::string& id) const;

    Services services_;
};

}  // namespace tessaly
