// Start, suspend and stop of a bridge, the start-up fade handover and its health.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>

namespace tessaly {

void ProcessTapAudioBridge::start() {
    if (isRunning()) {
        for (const auto& routed : routedBridges_) routed->start();
        return;
    }
    prepare();
    const AudioObjectID device = aggregateDeviceID_;
    const AudioIOProcID proc = *ioProcID_;
    const AudioStatus status = environment_.diagnostics.call(
        Action::observe, Kind::ioProc, "bridge-start", [device] { return device; },
        [&] { return environment_.hardware.startDevice(device, proc); });
    if (status != status::ok) throw BridgeError::coreAudio(bridgeOperation::startSoftwareVolume, status);
    running_.store(true, std::memory_order_release);

    if (!quitStandby_) {
        for (std::size_t i = 0; i < std::min(tapIDs_.size(), deferredMuteCount_); ++i) {
            TapDescription& description = tapDescriptions_[i];
            description.muteBehavior = TapMuteBehavior::muted;
            const AudioObjectID tap = tapIDs_[i];
            const AudioStatus raised = environment_.diagnostics.call(
                Action::observe, Kind::tap, "bridge-promote-mute", [tap] { return tap; },
                [&] { return environment_.hardware.setPropertyData(tap, {selector::tapDescription}, description); });
            if (raised != status::ok) throw BridgeError::coreAudio(bridgeOperation::startSoftwareVolume, raised);
        }
    }
    // A quit-standby bridge keeps its taps "muted when tapped" for its whole life.
    deferredMuteCount_ = 0;
    for (const auto& routed : routedBridges_) routed->start();
}

void ProcessTapAudioBridge::suspend() {
    if (isRunning() && ioProcID_) {
        const AudioObjectID device = aggregateDeviceID_;
        const AudioIOProcID proc = *ioProcID_;
        const AudioStatus status = environment_.diagnostics.call(
            Action::observe, Kind::ioProc, "bridge-suspend", [device] { return device; },
            [&] { return environment_.hardware.stopDevice(device, proc); });
        if (status != status::ok) throw BridgeError::coreAudio(bridgeOperation::channelFailure, status);
    }
    running_.store(false, std::memory_order_release);
    for (const auto& routed : routedBridges_) {
        try {
            routed->suspend();
        } catch (...) {
            // Nothing half-suspended: this bridge and its routes play again before the error goes on.
            try {
                start();
            } catch (...) {
            }
            throw;
        }
    }
}

void ProcessTapAudioBridge::stop() {
    for (const auto& routed : routedBridges_) routed->stop();
    if (aggregateDeviceID_ != 0) {
        const AudioObjectID device = aggregateDeviceID_;
        if (ioProcID_) {
            const AudioIOProcID proc = *ioProcID_;
            environment_.diagnostics.call(Action::observe, Kind::ioProc, "bridge-stop", [device] { return device; },
                                          [&] { return environment_.hardware.stopDevice(device, proc); });
            environment_.diagnostics.call(Action::release, Kind::ioProc, "bridge", [device] { return device; },
                                          [&] { return environment_.hardware.destroyIOProc(device, proc); });
            ioProcID_.reset();
        }
        environment_.diagnostics.call(Action::release, Kind::aggregate, "bridge", [device] { return device; },
                                      [&] { return environment_.hardware.destroyAggregateDevice(device); });
        aggregateDeviceID_ = 0;
    }
    for (auto tap = tapIDs_.rbegin(); tap != tapIDs_.rend(); ++tap) {
        const AudioObjectID id = *tap;
        environment_.diagnostics.call(Action::release, Kind::tap, "bridge", [id] { return id; },
                                      [&] { return environment_.hardware.destroyProcessTap(id); });
    }
    tapIDs_.clear();
    tapDescriptions_.clear();
    deferredMuteCount_ = 0;
    running_.store(false, std::memory_order_release);
}

void ProcessTapAudioBridge::continueStartupFade(const ProcessTapAudioBridge* previous) {
    if (previous == nullptr || previous->outputDeviceID_ != outputDeviceID_ || restarting_ || quitStandby_ ||
        previous->restarting_ || previous->quitStandby_) {
        return;
    }
    const auto [master, rate] =
        previous->mixer_->withState([](MixerState& s) { return std::pair(s.master, s.sampleRate); });
    mixer_->withState([&](MixerState& s) { s.master.continueStartupFade(master, rate, s.sampleRate); });
    for (const auto& routed : routedBridges_) {
        const auto match = std::find_if(previous->routedBridges_.begin(), previous->routedBridges_.end(),
                                        [&](const auto& p) { return p->outputDeviceID_ == routed->outputDeviceID_; });
        routed->continueStartupFade(match == previous->routedBridges_.end() ? nullptr : match->get());
    }
}

void ProcessTapAudioBridge::setExpectsCallbacks(bool expected) {
    bool effective = expected;
    if (effective && !(includesOtherAudio_ && routedBridges_.empty())) {
        std::vector<std::uint32_t> processes;
        for (const ApplicationTapConfiguration& tap : configurations_) {
            processes.insert(processes.end(), tap.processObjectIDs.begin(), tap.processObjectIDs.end());
        }
        effective = AudioApplicationDiscovery::hasRunningOutput(environment_.hardware, processes);
    }
    mixer_->setCallbacksExpected(effective);
    for (const auto& routed : routedBridges_) routed->setExpectsCallbacks(expected);
}

ProcessTapAudioBridge::HealthStatus ProcessTapAudioBridge::healthStatus() const {
    if (!isRunning() || aggregateDeviceID_ == 0 || !ioProcID_ || tapIDs_.empty()) return HealthStatus::unhealthy;
    const AudioResult<std::uint32_t> alive =
        environment_.hardware.property<std::uint32_t>(aggregateDeviceID_, {selector::deviceIsAlive});
    if (!alive.ok() || alive.value == 0) return HealthStatus::unhealthy;
    if (mixer_->callbackHealth().isStale(uptimeNow())) return HealthStatus::unhealthy;
    for (const auto& routed : routedBridges_) {
        if (routed->healthStatus() == HealthStatus::unhealthy) return HealthStatus::unhealthy;
    }
    return HealthStatus::healthy;
}

std::map<std::string, std::uint64_t> ProcessTapAudioBridge::lastApplicationSignal() const {
    std::map<std::string, std::uint64_t> signal = mixer_->lastApplicationSignal();
    for (const auto& routed : routedBridges_) {
        for (const auto& [bundleID, time] : routed->lastApplicationSignal()) {
            std::uint64_t& kept = signal[bundleID];
            kept = std::max(kept, time);
        }
    }
    return signal;
}

std::map<std::string, std::string> ProcessTapAudioBridge::restartPlaybackDetails() const {
    const ProcessTapCallbackHealth health = mixer_->callbackHealth();
    const std::uint64_t now = uptimeNow();
    std::map<std::string, std::string> details{
        {"running", isRunning() ? "true" : "false"},
        {"callbacks", std::to_string(health.callbackCount)},
        {"expectsCallbacks", health.expectedSince ? "true" : "false"},
        {"timestamp", health.lastCallbackTimed ? "true" : "false"},
        {"callbackAgeMilliseconds",
         health.lastCallbackAt ? std::to_string((now - std::min(now, *health.lastCallbackAt)) / 1'000'000) : "none"},
    };
    for (std::size_t k = 0; k < routedBridges_.size(); ++k) {
        for (const auto& [key, value] : routedBridges_[k]->restartPlaybackDetails()) {
            details["route_" + std::to_string(k) + "_" + key] = value;
        }
    }
    return details;
}

double ProcessTapAudioBridge::remainingStartupFadeSeconds() const {
    return mixer_->withState([](MixerState& s) {
        return s.master.isStartupFade && s.sampleRate > 0 ? static_cast<double>(s.master.remainingFrames) / s.sampleRate
                                                          : 0.0;
    });
}

}  // namespace tessaly
