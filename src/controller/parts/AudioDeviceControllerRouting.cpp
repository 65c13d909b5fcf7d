// Per-application output routing and the hand-over of every application setting to the engine:
// gains in place on the running bridge, or a new bridge when the running one cannot take the change.

#include "controller/AudioDeviceController.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/ApplicationTapRebuildPolicy.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/routing/ApplicationOutputRoutePolicy.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>

namespace tessaly {

// ---- Routes

std::map<std::string, std::string> AudioDeviceController::applicationOutputRoutes() const {
    // A route chosen in the panel wins; the desktop's stands for an application the user routed
    // nowhere here, and is never stored: the session manager keeps it.
    // An empty route is the default output chosen here over the desktop's choice.
    std::map<std::string, std::string> routes;
    for (const auto& [bundleID, uid] : desktopOutputDeviceUIDs_) {
        if (!applicationOutputDeviceUIDs_.contains(bundleID)) routes.emplace(bundleID, uid);
    }
    for (const auto& [bundleID, uid] : applicationOutputDeviceUIDs_) {
        if (!uid.empty()) routes.insert_or_assign(bundleID, uid);
    }
    return routes;
}

std::optional<std::uint32_t> AudioDeviceController::applicationOutputID(const std::string& bundleID) const {
    if (!applicationOutputEnabled_) return std::nullopt;
    if (const auto route = applicationOutputDeviceUIDs_.find(bundleID); route != applicationOutputDeviceUIDs_.end()) {
        return ApplicationOutputRoutePolicy::resolve(route->second, outputState_.applicationOutputDevices(), outputState_.deviceID());
    }
    // The desktop's choice may also be a virtual output (the user's own routing there, such as an
    // effects sink), which the panel offers no application.
    const auto route = desktopOutputDeviceUIDs_.find(bundleID);
    if (route == desktopOutputDeviceUIDs_.end()) return std::nullopt;
    const AudioOutputDeviceInfo* output = outputState_.listedOutput(route->second);
    if (!output || output->id == outputState_.deviceID()) return std::nullopt;
    return output->id;
}

ToneParameters AudioDeviceController::applicationTone(const std::string& bundleID) const {
    // A routed application takes its tone from its output's own equaliser (the global one while
    // the audio-settings memory is off).
    if (const std::optional<std::uint32_t> output = applicationOutputID(bundleID)) {
        if (const AudioOutputDeviceInfo* device = outputState_.listedOutput(*output); device && !device->isSoftwareOutput) {
            // Creating a missing store is a lazy cache fill; the published state does not change.
            return const_cast<EqualizerStores&>(equalizers_).independentEqualizer(*device).effectiveTone(bundleID);
        }
    }
    return equalizers_.toneEqualizer().effectiveTone(bundleID);
}

float AudioDeviceController::applicationOutputVolume(const std::string& bundleID) const {
    const std::optional<std::uint32_t> output = applicationOutputID(bundleID);
    if (!output) return 1;
    const AudioOutputDeviceInfo* device = outputState_.listedOutput(*output);
    if (!device || device->isSoftwareOutput) return 1;
    if (independentOutputs_.isMuted(device->uid)) return 0;
    // The device's own volume does the attenuation.
    if (device->supportsNativeVolume) return 1;
    return std::clamp(independentOutputs_.outputVolume(*device), 0.0f, independentOutputs_.volumeSliderMaximum(*device));
}

std::optional<std::string> AudioDeviceController::applicationVolumeOwner(const std::string& bundleID) const {
    if (const std::optional<std::uint32_t> output = applicationOutputID(bundleID)) {
        const std::vector<AudioOutputDeviceInfo> devices = outputState_.applicationOutputDevices();
        const auto routed = std::find_if(devices.begin(), devices.end(),
                                         [&](const AudioOutputDeviceInfo& device) { return device.id == *output; });
        if (routed != devices.end()) return routed->uid;
    }
    return outputState_.currentOutputUID();
}

void AudioDeviceController::restoreRoutedApplicationVolumes(float unrememberedVolume) {
    const bool memoryEnabled = deviceMemory_.deviceMemoryMasterEnabled();
    const DeviceAudioProfiles profiles =
        memoryEnabled ? deviceMemory_.loadDeviceProfiles(keys::deviceAudioProfiles) : DeviceAudioProfiles{};
    std::vector<AudioApplication> rows = applications_.audioApplications();
    std::map<std::string, std::string>& volumeOwners = applicationVolumeOwners_;
    bool changed = false;
    for (AudioApplication& row : rows) {
        const std::optional<std::string> owner = applicationVolumeOwner(row.bundleID());
        if (!owner) {
            volumeOwners.erase(row.bundleID());
            continue;
        }
        const auto previous = volumeOwners.find(row.bundleID());
        if (previous == volumeOwners.end() || previous->second != *owner) {
            if (memoryEnabled) {
                // The volume remembered on the new output, kept within 0...1.
                const float remembered = StoredApplicationSettings::profileVolume(
                                             StoredApplicationSettings::deviceProfile(profiles, *owner), row.bundleID())
                                             .value_or(unrememberedVolume);
                const bool muted = row.isMuted();
                changed = row.adjustVolume(remembered) || changed;
                row.setMuted(muted);
            }
        }
        volumeOwners[row.bundleID()] = *owner;
    }
    if (changed) applications_.publishApplications(std::move(rows));
}

void AudioDeviceController::setApplicationOutputEnabled(bool enabled) {
    if (enabled == applicationOutputEnabled_) return;
    saveApplicationSettings();
    publish(applicationOutputEnabled_, enabled, &AudioDeviceController::applicationOutputEnabledChanged);
    write(settings_, keys::applicationOutputEnabled, enabled);
    independentOutputs_.cancelVolumeRamps();
    // Every routed application changes output at once here: one the new output remembers nothing
    // for starts at the volume of a newly seen application, not at full volume.
    restoreRoutedApplicationVolumes(applications_.defaultApplicationVolume());
    updateOutputProcessing();
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::setApplicationOutputDevice(const std::string& bundleID, const std::optional<std::string>& uid) {
    if (!outputState_.isControlEnabled() || !applicationOutputEnabled_) return;
    if (ApplicationTapRebuildPolicy::isSimulatorBundleID(bundleID)) return;
    if (uid) {
        const std::vector<AudioOutputDeviceInfo> devices = outputState_.applicationOutputDevices();
        if (std::none_of(devices.begin(), devices.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == *uid; })) {
            return;
        }
    }
    saveApplicationSettings();
    std::map<std::string, std::string> routes = applicationOutputDeviceUIDs_;
    if (uid) routes[bundleID] = *uid;
    // Sent to the default output here while the desktop sends it elsewhere: kept as a route of
    // its own (empty), which wins over the desktop's.
    else if (desktopOutputDeviceUIDs_.contains(bundleID)) routes[bundleID] = std::string();
    else routes.erase(bundleID);
    publish(applicationOutputDeviceUIDs_, std::move(routes), &AudioDeviceController::applicationOutputDeviceUIDsChanged);
    write(settings_, keys::applicationOutputDeviceUIDs, applicationOutputDeviceUIDs_);
    restoreRoutedApplicationVolumes(1.0f);
    updateOutputProcessing();
    updateBridgeForApplicationSettings();
}

void AudioDeviceController::closeIndependentOutput(const std::string& uid) {
    if (!outputState_.isControlEnabled()) return;
    const std::vector<AudioOutputDeviceInfo> independent = outputState_.independentOutputDevices();
    if (std::none_of(independent.begin(), independent.end(), [&](const AudioOutputDeviceInfo& device) { return device.uid == uid; })) {
        return;
    }
    saveApplicationSettings();
    publish(applicationOutputDeviceUIDs_, ApplicationOutputRoutePolicy::removingDestination(uid, applicationOutputDeviceUIDs_),
            &AudioDeviceController::applicationOutputDeviceUIDsChanged);
    write(settings_, keys::applicationOutputDeviceUIDs, applicationOutputDeviceUIDs_);
    restoreRoutedApplicationVolumes(1.0f);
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
    publish(isDirectOutput_, false, &AudioDeviceController::isDirectOutputChanged);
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
            publish(isDirectOutput_, false, &AudioDeviceController::isDirectOutputChanged);
            return;
        }
        capturePlan_.logRebuild("application-settings");
    }
    startProcessTapBridge(outputState_.deviceID(), masterVolume_.volume(), false, false);
    publish(isDirectOutput_, false, &AudioDeviceController::isDirectOutputChanged);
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
    saveCurrentDeviceProfile();
}

// ---- Device memory lookups

}  // namespace tessaly
