// Operations the refresh, the start of the engine and the master volume call that belong to the
// application list, routing, device memory and the key and output-arrival services. Until those
// exist they do nothing (or give the neutral answer), except for the interim capture below.

#include "controller/AudioDeviceController.h"

#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"
#include "model/discovery/AudioApplicationDiscovery.h"

namespace tessaly {

// Interim: only what the engine needs of a discovery pass, whether anything plays on the current
// output (so that a bridge that stops calling back is noticed). The application list replaces it.
void AudioDeviceController::refreshAudioApplications() {
    if (deviceID_ == 0) return;
    processTapBackend_.notePlaybackActivity(
        AudioApplicationDiscovery::hasRunningOutput(hardware_, services_.engine.processes, deviceID_));
}
void AudioDeviceController::saveApplicationSettings() {}
void AudioDeviceController::refreshIndependentOutputVolumes() {}
void AudioDeviceController::activateAudioSettingsMemory() {}
void AudioDeviceController::saveAudioSettingsMemory() {}
void AudioDeviceController::rememberDeviceMemoryNames() {}
void AudioDeviceController::saveCurrentDeviceVolume(float) {}
void AudioDeviceController::loadCurrentDeviceProfile() {}
void AudioDeviceController::saveCurrentDeviceProfile() {}
void AudioDeviceController::migrateDefaultOutputSelection() {}
bool AudioDeviceController::restoreDisconnectedOutputIntent() { return false; }
bool AudioDeviceController::applyAutomaticDeviceSwitchIfNeeded() { return false; }
bool AudioDeviceController::handleDisconnectedOutput() { return false; }
std::vector<AudioOutputDeviceInfo> AudioDeviceController::independentOutputDevices() const { return {}; }
void AudioDeviceController::protectIndependentOutput(const AudioOutputDeviceInfo&) {}
void AudioDeviceController::setApplicationVolume(const std::string&, float) {}
void AudioDeviceController::clearActiveSettingsDevice() {}

// Interim capture: every application the audio layer reports, each with its own tap at full
// volume, as the app captured them before the controller existed.
std::vector<ApplicationTapConfiguration> AudioDeviceController::applicationTapConfigurations() const {
    std::vector<ApplicationTapConfiguration> applications;
    for (const AudioApplicationProcessGroup& group :
         AudioApplicationDiscovery::processGroups(hardware_, services_.processes, services_.workspace, {},
                                                  [](std::int32_t) { return std::nullopt; })) {
        ApplicationTapConfiguration application;
        application.bundleID = group.bundleID;
        application.processObjectIDs = group.processObjectIDs;
        applications.push_back(std::move(application));
    }
    return applications;
}

std::vector<AudioBackendApplicationGain> AudioDeviceController::backendApplicationGains() const {
    std::vector<AudioBackendApplicationGain> gains;
    for (const ApplicationTapConfiguration& application : applicationTapConfigurations()) {
        AudioBackendApplicationGain gain;
        gain.bundleID = application.bundleID;
        gain.processObjectIDs = application.processObjectIDs;
        gain.gain = application.gain;
        gain.tone = application.tone;
        gains.push_back(std::move(gain));
    }
    return gains;
}

// The current output's processing from the sound options; routed outputs join it with routing.
OutputProcessingConfiguration AudioDeviceController::outputProcessingConfiguration() const {
    OutputProcessingConfiguration configuration;
    configuration.nightModeEnabled = nightModeEnabled_;
    configuration.channelBalance = channelBalance_;
    configuration.monoOutputEnabled = monoOutputEnabled_;
    configuration.swapChannelsEnabled = swapChannelsEnabled_;
    configuration.transitionProtectionEnabled = suddenChangeProtectionEnabled_;
    configuration.tone = toneEqualizer_.globalTone();
    if (volumeBoostEnabled_) configuration.volumeBoost = volumeBoostGain_;
    return configuration;
}

void AudioDeviceController::updateOutputProcessing() {
    if (processTapBackend_.hasQuitHandoff()) return;
    processTapBackend_.applyOutputProcessing(outputProcessingConfiguration());
}

bool AudioDeviceController::deviceVolumeMemoryEnabled() const { return read(settings_, keys::deviceMemoryMasterEnabled); }

}  // namespace tessaly
