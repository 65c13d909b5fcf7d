/*
 * Resolves which sound settings apply to an output and converts the whole memory to and from JSON.
 * Lookups go through the device key, so UIDs that map to the same key share one entry, and an
 * output without an entry falls back to the baseline. Reading normalises a snapshot, while
 * decoding keeps it as stored, so invalid stored values are corrected when they are looked up.
 */
#include "model/devicememory/DeviceSettingsMemoryState.h"

#include "model/routing/BluetoothAudioPolicy.h"

namespace tessaly {

DeviceSettingsSnapshot DeviceSettingsMemoryState::snapshot(const std::string& uid) const {
    auto entry = devices.find(BluetoothAudioPolicy::deviceKey(uid));
    return (entry == devices.end() ? baseline : entry->second).normalized();
}

void DeviceSettingsMemoryState::setDefault(const DeviceSettingsSnapshot& snapshot,
                                           const std::vector<std::string>& preserving) {
    for (const auto& uid : preserving) {
        auto key = BluetoothAudioPolicy::deviceKey(uid);
        auto entry = devices.find(key);
        // Read before writing: an entry made for an earlier UID of the list is that device's own.
        auto current = (entry == devices.end() ? baseline : entry->second).normalized();
        devices.insert_or_assign(std::move(key), std::move(current));
    }
    // The baseline changes last because the loop still reads the old one. With baseline A, no
    // entries, one preserved output and new snapshot B, that output gets its own entry A and
    // devices without an entry now read B.
    baseline = snapshot.normalized();
}

OrderedJson DeviceSettingsMemoryState::toJson() const {
    OrderedJson encodedDevices = OrderedJson::object();
    for (const auto& [key, device] : devices) encodedDevices[key] = device.toJson();
    OrderedJson result;
    result["baseline"] = baseline.toJson();
    result["devices"] = std::move(encodedDevices);
    return result;
}

DeviceSettingsMemoryState DeviceSettingsMemoryState::fromJson(const Json& json, std::string_view path) {
    DeviceSettingsMemoryState result;
    result.baseline = DeviceSettingsSnapshot::fromJson(json::required<Json>(json, "baseline", path),
                                                       json::joinPath(path, "baseline"));
    auto devicesPath = json::joinPath(path, "devices");
    auto storedDevices = json::required<Json>(json, "devices", path);
    // items() would also walk an array, using its indexes as keys, so any other JSON type has to
    // be rejected before the loop.
    if (!storedDevices.is_object()) throw JsonReadError(devicesPath, "expected an object");
    for (const auto& [key, stored] : storedDevices.items()) {
        result.devices.emplace(key, DeviceSettingsSnapshot::fromJson(stored, json::joinPath(devicesPath, key)));
    }
    return result;
}

}  // namespace tessaly
