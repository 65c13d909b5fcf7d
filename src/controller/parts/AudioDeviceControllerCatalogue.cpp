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
    // An unchanged list is not set again, which spares the output state a needless update.
    if (devices != outputState_.outputDevices()) outputState_.setOutputDevices(std::move(devices));
    // Cleared even when the list was equal, since the request was for a fresh reading, not for a
    // change.
    needsDeviceListRefresh_ = false;
}

}  // namespace tessaly
