#pragma once

#include "foundation/Lifetime.h"
#include "foundation/concurrency/Clock.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "platform/audio/WorldFile.h"

#include <set>
#include <string>

namespace tessaly {

class Scheduler;
class SimulatedAudioHardware;

// The simulated world's own Bluetooth: its Bluetooth outputs (transport 'blue', an address at the
// start of the UID) are the paired devices, connected while the output is in the world.
// Connecting one puts its output back after the world's connect delay; disconnecting removes it at
// once. Access is always allowed and the radio on. Main thread.
class SimulatedBluetoothAudioTransport final : public BluetoothAudioTransport {
public:
    SimulatedBluetoothAudioTransport(SimulatedAudioHardware& hardware, const WorldDefinition& world, Scheduler& scheduler);

    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override;
    void setConnected(bool connected, const std::string& address, std::function<void(std::int32_t)> done) override;
    BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
    bool isPoweredOff() const override { return false; }
    void requestAccess(std::function<void()> changed) override;

private:
    const DeviceDefinition* pairedDevice(const std::string& address) const;
    bool isConnected(const DeviceDefinition& device) const;

    SimulatedAudioHardware& hardware_;
    Scheduler& scheduler_;
    std::vector<DeviceDefinition> paired_;
    // Linked devices whose output has not appeared yet, by UID.
    std::set<std::string> connecting_;
    Duration connectDelay_;
    Lifetime lifetime_;
};

}  // namespace tessaly
