// What follows a change of per-application routes.

#include "controller/AudioDeviceController.h"

namespace tessaly {

void AudioDeviceController::followRoutes(ApplicationRoutes::Reroute reroute) {
    // Every routed application changes output at once when routing is switched: one the new output
    // remembers nothing for starts at the volume of a newly seen application, not at full volume.
    if (reroute == ApplicationRoutes::Reroute::routingSwitched) {
        independentOutputs_.cancelVolumeRamps();
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), applications_.defaultApplicationVolume());
    } else {
        applications_.followVolumeOwners(routes_.applicationVolumeOwners(), 1.0f);
    }
    bridge_.updateOutputProcessing();
    bridge_.updateForApplicationSettings();
}

}  // namespace tessaly
