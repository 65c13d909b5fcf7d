// What the Bluetooth controller sets on the audio controller.

#include "controller/AudioDeviceController.h"

namespace tessaly {

void AudioDeviceController::setErrorMessage(std::optional<std::string> message) {
    publish(errorMessage_, std::move(message), &AudioDeviceController::errorMessageChanged);
}

}  // namespace tessaly
