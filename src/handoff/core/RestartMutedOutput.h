#pragma once

#include "platform/AudioHardware.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

// A failure of the restart mute service: domain "Brivane.RestartMuteService", codes 1 to 5.
class RestartMuteServiceError : public std::runtime_error {
public:
    static constexpr const char* domain = "Brivane.RestartMuteService";
    explicit RestartMuteServiceError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// One output silenced by a restart guardian. These are the device queries that the native-volume
// backup shares with the mute service.
class RestartMutedOutput {
public:
    // The output's native volume controls: the main element's settable output volume alone when
    // it has one, else every settable channel volume in ascending channel order (possibly none).
    // Throws RestartMuteServiceError 2 (no stream configuration), 3 (unreadable) or 4 (no channels).
    static std::vector<PropertyAddress> nativeVolumeAddresses(AudioHardware& hardware, AudioObjectID device);
    // The device of a UID. Throws AudioStatusError with the call's status, or 0 when no device has it.
    static AudioObjectID deviceID(AudioHardware& hardware, const std::string& uid);
};

}  // namespace tessaly
