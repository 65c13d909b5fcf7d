#pragma once

#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <map>
#include <string>
#include <vector>

namespace tessaly {

// What the audio-settings memory remembers: the settings of each output device, keyed by device
// key, and a baseline for every device without an entry of its own. Stored as the UTF-8 bytes of
// its JSON form under keys::audioSettingsMemoryState (DeviceSettingsMemoryStore).
struct DeviceSettingsMemoryState {
    DeviceSettingsSnapshot baseline{};  // every setting at its default
    std::map<std::string, DeviceSettingsSnapshot> devices{};

    // The normalised settings that apply to the output `uid`: its own entry, else the baseline.
    DeviceSettingsSnapshot snapshot(const std::string& uid) const;

    // Makes `snapshot` the baseline, while each output of `preserving` keeps the settings that
    // apply to it now (stored as its own entry).
    void setDefault(const DeviceSettingsSnapshot& snapshot, const std::vector<std::string>& preserving);

    // {"baseline": ..., "devices": {...}}; throws JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // Both members are required; snapshots are kept as stored. Throws JsonReadError.
    static DeviceSettingsMemoryState fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const DeviceSettingsMemoryState&, const DeviceSettingsMemoryState&) = default;
};

}  // namespace tessaly
