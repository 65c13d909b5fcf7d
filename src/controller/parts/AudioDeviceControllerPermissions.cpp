// Launch at login and its report.

#include "controller/AudioDeviceController.h"

namespace tessaly {

void AudioDeviceController::setLaunchAtLoginEnabled(bool enabled) {
    publishMaintenanceMessage(keys_.setLaunchAtLoginEnabled(enabled));
}

}  // namespace tessaly
