#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/bluetooth/BluetoothAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::BluetoothAudioPolicy {

// The Bluetooth address carried at the start of a device UID or address text (bluetoothAddressKey).
inline std::optional<std::string> addressKey(std::string_view text) { return bluetoothAddressKey(text); }

// Whether `output` is the audio output of the Bluetooth device with that address.
bool matches(std::string_view address, const AudioOutputDeviceInfo& output);

// The key under which every per-device store keeps an output, so that one Bluetooth device is found
// however its UID spells the address: a "bluetooth:" identifier lower-cased, else "bluetooth:" and
// the address key when the identifier carries an address, else the identifier unchanged.
std::string deviceKey(std::string_view identifier);

inline bool sameDevice(std::string_view a, std::string_view b) { return deviceKey(a) == deviceKey(b); }

// The first key of a per-device map, in ascending order, that names the same device as `uid`.
template <typename SortedMap>
std::optional<std::string> matchingKey(const SortedMap& map, std::string_view uid) {
    const std::string key = deviceKey(uid);
    for (const auto& entry : map) {
        if (deviceKey(entry.first) == key) return entry.first;
    }
    return std::nullopt;
}

}  // namespace tessaly::BluetoothAudioPolicy
