#pragma once

#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class AudioHardware;

// The output devices of the audio hardware as the controller lists them, and the readers of
// their properties. Every read is synchronous; a failed read gives 0, nothing or an empty list.
// Called on the main thread (the audio layer itself is safe from any thread).
namespace OutputDeviceCatalogue {

// The usable outputs, fresh from the hardware, ordered by name as a file browser orders them
// (case-insensitive, digit runs by value), then by UID. Input-only devices, devices whose UID or
// name cannot be read, and the program's own private, virtual and aggregate devices are left out.
std::vector<AudioOutputDeviceInfo> availableOutputDevices(AudioHardware& hardware);

// The sum of the output stream configuration's channels; 0 on any failure.
int outputChannelCount(AudioHardware& hardware, AudioObjectID device);
// A string property of the device ('uid ', 'lnam', 'lmak'); nothing when unreadable.
std::optional<std::string> stringProperty(AudioHardware& hardware, AudioObjectID device, AudioSelector selector);
inline std::optional<std::string> deviceUID(AudioHardware& hardware, AudioObjectID device) {
    return stringProperty(hardware, device, selector::deviceUID);
}

struct TransportDescription {
    std::string name;  // localised where the label is a word
    std::string icon;  // symbol name
};
TransportDescription transportDescription(std::uint32_t transport);

// The volume controls master volume writes: the main element alone when it is writable,
// otherwise whichever of channels 1 and 2 are (possibly none).
std::vector<PropertyAddress> writableVolumeAddresses(AudioHardware& hardware, AudioObjectID device);
// The first writable mute control of elements 0, 1, 2; nothing when none is.
std::optional<PropertyAddress> writableMuteAddress(AudioHardware& hardware, AudioObjectID device);

// The system's default output ('dOut'); nothing when the read fails or names no device.
std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hardware);

// The default output with its UID and name, read together once: what one device refresh pass
// goes by. The UID and name are nothing when there is no output or their read fails.
struct DefaultOutputReading {
    std::optional<AudioObjectID> id;
    std::optional<std::string> uid;
    std::optional<std::string> name;

    static DefaultOutputReading read(AudioHardware& hardware);
    // As the route log shows a device (an empty UID or name as absent).
    std::optional<OutputRouteDiagnostics::Device> routeDevice() const;
};

// Whether disconnecting the Bluetooth device `address` should keep the controller from taking
// the preferred output back automatically: only when both carry a Bluetooth address and the two
// addresses are the same (two outputs without an address are not the same device).
bool suppressesAutomaticReconnect(std::string_view preferredOutputUID, std::string_view address);

}  // namespace OutputDeviceCatalogue
}  // namespace tessaly
