// Operations the refresh, the start of the engine, the master volume and the application list call
// that belong to the routed outputs and the key and output-arrival services.
// Until those exist they do nothing (or give the neutral answer).

#include "controller/AudioDeviceController.h"

namespace tessaly {

void AudioDeviceController::refreshIndependentOutputVolumes() {}
void AudioDeviceController::migrateDefaultOutputSelection() {}
bool AudioDeviceController::restoreDisconnectedOutputIntent() { return false; }
bool AudioDeviceController::applyAutomaticDeviceSwitchIfNeeded() { return false; }
bool AudioDeviceController::handleDisconnectedOutput() { return false; }
void AudioDeviceController::protectIndependentOutput(const AudioOutputDeviceInfo&) {}
void AudioDeviceController::clearActiveSettingsDevice() { activeSettingsDeviceUID_.reset(); }

}  // namespace tessaly
