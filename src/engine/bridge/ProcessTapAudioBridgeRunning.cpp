// Start, suspend and stop of a bridge, the start-up fade handover and its health.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include "model/discovery/AudioApplicationDiscovery.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
// Long enough not to click, short enough that the next output starts without a noticeable delay.
constexpr double departureSeconds = 0.010;
// The longest wait for a departure to be heard, and how long ago an output must have rendered to
// be waited for: a few cycles of the usual sizes.
constexpr Duration departureBound = std::chrono::milliseconds(40);
constexpr Duration departurePoll = std::chrono::milliseconds(1);
// The hand-over between two bridges on one output: how long the crossfade lasts, and the longest
// wait for both to render and for the one being left to fall silent.
constexpr double crossfadeSeconds = 0.030;
constexpr Duration crossfadeBound = std::chrono::seconds(1);
}  // namespace

void ProcessTapAudioBridge::start() {
    mixer_->endDeparture();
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
    liveness_->running.store(true, std::memory_order_release);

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

void ProcessTapAudioBridge::fadeOutBeforeSuspend() {
    if (!environment_.pause) return;
    const MonotonicTime now = environment_.clock.now();
    std::vector<ProcessTapMixer*> departing;
    beginDepartures(monotonicNanoseconds(now - departureBound), departing);
    const MonotonicTime deadline = now + departureBound;
    auto heard = [&] {
        return std::all_of(departing.begin(), departing.end(), [](ProcessTapMixer* m) { return m->hasDeparted(); });
    };
    while (!heard() && environment_.clock.now() < deadline) environment_.pause(departurePoll);
}

void ProcessTapAudioBridge::beginDepartures(std::uint64_t renderedSince, std::vector<ProcessTapMixer*>& departing) {
    if (isRunning() && mixer_->beginDeparture(departureSeconds, renderedSince)) departing.push_back(mixer_.get());
    for (const auto& routed : routedBridges_) routed->beginDepartures(renderedSince, departing);
}

void ProcessTapAudioBridge::endDepartures() {
    mixer_->endDeparture();
    for (const auto& routed : routedBridges_) routed->endDepartures();
}

void ProcessTapAudioBridge::catchUpBeforeGivingBack(bool forGood) {
    constexpr Duration catchUpBound = std::chrono::milliseconds(60);
    const std::optional<std::uint64_t> after = mixer_->catchUpBeforeGivingBack(forGood);
    if (!after || !environment_.pause || !isRunning()) return;  // a suspended bridge renders no more
    const MonotonicTime deadline = environment_.clock.now() + catchUpBound;
    while (mixer_->status().callbacks.count <= *after && environment_.clock.now() < deadline) environment_.pause(departurePoll);
}

void ProcessTapAudioBridge::suspend() {
    if (isRunning() && ioProcID_) {
        const AudioObjectID device = aggregateDeviceID_;
        const AudioIOProcID proc = *ioProcID_;
        const AudioStatus status = environment_.diagnostics.call(
            Action::observe, Kind::ioProc, "bridge-suspend", [device] { return device; },
            [&] { return environment_.hardware.stopDevice(device, proc); });
        if (status != status::ok) {
            // Still running: it is heard again.
            endDepartures();
            throw BridgeError::coreAudio(bridgeOperation::channelFailure, status);
        }
    }
    liveness_->running.store(false, std::memory_order_release);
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
    liveness_->preparedAggregate.store(0, std::memory_order_release);
    for (const auto& routed : routedBridges_) routed->stop();
    // The taps go before the aggregate that plays what they hold: each stream goes back to its
    // own output while the aggregate still plays it, and the aggregate's stop waits until the
    // output does (over PipeWire, the session manager relinks it within a few cycles), so that no
    // player falls silent in between. The tap for every other application goes first: an
    // application's own streams would otherwise pass to it for a moment. Nothing of what goes
    // back may still be played a cycle late by then.
    if (!tapIDs_.empty()) catchUpBeforeGivingBack(true);
    for (const AudioObjectID id : tapIDs_) {
        environment_.diagnostics.call(Action::release, Kind::tap, "bridge", [id] { return id; },
                                      [&] { return environment_.hardware.destroyProcessTap(id); });
    }
    tapIDs_.clear();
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
    tapDescriptions_.clear();
    deferredMuteCount_ = 0;
    liveness_->running.store(false, std::memory_order_release);
}

void ProcessTapAudioBridge::continueStartupFade(const ProcessTapAudioBridge* previous) {
    if (previous == nullptr || previous->outputDeviceID_ != outputDeviceID_ || restarting_ || quitStandby_ ||
        previous->restarting_ || previous->quitStandby_) {
        return;
    }
    const auto previousFade =
        previous->mixer_->withState([](MixerState& s) { return std::pair(s.master, s.sampleRate); });
    mixer_->withState([&](MixerState& s) {
        s.master.continueStartupFade(previousFade.first, previousFade.second, s.sampleRate);
    });
    for (const auto& routed : routedBridges_) {
        const auto match = std::find_if(previous->routedBridges_.begin(), previous->routedBridges_.end(),
                                        [&](const auto& p) { return p->outputDeviceID_ == routed->outputDeviceID_; });
        routed->continueStartupFade(match == previous->routedBridges_.end() ? nullptr : match->get());
    }
}

// A bridge whose aggregate died (its node removed while this process stood still, say) still counts
// as running, but renders no more: a crossfade from it would hold this one silent while it waited
// for cycles that never come, and its last cycle, long past, would time the crossfade.
bool ProcessTapAudioBridge::canCrossfadeFrom(const ProcessTapAudioBridge& previous) const {
    return environment_.pause && previous.outputDeviceID_ == outputDeviceID_ && previous.isRunning() &&
           routedBridges_.empty() && previous.routedBridges_.empty() && !restarting_ && !quitStandby_ &&
           !previous.restarting_ && !previous.quitStandby_ && previous.healthStatus() == HealthStatus::healthy;
}

void ProcessTapAudioBridge::holdForCrossfade() { mixer_->holdForCrossfade(); }

void ProcessTapAudioBridge::endCrossfadeHold() { mixer_->setCrossfade(0, 1, true); }

bool ProcessTapAudioBridge::crossfadeFrom(const ProcessTapAudioBridge& previous) {
    ProcessTapMixer& rising = *mixer_;
    ProcessTapMixer& falling = *previous.mixer_;
    const MonotonicTime deadline = environment_.clock.now() + crossfadeBound;
    auto waitFor = [&](auto&& done) {
        while (!done()) {
            if (environment_.clock.now() >= deadline) return false;
            environment_.pause(departurePoll);
        }
        return true;
    };
    const auto renderedSinceStart = rising.status().callbacks.count;
    auto bothRender = [&] {
        return rising.status().callbacks.count > renderedSinceStart + 1 && rising.lastRenderedCycle() && falling.lastRenderedCycle();
    };
    std::optional<double> end;
    if (waitFor(bothRender)) {
        // Between their cycles neither renders: one cycle ahead of the later of them is still ahead of both.
        environment_.hardware.performBetweenCycles(aggregateDeviceID_, [&] {
            const auto a = rising.lastRenderedCycle();
            const auto b = falling.lastRenderedCycle();
            if (!a || !b) return;
            const double start = std::max(a->end, b->end) + static_cast<double>(std::max(a->frames, b->frames));
            const auto frames = static_cast<std::int64_t>(std::lround(crossfadeSeconds * rising.sampleRate()));
            rising.setCrossfade(start, frames, true);
            falling.setCrossfade(start, frames, false);
            end = start + static_cast<double>(frames);
        });
    }
    if (!end) return false;
    // Past its end the one being left is silent for good; waiting out the bound costs only time.
    waitFor([&] {
        const auto cycle = falling.lastRenderedCycle();
        return cycle && cycle->end >= *end;
    });
    return true;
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

ProcessTapRunningBridge ProcessTapAudioBridge::running() const {
    std::vector<ProcessTapRunningBridge::Part> parts{{mixer_, liveness_}};
    for (const auto& routed : routedBridges_) parts.push_back({routed->mixer_, routed->liveness_});
    return ProcessTapRunningBridge(environment_.hardware, environment_.clock, outputDeviceID_, configurations_,
                                   std::move(parts));
}

double ProcessTapAudioBridge::remainingStartupFadeSeconds() const {
    return mixer_->withState([](MixerState& s) {
        return s.master.isStartupFade && s.sampleRate > 0 ? static_cast<double>(s.master.remainingFrames) / s.sampleRate
                                                          : 0.0;
    });
}

}  // namespace tessaly
