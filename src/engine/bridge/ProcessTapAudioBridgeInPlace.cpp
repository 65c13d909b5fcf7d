// Applications joining and leaving a running bridge: its aggregate takes taps in and lets them go.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include "foundation/Identity.h"
#include "foundation/text/Uuid.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

bool sameCapture(const ApplicationTapConfiguration& a, const ApplicationTapConfiguration& b) {
    return a.bundleID == b.bundleID && a.processObjectIDs == b.processObjectIDs;
}

// How long a bridge plays before applications may join or leave it in place.
constexpr std::uint64_t settledAfterNanoseconds = 1'000'000'000;

bool captures(const std::vector<ApplicationTapConfiguration>& list, const ApplicationTapConfiguration& tap) {
    return std::any_of(list.begin(), list.end(), [&](const ApplicationTapConfiguration& t) { return sameCapture(t, tap); });
}

}  // namespace

bool ProcessTapAudioBridge::canChangeApplicationsInPlace(const ProcessTapBridgeConfiguration& next) const {
    if (!environment_.changesApplicationsInPlace || !includesOtherAudio_ || !next.includesOtherAudio || !isRunning() || aggregateDeviceID_ == 0 || tapIDs_.empty() ||
        !routedBridges_.empty() || restarting_ || quitStandby_ || next.restartPlayback || next.quitStandby ||
        deferredMuteCount_ != 0 || next.outputDeviceID != outputDeviceID_ ||
        next.captureDeviceID.value_or(next.outputDeviceID) != captureDeviceID_) {
        return false;
    }
    if (!ApplicationOutputRoutePolicy::partition(next.applications, next.outputDeviceID).routed.empty()) return false;
    // Only a change of the applications: the same ones again is a rebuild (a recovery, say),
    // which takes a new bridge, and so does a bridge that does not play as it should.
    const bool joins = std::any_of(next.applications.begin(), next.applications.end(),
                                   [&](const ApplicationTapConfiguration& tap) { return !captures(tapOrder_, tap); });
    const bool leaves = std::any_of(tapOrder_.begin(), tapOrder_.end(),
                                    [&](const ApplicationTapConfiguration& tap) { return !captures(next.applications, tap); });
    if ((!joins && !leaves) || healthStatus() != HealthStatus::healthy) return false;
    // Only a bridge seen rendering that has played a while: in a bridge's first moments the server
    // is still linking its taps' inputs and moving the streams they mute to the holding node, and
    // a player taken in place then could stay silent for good (the app's first capture, a few ms
    // after its first bridge started); a new bridge is built instead, as before.
    const ProcessTapCallbackHealth health = mixer_->callbackHealth();
    const std::uint64_t now = uptimeNow();
    if (!health.hasFreshTimedCallback(now) || now < health.startedAt || now - health.startedAt < settledAfterNanoseconds) {
        return false;
    }
    // A new bridge starts its master at the level asked for; this one keeps its own.
    const float asked = clampedVolume(next.mixer.initialVolume);
    const float master = mixer_->withState([](MixerState& state) { return state.master.target; });
    if (std::fabs(master - asked * asked) > 1e-6f) return false;
    if (!mixer_->canTakeApplications(next.applications)) return false;
    const AudioResult<bool> settable =
        environment_.hardware.isPropertySettable(aggregateDeviceID_, {selector::aggregateTapList});
    return settable.ok() && settable.value;
}

void ProcessTapAudioBridge::setAggregateTaps(const std::vector<AudioObjectID>& taps,
                                             const std::vector<ApplicationTapConfiguration>& applications) {
    // The mixer's new layout waits beside the current one and is taken by the first cycle that
    // delivers the new inputs.
    mixer_->beginApplicationChange(applications);
    const AudioObjectID device = aggregateDeviceID_;
    const AudioStatus status = environment_.diagnostics.call(
        Action::observe, Kind::aggregate, "bridge-tap-list", [device] { return device; },
        [&] { return environment_.hardware.setPropertyData(device, {selector::aggregateTapList}, AudioObjectList(taps)); });
    if (status != status::ok) {
        mixer_->abandonApplicationChange();
        throw BridgeError::coreAudio(bridgeOperation::channelFailure, status);
    }
    mixer_->commitApplicationChange();
    tapOrder_ = applications;
}

std::vector<AudioObjectID> ProcessTapAudioBridge::followChangedProcesses(const std::vector<ApplicationTapConfiguration>& wanted) {
    std::vector<AudioObjectID> replaced;
    if (!environment_.tapsNameBundles) return replaced;
    const std::size_t first = tapIDs_.size() - tapOrder_.size();  // after the other-applications tap
    for (std::size_t i = 0; i < tapOrder_.size(); ++i) {
        ApplicationTapConfiguration& held = tapOrder_[i];
        if (captures(wanted, held)) continue;
        const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const ApplicationTapConfiguration& tap) {
            return tap.bundleID == held.bundleID && !captures(tapOrder_, tap);
        });
        if (same == wanted.end()) continue;
        TapDescription description = tapDescriptions_[first + i];
        description.processes = same->processObjectIDs;
        const AudioObjectID tap = tapIDs_[first + i];
        const AudioStatus written = environment_.diagnostics.call(
            Action::observe, Kind::tap, "bridge-application-processes", [tap] { return tap; },
            [&] { return environment_.hardware.setPropertyData(tap, {selector::tapDescription}, description); });
        if (written != status::ok) throw BridgeError::coreAudio(bridgeOperation::channelFailure, written);
        tapDescriptions_[first + i] = std::move(description);
        for (AudioObjectID process : held.processObjectIDs) {
            if (std::find(same->processObjectIDs.begin(), same->processObjectIDs.end(), process) == same->processObjectIDs.end()) {
                replaced.push_back(process);
            }
        }
        held.processObjectIDs = same->processObjectIDs;
    }
    return replaced;
}

void ProcessTapAudioBridge::changeApplicationsInPlace(const ProcessTapBridgeConfiguration& next) {
    const std::vector<ApplicationTapConfiguration>& wanted = next.applications;
    // An application whose processes changed keeps its tap, which names it and so holds its new
    // process already: the tap takes the new list, with no new input for the same streams.
    const std::vector<AudioObjectID> replaced = followChangedProcesses(wanted);
    std::vector<ApplicationTapConfiguration> joining;
    for (const ApplicationTapConfiguration& tap : wanted) {
        if (!captures(tapOrder_, tap) && !captures(joining, tap)) joining.push_back(tap);
    }

    // Joining: a muted tap each, appended to the aggregate's inputs. Until the other-applications
    // tap lets them go below, their sound arrives both ways for a moment rather than not at all.
    if (!joining.empty()) {
        const std::string captureUID = deviceUID(captureDeviceID_);
        std::vector<AudioObjectID> made;
        std::vector<TapDescription> descriptions;
        try {
            for (const ApplicationTapConfiguration& tap : joining) {
                TapDescription description = applicationTapDescription(tap, captureUID);
                AudioObjectID created = 0;
                const AudioStatus status = environment_.diagnostics.call(
                    Action::acquire, Kind::tap, "bridge", [&] { return created; },
                    [&] {
                        AudioResult<AudioObjectID> result = environment_.hardware.createProcessTap(description);
                        created = result.ok() ? result.value : 0;
                        return result.status;
                    });
                if (status != status::ok) throw BridgeError::processTapCreation(status);
                made.push_back(created);
                descriptions.push_back(std::move(description));
            }
            std::vector<AudioObjectID> taps = tapIDs_;
            taps.insert(taps.end(), made.begin(), made.end());
            std::vector<ApplicationTapConfiguration> order = tapOrder_;
            order.insert(order.end(), joining.begin(), joining.end());
            setAggregateTaps(taps, order);
        } catch (...) {
            for (AudioObjectID tap : made) {
                environment_.diagnostics.call(Action::release, Kind::tap, "bridge", [tap] { return tap; },
                                              [&] { return environment_.hardware.destroyProcessTap(tap); });
            }
            throw;
        }
        tapIDs_.insert(tapIDs_.end(), made.begin(), made.end());
        for (TapDescription& description : descriptions) tapDescriptions_.push_back(std::move(description));
    }

    // The other-applications tap leaves out exactly the applications captured now: those that
    // joined go from it, those that leave come back to it before their own tap goes. What else it
    // left out (this program, the bypassed processes, a quit service) it still does.
    TapDescription global = tapDescriptions_.front();
    std::vector<AudioObjectID> before = global.processes;
    std::sort(before.begin(), before.end());
    // An application's process it no longer lists (a program that quit and started again) leaves
    // with it: naming a process that is gone would refuse the whole list.
    std::vector<AudioObjectID> wasCaptured = replaced;
    for (const ApplicationTapConfiguration& tap : tapOrder_) {
        if (!captures(wanted, tap)) wasCaptured.insert(wasCaptured.end(), tap.processObjectIDs.begin(), tap.processObjectIDs.end());
    }
    std::vector<AudioObjectID> excluded{currentProcessObjectID()};
    for (AudioObjectID process : before) {
        const bool leaving = std::find(wasCaptured.begin(), wasCaptured.end(), process) != wasCaptured.end();
        const bool wasBypassed =
            std::find(bypassedProcessObjectIDs_.begin(), bypassedProcessObjectIDs_.end(), process) != bypassedProcessObjectIDs_.end();
        if (!leaving && !wasBypassed) excluded.push_back(process);
    }
    for (const ApplicationTapConfiguration& tap : wanted) {
        excluded.insert(excluded.end(), tap.processObjectIDs.begin(), tap.processObjectIDs.end());
    }
    excluded.insert(excluded.end(), next.bypassedProcessObjectIDs.begin(), next.bypassedProcessObjectIDs.end());
    std::sort(excluded.begin(), excluded.end());
    excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
    if (before != excluded) {
        // A process bypassed from now on goes back to its own output.
        const bool givesBack = std::ranges::any_of(next.bypassedProcessObjectIDs, [&](AudioObjectID process) {
            return !std::ranges::binary_search(before, process);
        });
        if (givesBack) catchUpBeforeGivingBack(false);
        global.processes = excluded;
        const AudioObjectID globalTap = tapIDs_.front();
        const AudioStatus written = environment_.diagnostics.call(
            Action::observe, Kind::tap, "bridge-other-applications", [globalTap] { return globalTap; },
            [&] { return environment_.hardware.setPropertyData(globalTap, {selector::tapDescription}, global); });
        if (written != status::ok) throw BridgeError::coreAudio(bridgeOperation::channelFailure, written);
        tapDescriptions_.front() = std::move(global);
    }
    bypassedProcessObjectIDs_ = next.bypassedProcessObjectIDs;

    // Leaving: their inputs go from the aggregate, then their taps.
    std::vector<AudioObjectID> taps{tapIDs_.front()};
    std::vector<TapDescription> descriptions{tapDescriptions_.front()};
    std::vector<ApplicationTapConfiguration> order;
    std::vector<AudioObjectID> leaving;
    const std::size_t first = tapIDs_.size() - tapOrder_.size();  // after the other-applications tap
    for (std::size_t i = 0; i < tapOrder_.size(); ++i) {
        if (captures(wanted, tapOrder_[i])) {
            taps.push_back(tapIDs_[first + i]);
            descriptions.push_back(tapDescriptions_[first + i]);
            order.push_back(tapOrder_[i]);
        } else {
            leaving.push_back(tapIDs_[first + i]);
        }
    }
    if (!leaving.empty()) {
        setAggregateTaps(taps, order);
        tapIDs_ = std::move(taps);
        tapDescriptions_ = std::move(descriptions);
        for (AudioObjectID tap : leaving) {
            environment_.diagnostics.call(Action::release, Kind::tap, "bridge", [tap] { return tap; },
                                          [&] { return environment_.hardware.destroyProcessTap(tap); });
        }
    }
    configurations_ = wanted;
}

}  // namespace tessaly
