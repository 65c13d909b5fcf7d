// What the user is told about the sound system.

#include "controller/AudioDeviceController.h"

namespace tessaly {

std::optional<SoundSystemNotice> AudioDeviceController::soundSystemNotice() const {
    if (!services_.soundSystem) return std::nullopt;
    return tessaly::soundSystemNotice(*services_.soundSystem,
                                      services_.soundServerVersion ? services_.soundServerVersion() : std::string());
}

}  // namespace tessaly
