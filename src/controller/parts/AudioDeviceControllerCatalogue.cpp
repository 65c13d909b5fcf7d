// The output catalogue as the controller publishes it.

#include "controller/AudioDeviceController.h"

#include "controller/outputs/OutputDeviceCatalogue.h"

#include <algorithm>

namespace tessaly {

std::vector<AudioOutputDeviceInfo> AudioDeviceController::availableOutputDevices() const {
    return OutputDeviceCatalogue::availableOutputDevices(hardware_);
}

void AudioDeviceController::reloadOutputDevices() {
    std::vector<AudioOutputDeviceInfo> devices = availableOutputDevices();
    if (devices != outputDevices_) publish(outputDevices_, std::move(devices), &AudioDeviceController::outputDevicesChanged);
    needsDeviceListRefresh_ = false;
}

void AudioDeviceController::suppressAutomaticReconnect(const std::string& address) {
    const std::optional<std::string>& preferred = outputPreferences_.preferredOutputDeviceUID();
    if (!preferred) return;
    if (OutputDeviceCatalogue::suppressesAutomaticReconnect(*preferred, address)) suppressedAutomaticOutputUID_ = preferred;
}

const AudioOutputDeviceInfo* AudioDeviceController::listedOutput(std::uint32_t id) const {
    const auto listed = std::find_if(outputDevices_.begin(), outputDevices_.end(),
                                     [&](const AudioOutputDeviceInfo& device) { return device.id == id; });
    return listed != outputDevices_.end() ? &*listed : nullptr;
}

std::optional<std::string> AudioDeviceController::currentOutputUID() const {
    if (const AudioOutputDeviceInfo* listed = listedOutput(deviceID_)) return listed->uid;
    return currentDeviceUID_;
}

std::optional<std::uint32_t> AudioDeviceController::systemDefaultOutput() const {
    return OutputDeviceCatalogue::defaultOutputDevice(hardware_);
}

}  // namespace tessaly
