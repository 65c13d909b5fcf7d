/*
 * Plays the Bluetooth stack for a simulated world. The constructor picks the world's Bluetooth
 * devices with a readable address as the paired ones, and connecting or disconnecting one adds or
 * removes its output in the simulated hardware. connecting_ holds the UIDs whose link is up but
 * whose output has not appeared yet; isConnected() counts these as connected. Completions run
 * before the calling method returns.
 */
#include "platform/bluetooth/SimulatedBluetoothAudioTransport.h"

#include "foundation/concurrency/Scheduler.h"
#include "platform/bluetooth/BluetoothAddress.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <algorithm>

namespace tessaly {

SimulatedBluetoothAudioTransport::SimulatedBluetoothAudioTransport(SimulatedAudioHardware& hardware,
                                                                   const WorldDefinition& world, Scheduler& scheduler)
    : hardware_(hardware), scheduler_(scheduler), connectDelay_(fromSeconds(world.bluetoothConnectDelay)) {
    for (const DeviceDefinition& device : world.devices) {
        if (device.transport == transport::bluetooth && bluetoothAddressKey(device.uid)) paired_.push_back(device);
    }
    // Devices with equal names keep the order the world gives them.
    std::stable_sort(paired_.begin(), paired_.end(),
                     [](const DeviceDefinition& a, const DeviceDefinition& b) { return a.name < b.name; });
}

// Comparing keys ignores letter case and the choice of ':' or '-'. An address without a key
// matches nothing. The pointer refers to an element of paired_ and is valid only while that list
// is unchanged.
const DeviceDefinition* SimulatedBluetoothAudioTransport::pairedDevice(const std::string& address) const {
    const auto key = bluetoothAddressKey(address);
    const auto found = std::find_if(paired_.begin(), paired_.end(), [&](const DeviceDefinition& device) {
        return key && bluetoothAddressKey(device.uid) == key;
    });
    return found != paired_.end() ? &*found : nullptr;
}

bool SimulatedBluetoothAudioTransport::isConnected(const DeviceDefinition& device) const {
    return hardware_.deviceID(device.uid) != 0 || connecting_.contains(device.uid);
}

void SimulatedBluetoothAudioTransport::pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) {
    std::vector<BluetoothAudioDevice> devices;
    for (const DeviceDefinition& device : paired_) {
        // The address as a stack would spell it: the UID's first 17 characters with colons.
        std::string address = device.uid.substr(0, 17);
        std::replace(address.begin(), address.end(), '-', ':');
        devices.push_back(BluetoothAudioDevice{address, device.name, isConnected(device)});
    }
    done(std::move(devices));
}

void SimulatedBluetoothAudioTransport::setConnected(bool connected, const std::string& address,
                                                    std::function<void(std::int32_t)> done) {
    const DeviceDefinition* device = pairedDevice(address);
    if (device == nullptr) return done(kIOReturnNotFound);
    // Repeating a request is a success without effect, so a second connect during the delay starts
    // no second timer.
    if (isConnected(*device) == connected) return done(kIOReturnSuccess);
    if (!connected) {
        // Erasing the UID also cancels a pending connect: its timer finds nothing to erase and
        // adds no output. If the output never appeared, there is nothing to remove from the
        // hardware.
        connecting_.erase(device->uid);
        if (hardware_.deviceID(device->uid) == 0) return done(kIOReturnSuccess);
        return done(hardware_.removeOutputDevice(hardware_.deviceID(device->uid)) == status::ok ? kIOReturnSuccess
                                                                                               : kIOReturnError);
    }
    // The link is up at once; the audio output follows after the world's delay.
    connecting_.insert(device->uid);
    // The definition is captured by copy, so the delayed step does not depend on the pointer into
    // paired_.
    scheduler_.after(connectDelay_, lifetime_.guard([this, definition = *device] {
        if (!connecting_.erase(definition.uid)) return;  // disconnected meanwhile
        // The output may have been added some other way during the delay, and must not be added
        // twice.
        if (hardware_.deviceID(definition.uid) == 0) hardware_.addOutputDevice(definition);
    }));
    // Success means the link is up; the hardware may not list the output until the delay has
    // passed.
    done(kIOReturnSuccess);
}

void SimulatedBluetoothAudioTransport::requestAccess(std::function<void()> changed) { changed(); }

}  // namespace tessaly
