/*
 * Answers questions about a running bridge by asking each of its parts, a liveness record paired
 * with a mixer, and combining the answers. The health and readiness checks pass only if every part
 * passes, so one stalled part decides the result. Running flags are read with acquire loads and
 * callback health comes from the mixers' published status, so these checks need not wait for a
 * render cycle.
 */
#include "engine/bridge/ProcessTapRunningBridge.h"

#include <algorithm>

namespace tessaly {

ProcessTapRunningBridge::ProcessTapRunningBridge(AudioHardware& hardware, const Clock& uptime,
                                                 std::uint32_t outputDeviceID,
                                                 std::vector<ApplicationTapConfiguration> configurations,
                                                 std::vector<Part> parts)
    : hardware_(&hardware),
      uptime_(&uptime),
      outputDeviceID_(outputDeviceID),
      configurations_(std::move(configurations)),
      parts_(std::move(parts)) {}

// The first part alone answers for the bridge, so the list must not be empty.
bool ProcessTapRunningBridge::isRunning() const {
    return parts_.front().liveness->running.load(std::memory_order_acquire);
}

ProcessTapHealthStatus ProcessTapRunningBridge::healthStatus() const {
    const std::uint64_t now = uptimeNow();
    const bool healthy = std::all_of(parts_.begin(), parts_.end(), [&](const Part& part) {
        // Zero means no aggregate is prepared; the part then fails before the hardware is queried.
        const AudioObjectID aggregate = part.liveness->preparedAggregate.load(std::memory_order_acquire);
        if (!part.liveness->running.load(std::memory_order_acquire) || aggregate == 0) return false;
        const AudioResult<std::uint32_t> alive = hardware_->property<std::uint32_t>(aggregate, {selector::deviceIsAlive});
        return alive.ok() && alive.value != 0 && !part.mixer->callbackHealth().isStale(now);
    });
    return healthy ? ProcessTapHealthStatus::healthy : ProcessTapHealthStatus::unhealthy;
}

// Strictest of the readiness checks: even a part that expects no callbacks needs a fresh one with
// a time stamp.
bool ProcessTapRunningBridge::readyForQuitTransition() const {
    const std::uint64_t now = uptimeNow();
    return std::all_of(parts_.begin(), parts_.end(), [now](const Part& part) {
        return part.liveness->running.load(std::memory_order_acquire) &&
               part.mixer->callbackHealth().hasFreshTimedCallback(now);
    });
}

bool ProcessTapRunningBridge::readyForPlaybackReturn() const {
    const std::uint64_t now = uptimeNow();
    return std::all_of(parts_.begin(), parts_.end(), [now](const Part& part) {
        if (!part.liveness->running.load(std::memory_order_acquire)) return false;
        const ProcessTapCallbackHealth health = part.mixer->callbackHealth();
        // A part that expects no callbacks passes by running alone.
        return !health.expectedSince || health.hasFreshTimedCallback(now);
    });
}

bool ProcessTapRunningBridge::readyForRestartHandoff() const {
    return std::all_of(parts_.begin(), parts_.end(), [](const Part& part) {
        // Neither the running flag nor freshness counts here: one callback since the counters last
        // restarted is enough.
        const ProcessTapCallbackHealth health = part.mixer->callbackHealth();
        return !health.expectedSince || health.callbackCount > 0;
    });
}

std::map<std::string, std::uint64_t> ProcessTapRunningBridge::lastApplicationSignal() const {
    std::map<std::string, std::uint64_t> signal;
    for (const Part& part : parts_) {
        for (const auto& [bundleID, time] : part.mixer->lastApplicationSignal()) {
            // A new entry starts at 0, which also means never heard, so the latest time wins: 0
            // and 900 give 900.
            std::uint64_t& kept = signal[bundleID];
            kept = std::max(kept, time);
        }
    }
    return signal;
}

std::map<std::string, std::string> ProcessTapRunningBridge::restartPlaybackDetails() const {
    const std::uint64_t now = uptimeNow();
    std::map<std::string, std::string> details;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        const Part& part = parts_[k];
        // The first part's keys are bare and the others count from zero, so the second part
        // reports "route_0_running".
        const std::string prefix = k == 0 ? "" : "route_" + std::to_string(k - 1) + "_";
        const ProcessTapCallbackHealth health = part.mixer->callbackHealth();
        auto text = [](bool value) { return std::string(value ? "true" : "false"); };
        details[prefix + "running"] = text(part.liveness->running.load(std::memory_order_acquire));
        details[prefix + "callbacks"] = std::to_string(health.callbackCount);
        details[prefix + "expectsCallbacks"] = text(health.expectedSince.has_value());
        details[prefix + "timestamp"] = text(health.lastCallbackTimed);
        // A callback may land after `now` was read; the min makes its age 0 where the unsigned
        // subtraction would wrap. An age of 20,900,000 ns is reported as 20.
        details[prefix + "callbackAgeMilliseconds"] =
            health.lastCallbackAt ? std::to_string((now - std::min(now, *health.lastCallbackAt)) / 1'000'000) : "none";
    }
    return details;
}

void ProcessTapRunningBridge::disarmQuitHandoff() const {
    for (const Part& part : parts_) part.mixer->disarmQuitHandoff();
}

}  // namespace tessaly
