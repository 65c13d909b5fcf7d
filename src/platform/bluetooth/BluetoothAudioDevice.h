#pragma once

#include <string>

namespace tessaly {

// One paired Bluetooth audio device as the Bluetooth stack lists it.
struct BluetoothAudioDevice {
    std::string id{};  // the address text exactly as the stack reports it (not normalised)
    std::string name{};
    bool isConnected = false;

    friend bool operator==(const BluetoothAudioDevice&, const BluetoothAudioDevice&) = default;
};

}  // namespace tessaly
