// Operations the refresh, the start of the engine, the master volume and the application list call
// that belong to the device memory.
// Until those exist they do nothing (or give the neutral answer).

#include "controller/AudioDeviceController.h"

namespace tessaly {

void AudioDeviceController::activateAudioSettingsMemory() {}
void AudioDeviceController::saveAudioSettingsMemory() {}
void AudioDeviceController::rememberDeviceMemoryNames() {}
void AudioDeviceController::saveCurrentDeviceVolume(float) {}
void AudioDeviceController::loadCurrentDeviceProfile() {}
void AudioDeviceController::saveCurrentDeviceProfile(const std::map<std::string, float>&) {}
void AudioDeviceController::clearActiveSettingsDevice() { activeSettingsDeviceUID_.reset(); }

}  // namespace tessaly
