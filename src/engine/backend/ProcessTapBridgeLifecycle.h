#pragma once

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "engine/bridge/ProcessTapEnvironment.h"
#include "engine/backend/ProcessTapMuteLease.h"
#include "engine/backend/ProcessTapRetirementQueue.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Log.h"
#include "handoff/core/restart/RestartPlaybackSession.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The outcome of one switch: the new running bridge, or a message and the bridge still active
// (the previous one, or none).
struct ProcessTapBridgeOperationResult {
    std::shared_ptr<ProcessTapAudioBridge> bridge;
    std::optional<std::string> failureMessage;

    bool succeeded() const { return !failureMessage.has_value(); }
};

// Owns the active bridge and performs one switch or one stop at a time. A switch builds and
// prepares the new bridge while the old one plays, fades the old one out and suspends it (its
// taps keep the applications muted), hands the start-up fade over, starts the new one and stops
// the old one; if the new one cannot start, the old one plays again.
//
// Threads: every member runs on the lifecycle's own serial executor, `owner` (never the main
// thread, so a slow platform call never blocks the user interface), but setExpectsCallbacks, which
// any thread may call. Every bridge it builds is destroyed on `owner`, wherever its last
// reference goes; `owner` outlives every bridge.
class ProcessTapBridgeLifecycle {
public:
    ProcessTapBridgeLifecycle(const ProcessTapEnvironment& environment, Executor& owner,
                              RestartPlaybackSession::State& sessions);

    // Never throws: failures are folded into the result. A new bridge expects callbacks as last set.
    ProcessTapBridgeOperationResult replace(const ProcessTapBridgeRequest& request);
    // Stops and forgets the active bridge.
    void stop();
    std::shared_ptr<ProcessTapAudioBridge> activeBridge() const { return activeBridge_; }
    // Whether the bridges expect render callbacks (any thread); applyExpectedCallbacks hands it
    // to the active bridge, where it becomes a platform query.
    void setExpectsCallbacks(bool expected) { expectsCallbacks_.store(expected, std::memory_order_release); }
    void applyExpectedCallbacks();
    ProcessTapRetirementQueue& retirements() { return retirements_; }

private:
    std::shared_ptr<ProcessTapAudioBridge> switchTo(const ProcessTapBridgeRequest& request,
                                                    const std::vector<ApplicationTapConfiguration>& applications,
                                                    const std::vector<AudioObjectID>& bypassed,
                                                    const std::shared_ptr<const RestartPlaybackSession>& session,
                                                    double startedAt);
    std::vector<AudioObjectID> bypassList(const ProcessTapBridgeRequest& request,
                                          const std::shared_ptr<const RestartPlaybackSession>& session) const;
    double uptimeSeconds() const { return toSeconds(environment_.clock.now().time_since_epoch()); }
    std::shared_ptr<ProcessTapAudioBridge> makeBridge(ProcessTapBridgeConfiguration configuration);

    ProcessTapEnvironment environment_;
    Executor& owner_;
    std::atomic<bool> expectsCallbacks_{false};
    RestartPlaybackSession::State& sessions_;
    std::shared_ptr<ProcessTapAudioBridge> activeBridge_;
    // Bridges whose taps keep routed applications muted while a handoff needs them; nothing
    // retains one yet. Released (and so stopped) with the lifecycle, on `owner`.
    ProcessTapMuteLease<ProcessTapAudioBridge> routeMuteLease_;
    ProcessTapRetirementQueue retirements_;
    Logger logger_;
};

}  // namespace tessaly
