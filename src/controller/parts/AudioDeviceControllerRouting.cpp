// What follows a change of per-application routes, and the hand-over of every application setting
// to the engine: gains in place on the running bridge, or a new bridge when the running one cannot
// take the change.

#include "controller/AudioDeviceController.h"

#include <algorithm>

namespace tessaly {

// ---- Routes

void AudioDeviceController::followRoutes(ApplicationRoutes::Reroute reroute) {
    // Every routed application changes output at once when routing is switched: one the new output
    // remembers nothing for starts at the volume of a newly seen application, not at full volume.
    if (reroute == ApplicationRoutes::Reroute::routingSwitched) {
        independentOutputs_.cancelVolumeRamps();
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), applications_.defaultApplicationVolume());
    } else {
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), 1.0f);
    }
    updateOutputProcessing();
    updateBridgeForApplicationSettings();
}

// ---- What the engine gets

void AudioDeviceController::updateBridgeForApplicationGain(const std::string& bundleID) {
    const AudioApplication* row = applications_.find(bundleID);
    const bool bridgeTakesTheGainAlone = row && !restartPlaybackHeld() && !processTapBackend_.hasPendingOperation() &&
                                         !outputLoss_.holdsSilenceTap() &&
                                         activeProcessingBackend() && handsWorkToRunningBridge() &&
                                         !capturePlan_.needsRebuild(true);
    if (!bridgeTakesTheGainAlone) {
        updateBridgeForApplicationSettings();
        return;
    }
    processTapBackend_.applyApplicationGains({capturePlan_.gain(*row)}, outputState_.deviceID());
    isDirectOutput_ = false;
}

void AudioDeviceController::updateBridgeForApplicationSettings() {
    if (restartPlaybackHeld() || processTapBackend_.hasPendingOperation()) return;
    // The vanished current output is being held silent.
    if (outputLoss_.holdsSilence()) return;
    for (const AudioOutputDeviceInfo& output : outputState_.independentOutputDevices()) independentOutputs_.protect(output);
    if (activeProcessingBackend() && handsWorkToRunningBridge()) {
        processTapBackend_.applyApplicationGains(capturePlan_.gains(), outputState_.deviceID());
    }
    if (!outputState_.supportsNativeVolume() && !outputState_.supportsSoftwareVolume()) return;
    if (processTapBackend_.hasBridge()) {
        if (!capturePlan_.needsRebuild(true)) {
            isDirectOutput_ = false;
            return;
        }
        capturePlan_.logRebuild("application-settings");
    }
    startProcessTapBridge(outputState_.deviceID(), masterVolume_.volume(), false, false);
    isDirectOutput_ = false;
}

// The current output's processing from the sound options, with each routed output's own sound
// settings while the audio-settings memory is on.
OutputProcessingConfiguration AudioDeviceController::outputProcessingConfiguration() const {
    OutputProcessingConfiguration configuration;
    configuration.nightModeEnabled = soundOptions_.nightModeEnabled();
    configuration.channelBalance = soundOptions_.channelBalance();
    configuration.monoOutputEnabled = soundOptions_.monoOutputEnabled();
    configuration.swapChannelsEnabled = soundOptions_.swapChannelsEnabled();
    configuration.transitionProtectionEnabled = soundOptions_.suddenChangeProtectionEnabled();
    configuration.tone = equalizers_.toneEqualizer().globalTone();
    if (soundOptions_.volumeBoostEnabled()) configuration.volumeBoost = soundOptions_.volumeBoostGain();
    configuration.routedConfigurations = independentOutputs_.routedProcessingConfigurations();
    return configuration;
}

void AudioDeviceController::updateOutputProcessing() {
    if (!restartPlaybackHeld() && !processTapBackend_.hasPendingOperation()) {
        const OutputProcessingConfiguration configuration = outputProcessingConfiguration();
        if (activeProcessingBackend() && handsWorkToRunningBridge()) {
            processTapBackend_.applyApplicationGains(capturePlan_.gains(), outputState_.deviceID());
            processTapBackend_.applyOutputProcessing(configuration);
        } else if (!processTapBackend_.hasBridge()) {
            const std::vector<AudioBackendApplicationGain> gains = capturePlan_.gains();
            const bool needsProcessing =
                configuration.requiresProcessing() ||
                std::any_of(gains.begin(), gains.end(),
                            [](const AudioBackendApplicationGain& gain) { return gain.tone != ToneParameters::flat(); });
            if (needsProcessing && (outputState_.supportsNativeVolume() || outputState_.supportsSoftwareVolume())) {
                startProcessTapBridge(outputState_.deviceID(), masterVolume_.volume(), false, false);
            }
        }
    }
    liveDeviceSettings_.saveCurrentDeviceProfile();
}

// ---- Device memory lookups

}  // namespace tessaly
