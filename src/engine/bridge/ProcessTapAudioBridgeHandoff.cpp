// The quit and restart handoff hooks of a bridge.

#include "engine/bridge/ProcessTapAudioBridge.h"

#include <algorithm>
#include <set>

namespace tessaly {

// The handoff is passed on by copy, not moved, because every routed bridge still needs it after
// this mixer has been given it; all of them then share one object.
void ProcessTapAudioBridge::armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff) {
    mixer_->armQuitHandoff(handoff);
    for (const auto& routed : routedBridges_) routed->armQuitHandoff(handoff);
}

void ProcessTapAudioBridge::disarmQuitHandoff() {
    mixer_->disarmQuitHandoff();
    for (const auto& routed : routedBridges_) routed->disarmQuitHandoff();
}

// Takes the maximum over the whole tree of bridges: with 3 ms here and 5 ms and 4 ms in two routed
// bridges the result is 5 ms, enough for the output that runs furthest ahead.
std::uint64_t ProcessTapAudioBridge::quitOutputLead() const {
    std::uint64_t lead = mixer_->status().outputLeadNanoseconds;
    for (const auto& routed : routedBridges_) lead = std::max(lead, routed->quitOutputLead());
    return lead;
}

bool ProcessTapAudioBridge::quitTransitionFinished() const {
    if (!readyForQuitTransition()) return false;
    // A complete fade has only been rendered, perhaps ahead of the output. The blend counts as
    // heard once the host clock reaches unityPresentedAt: one nanosecond earlier the answer is
    // still false.
    const bool finished = mixer_->withState([this](MixerState& s) {
        if (!s.quitHandoff || s.quitHandoff->intent() != QuitAudioHandoff::Intent::none || !s.quitBlend) return false;
        const QuitAudioRenderProgress& blend = *s.quitBlend;
        return blend.fade.isComplete() && blend.unityPresentedAt &&
               *blend.unityPresentedAt <= environment_.hardware.hostClock().currentNanoseconds();
    });
    if (!finished) return false;
    // Asked after withState has returned, so no routed mixer's lock is taken inside this one's.
    // Without routed bridges all_of is true and this bridge's own blend decides.
    return std::all_of(routedBridges_.begin(), routedBridges_.end(),
                       [](const auto& routed) { return routed->quitTransitionFinished(); });
}

bool ProcessTapAudioBridge::quitHandoffRendered() const {
    if (!mixer_->status().quitHandoffRendered) return false;
    return std::all_of(routedBridges_.begin(), routedBridges_.end(),
                       [](const auto& routed) { return routed->quitHandoffRendered(); });
}

void ProcessTapAudioBridge::beginRestartFallbackFade() {
    mixer_->withState([](MixerState& s) {
        s.restartPlayback = false;
        // A blend that already exists carries its own flag, so clearing restartPlayback alone
        // would leave it holding the level. The bridge's restarting_ is const and stays as built.
        if (s.quitBlend) s.quitBlend->holdsLevel = false;
    });
    for (const auto& routed : routedBridges_) routed->beginRestartFallbackFade();
}

bool ProcessTapAudioBridge::outputDisconnected() const {
    AudioHardware& hardware = environment_.hardware;
    const AudioResult<std::uint32_t> alive = hardware.property<std::uint32_t>(outputDeviceID_, {selector::deviceIsAlive});
    // Other read errors are no proof that the device is gone; they fall through to the UID
    // comparison.
    if (alive.status == status::badObject || (alive.ok() && alive.value == 0)) return true;
    if (!preparedOutputUID_) return false;
    const AudioResult<std::string> uid = hardware.property<std::string>(outputDeviceID_, {selector::deviceUID});
    // The same object ID now naming another device counts as gone; an unreadable UID does not.
    return uid.ok() && uid.value != *preparedOutputUID_;
}

ProcessTapAudioBridge::QuitRoutePruning ProcessTapAudioBridge::pruneDisconnectedQuitRoutes() {
    if (!quitStandby_) return {};
    QuitRoutePruning result;
    std::vector<std::unique_ptr<ProcessTapAudioBridge>> kept;
    std::vector<ProcessTapMixer::RoutedMixer> keptMixers;
    for (auto& routed : routedBridges_) {
        if (routed->outputDisconnected()) {
            // Stopped while routedBridges_ still owns it, so the bridge and its mixer outlive the
            // pointer this mixer holds until setRoutedMixers() replaces it.
            routed->stop();
            result.droppedRoutes = true;
            continue;
        }
        // The raw mixer pointer is taken before the move empties `routed`; it stays valid because
        // only the owning pointer moves, not the bridge.
        keptMixers.push_back({routed->outputDeviceID_, routed->mixer_.get()});
        kept.push_back(std::move(routed));
    }
    // The mixer forgets the dropped routes before their bridges go.
    mixer_->setRoutedMixers(std::move(keptMixers));
    // This assignment destroys the dropped bridges, the only ones left in the old vector.
    routedBridges_ = std::move(kept);
    result.ownOutputGone = outputDisconnected();
    return result;
}

void ProcessTapAudioBridge::excludeQuitService(std::uint32_t service, bool excluding,
                                               std::optional<std::uint32_t> retiring) {
    // Where the platform keeps this program's bundle out of the global tap, the service (which
    // runs from the same bundle) is out already.
    if (!includesOtherAudio_ || excludesHostBundle_ || tapIDs_.empty() || tapDescriptions_.empty()) return;
    AudioHardware& hardware = environment_.hardware;
    // With includesOtherAudio_ the global tap is the first one, and its description has the same
    // index.
    const AudioObjectID globalTap = tapIDs_.front();
    TapDescription& global = tapDescriptions_.front();

    const AudioResult<std::uint32_t> size = hardware.propertyDataSize(systemObject, {selector::processObjectList});
    if (!size.ok() || size.value == 0) throw BridgeError::processNotFound();
    const AudioResult<AudioObjectList> list = hardware.property<AudioObjectList>(systemObject, {selector::processObjectList});
    if (!list.ok()) throw BridgeError::coreAudio(bridgeOperation::channelFailure, list.status);
    const std::set<AudioObjectID> live(list.value.begin(), list.value.end());
    if (excluding && !live.contains(service)) throw BridgeError::processNotFound();

    std::vector<AudioObjectID> processes;
    for (AudioObjectID process : global.processes) {
        // The service is skipped even when it is to be excluded, then appended once below, so it
        // is never listed twice. With {11, 12, 13} all live, service 12 and retiring 13, the
        // result is {11, 12} when excluding and {11} otherwise.
        if (process == service || (retiring && process == *retiring) || !live.contains(process)) continue;
        const AudioResult<std::int32_t> pid = hardware.property<std::int32_t>(process, {selector::processPID});
        // A process can vanish after the list was read; that drops it, while another error
        // abandons the change with the recorded list untouched.
        if (pid.status == status::badObject) continue;
        if (!pid.ok()) throw BridgeError::coreAudio(bridgeOperation::channelFailure, pid.status);
        if (pid.value > 0 && environment_.processes.isAlive(pid.value)) processes.push_back(process);
    }
    if (excluding) processes.push_back(service);
    global.processes = std::move(processes);

    const AudioStatus written = hardware.setPropertyData(globalTap, {selector::tapDescription}, global);
    if (written != status::ok) throw BridgeError::coreAudio(bridgeOperation::channelFailure, written);
    // An accepted write is not taken as proof: the tap is read back, and the service must be
    // listed exactly when `excluding` is set.
    const AudioResult<TapDescription> check = hardware.property<TapDescription>(globalTap, {selector::tapDescription});
    if (!check.ok()) throw BridgeError::invalidTapFormat();
    const bool listed = std::find(check.value.processes.begin(), check.value.processes.end(), service) !=
                        check.value.processes.end();
    if (listed != excluding) throw BridgeError::invalidTapFormat();
}

}  // namespace tessaly
