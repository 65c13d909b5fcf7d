/*
 * Finds the volume controls through which an output can be silenced, and the device that carries a
 * given UID. Both are plain queries that keep no state and change nothing on the device; failures
 * surface as exceptions, with a code that tells which step failed.
 */
#include "handoff/core/RestartMutedOutput.h"

#include "platform/AudioStatusError.h"

namespace tessaly {

RestartMuteServiceError::RestartMuteServiceError(int code)
    : std::runtime_error(std::string(domain) + " error " + std::to_string(code)), code_(code) {}

std::vector<PropertyAddress> RestartMutedOutput::nativeVolumeAddresses(AudioHardware& hardware, AudioObjectID device) {
    const PropertyAddress layout{selector::streamConfiguration, scope::output, element::main};
    // The size is asked for first so that a device without a stream configuration (2) is told
    // apart from one whose configuration cannot be read (3).
    AudioResult<std::uint32_t> size = hardware.propertyDataSize(device, layout);
    if (!size.ok() || size.value == 0) throw RestartMuteServiceError(2);
    AudioResult<StreamConfiguration> configuration = hardware.property<StreamConfiguration>(device, layout);
    if (!configuration.ok()) throw RestartMuteServiceError(3);
    const std::uint32_t channels = configuration.value.totalChannels();
    if (channels == 0) throw RestartMuteServiceError(4);

    std::vector<PropertyAddress> kept;
    // The bound is inclusive because element 0 comes before the channels: a stereo output is
    // probed at 0, 1 and 2.
    for (std::uint32_t element = 0; element <= channels; ++element) {
        const PropertyAddress volume{selector::volumeScalar, scope::output, element};
        if (!hardware.hasProperty(device, volume)) continue;
        AudioResult<bool> settable = hardware.isPropertySettable(device, volume);
        if (settable.ok() && settable.value) kept.push_back(volume);
    }
    // Elements are probed in ascending order, so a usable main control can only be in front. One
    // that exists but is not settable was skipped above, which leaves the channels.
    if (!kept.empty() && kept.front().element == element::main) return {kept.front()};
    return kept;
}

AudioObjectID RestartMutedOutput::deviceID(AudioHardware& hardware, const std::string& uid) {
    AudioResult<std::uint32_t> device = hardware.property<std::uint32_t>(
        systemObject, {selector::translateUIDToDevice, scope::global, element::main}, PropertyQualifier(uid));
    if (!device.ok()) throw AudioStatusError(device.status);
    // The lookup can succeed and still yield object 0, which stands for no device, so the status
    // alone is not enough.
    if (device.value == 0) throw AudioStatusError(status::ok);
    return device.value;
}

}  // namespace tessaly
