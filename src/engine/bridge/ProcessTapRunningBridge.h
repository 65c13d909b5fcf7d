#pragma once

#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/bridge/ProcessTapMixer.h"
#include "foundation/Clock.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "platform/AudioHardware.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

enum class ProcessTapHealthStatus { healthy = 0, unhealthy = 1 };

// What the bridge's owner reports of one bridge's platform side: written on the owner's thread,
// read on any.
struct ProcessTapBridgeLiveness {
    std::atomic<bool> running{false};
    // The aggregate device the bridge plays through once it holds everything it needs (aggregate,
    // IO callback and at least one tap); 0 otherwise.
    std::atomic<AudioObjectID> preparedAggregate{0};
};

// What the main thread holds of the running bridge, in place of the bridge: the mixers of the
// bridge and of its routed bridges (for the setters and the status their render threads publish),
// what the owner reports of each, and copies of what the bridge was built from. It can neither
// make the bridge's platform calls nor end up destroying a bridge; dropping it on any thread is
// harmless. The reads never take a mixer lock; the health reads one platform property per bridge
// (whether its aggregate device is alive).
//
// Threads: any, one call at a time per instance; the setters follow ProcessTapMixer's rules.
class ProcessTapRunningBridge {
public:
    // One bridge: the first part is the bridge itself, the others its routed bridges in order.
    struct Part {
        std::shared_ptr<ProcessTapMixer> mixer;
        std::shared_ptr<const ProcessTapBridgeLiveness> liveness;
    };

    ProcessTapRunningBridge(AudioHardware& hardware, const Clock& uptime, std::uint32_t outputDeviceID,
                            std::vector<ApplicationTapConfiguration> configurations, std::vector<Part> parts);

    // The bridge's own mixer: its setters reach the routed bridges' mixers.
    ProcessTapMixer& mixer() const { return *parts_.front().mixer; }
    bool isSameBridge(const ProcessTapMixer& bridgeMixer) const { return &mixer() == &bridgeMixer; }
    std::uint32_t outputDeviceID() const { return outputDeviceID_; }
    // The applications the bridge captures itself (routed ones play on its routed bridges).
    const std::vector<ApplicationTapConfiguration>& configurations() const { return configurations_; }

    bool isRunning() const;
    // Unhealthy when a bridge does not run, holds no aggregate device, its aggregate is not alive,
    // or its expected callbacks have gone stale.
    ProcessTapHealthStatus healthStatus() const;
    // Every bridge renders with fresh (under 2 s) time-stamped callbacks.
    bool readyForQuitTransition() const;
    // Every bridge runs and, where callbacks are expected, renders with fresh time-stamped ones.
    bool readyForPlaybackReturn() const;
    // Every bridge that expects callbacks has had one since it was prepared.
    bool readyForRestartHandoff() const;
    // Uptime (ns) of each application's last audible buffer here or in a routed bridge (larger wins).
    std::map<std::string, std::uint64_t> lastApplicationSignal() const;
    // "running", "callbacks", "expectsCallbacks", "timestamp", "callbackAgeMilliseconds", and the
    // same for each routed bridge k as "route_<k>_<key>".
    std::map<std::string, std::string> restartPlaybackDetails() const;
    // Every bridge leaves the handoff clock.
    void disarmQuitHandoff() const;

private:
    std::uint64_t uptimeNow() const { return monotonicNanoseconds(uptime_->now()); }

    AudioHardware* hardware_;
    const Clock* uptime_;
    std::uint32_t outputDeviceID_;
    std::vector<ApplicationTapConfiguration> configurations_;
    std::vector<Part> parts_;
};

}  // namespace tessaly
