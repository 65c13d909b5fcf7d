#pragma once

#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "media/MediaKeyAgentOutput.h"
#include "media/core/MediaKeyMonitoring.h"
#include "platform/processes/ChildProcess.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class AccessibilityTrust;
class KeyPressObserver;

// Takes over the keyboard's volume and mute keys through the media-key agent, a child program that
// grabs them and writes one word per press, and supervises it: a heartbeat watchdog, a bounded
// restart budget, and a pause while a settings program is in front (it records shortcuts, which
// the grab would block). While no agent is ready, a passive key observer reports the same keys and
// the desktop handles them too. Main thread: every call and every callback.
class MediaKeyMonitor final : public QObject, public MediaKeyMonitoring {
    Q_OBJECT
public:
    struct Services {
        Scheduler& scheduler;
        AccessibilityTrust& trust;
        // The identifier of the application in front; nothing when none is known.
        std::function<std::optional<std::string>()> frontmostBundleID;
        ChildProcessFactory processes;
        KeyPressObserver& observer;
        // Where the agent program is expected; used while the file there can be run.
        std::string helperPath;
        // The agent's whole environment (the app's own).
        std::vector<std::pair<std::string, std::string>> helperEnvironment;
    };

    explicit MediaKeyMonitor(Services services);
    ~MediaKeyMonitor() override;

    bool start(bool promptForPermission, Callbacks callbacks) override;
    void stop() override;
    bool helperIsRunning() const override;
    bool helperIsReady() const override { return helperIsReady_; }

    bool fallbackIsInstalled() const;
    bool isSuspendedForSettings() const { return helperIsSuspendedForSystemSettings_; }

private:
    struct Recovery {
        int attempts = 0;
        MonotonicTime nextAttempt = MonotonicTime::min();
    };

    std::optional<std::string> helperExecutablePath() const;
    void launchHelper();
    void stopHelper();
    void helperDidTerminate(std::uint64_t generation);
    void receiveHelperOutput(std::uint64_t generation, std::string_view chunk);
    void handleHelperMessage(const std::string& word);
    void checkHelperHealth();
    void installFallbackMonitors();
    void removeFallbackMonitors();
    void workspaceDidActivate(const std::optional<std::string>& bundleID);
    void deliverKeysym(std::uint32_t keysym);
    void deliver(MediaKeyAction action);
    void reportAuthorization();
    void releaseStoppingHelper(ChildProcess* child);

    Services services_;
    Logger logger_{"MediaKeyMonitor"};
    std::unique_ptr<ChildProcess> helperProcess_;
    MediaKeyAgentOutput helperOutput_;
    // Agents asked to end and not yet reaped: kept until they end or are killed 0.5 s later.
    std::vector<std::unique_ptr<ChildProcess>> stoppingHelpers_;
    OwnedTimer helperWatchdog_;
    OwnedTimer workspaceSafetyTimer_;
    std::uint64_t helperGeneration_ = 0;
    MonotonicTime lastHelperHeartbeat_ = MonotonicTime::min();
    bool helperIsReady_ = false;
    Recovery recovery_;
    std::optional<MonotonicTime> helperReadySince_;
    std::function<void(bool)> activityHandler_;
    bool helperIsSuspendedForSystemSettings_ = false;
    std::function<void(MediaKeyAction)> handler_;
    std::function<void(bool)> authorizationHandler_;
};

}  // namespace tessaly
