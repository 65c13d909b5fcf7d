#pragma once

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "foundation/concurrency/Clock.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/roles/QuitAudioProtectionRelay.h"
#include "handoff/roles/QuitServiceBridge.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class AudioHardware;
class HelperLauncher;
class ProcessInformation;
class TerminalAudioProtection;
class TerminalExitWatchdog;

// The quit-transition service: the helper that keeps the captured applications playing through
// its own bridge (in quit standby) while the app quits or restarts. The host commits a switch time
// on the handoff clock; the two bridges crossfade over the 40 ms after it, the service then blends
// over 2 s to the applications' own sound (or, for a restart, holds the level until the relaunched
// app takes the audio back, at most 20 s, less when no app is left to take it). Once the app is
// gone after the commit and no app is left to take the audio back, there is nothing to blend into:
// the service gives the players back at once instead of blending. It watches the
// transition folder and the clock on a 5 ms tick and ends in one of a few ways: faded out,
// returned, protected by a restart guardian, abandoned, or failed at start.
//
// The object is the service's logic: start() and then tick() every 5 ms, each answering whether to
// go on; runProcess() drives it in the helper process, tests drive it on a manual clock. Every
// member runs on one thread (the service's main thread); the bridge renders on its own.
class QuitAudioTransitionService {
public:
    using BridgeFactory = std::function<std::unique_ptr<QuitServiceBridge>(ProcessTapBridgeConfiguration)>;

    struct Services {
        AudioHardware& hardware;            // device and process translations
        const Clock& clock;                 // dates of the records; the handoff clock's mapping
        const ProcessIdentityProbe& probe;  // this process, the host, the incoming instance
        const TerminalAudioProtection& protection;  // abandoning a dead host's protection
        TerminalExitWatchdog& watchdog;     // the 23 s bound of a restart
        HelperLauncher& launcher;           // the relay's guardian
        std::optional<std::filesystem::path> helperExecutable;
        std::function<std::uint64_t()> hostNow;  // host nanoseconds (the relay's retry period)
        BridgeFactory makeBridge;
        // The start tokens of the snapshot's named processes; without it a pid alone names one.
        const ProcessInformation* processes = nullptr;
    };

    // What the process does after a pass.
    struct Pass {
        enum class Kind {
            wait,   // the next pass after the 5 ms tick
            again,  // the next pass at once
            exit,   // the process ends with `status`
        };
        Kind kind = Kind::wait;
        int status = 0;
    };

    static constexpr std::uint64_t startMargin = 40'000'000;        // after the commit
    static constexpr std::uint64_t returnMargin = 100'000'000;      // after return time + lead
    static constexpr std::uint64_t notReadyLimit = 500'000'000;
    static constexpr std::uint64_t restartWait = 20'000'000'001;    // this much counts as expired
    static constexpr double restartWatchdogSeconds = 23;
    static constexpr std::chrono::milliseconds tickInterval{5};

    QuitAudioTransitionService(std::string token, Services services);
    ~QuitAudioTransitionService();

    // Start-up: nothing when the service runs (call tick() from now on), else the exit status:
    // 2 when the snapshot cannot be read (active record cleared) or start-up fails ("error.json",
    // active record cleared), 0 when the folder is abandoned or asked to clean up.
    std::optional<int> start();
    // One pass of the loop at host time `now` (nanoseconds).
    Pass tick(std::uint64_t now);

    // The process of the "--audio-quit-transition <token>" role over the shared audio world:
    // answers its exit status. Main thread.
    static int runProcess(const std::string& token);

private:
    Pass exitWith(int status) const { return {Pass::Kind::exit, status}; }
    int failStartup(std::exception_ptr error) const;
    std::vector<ApplicationTapConfiguration> capturedApplications() const;
    bool fileTrue(const char* name) const;
    bool hostAlive() const;
    void handleIncoming();
    void reportIncomingError(const std::string& stage, std::exception_ptr error);
    // Whether no app can take a restart's audio back any more: the restarting app ended before its
    // commit (only a committed hand-over is adopted, and its relaunch is scheduled only after
    // that), or the relaunched app that announced itself ended before its return.
    bool nobodyToReturnTo() const;
    // Whether the switch was committed and the app is gone (`host` false) with no app to take the
    // audio back: a quit's that ended before it let go of its audio (`hostLetGo`: killed, not
    // quit), or a restart's once nobody is left to return to. Then there is nothing to blend into.
    bool nobodyToBlendInto(bool host, bool hostLetGo) const;
    // Gives the players back, records the hand-over as completed, and ends with status 0.
    Pass complete();
    // "timeout" after the whole wait, "abandoned" when nobody is left to return to.
    void recordRestartWaitExpired(std::uint64_t now, const char* reason);
    // Stops the bridge, clears the active record when asked, and ends with status 0.
    Pass end(bool clearActive);

    const std::string token_;
    const std::filesystem::path folder_;
    Services services_;
    std::optional<QuitAudioSnapshot> snapshot_;
    bool restartPlayback_ = false;
    std::uint32_t sourceProcessObject_ = 0;
    std::unique_ptr<QuitServiceBridge> bridge_;
    std::shared_ptr<QuitAudioHandoff> clock_;
    std::optional<QuitAudioProtectionRelay> relay_;
    std::uint64_t startTime_ = 0;
    std::optional<WallTime> startedAt_;
    std::optional<std::uint64_t> notReadySince_;
    bool incomingSeen_ = false;
    std::int32_t lastIncomingPID_ = 0;
    std::optional<std::string> lastIncomingError_;
    bool fallback_ = false;
    bool abandoned_ = false;  // the fallback began because nobody was left to return to
};

}  // namespace tessaly
