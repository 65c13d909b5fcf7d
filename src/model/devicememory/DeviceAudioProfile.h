#pragma once

#include "foundation/SettingsKey.h"
#include "model/tone/ToneEqualizerConfiguration.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// What the system remembers about one output device: its volume, the volumes of the applications
// on it and optionally the state of its global equaliser.
struct DeviceAudioProfile {
    float volume = 1;
    std::map<std::string, float> applicationVolumes{};  // bundle identifier -> volume
    std::optional<ToneEqualizerConfiguration> tone{};

    // "tone" is written only when present, in the equaliser's stored document form. Throws
    // JsonWriteError for a non-finite number.
    OrderedJson toJson() const;
    // "volume" and "applicationVolumes" are required; a missing or null "tone" reads as absent.
    static DeviceAudioProfile fromJson(const Json& json, std::string_view path = {});

    friend bool operator==(const DeviceAudioProfile&, const DeviceAudioProfile&) = default;
};

// A map of profiles keyed by a device UID or device key, stored as the bytes of one JSON object
// under keys::deviceAudioProfiles (and, with the same shape, keys::deviceMemoryResetBaselines).
using DeviceAudioProfiles = std::map<std::string, DeviceAudioProfile>;

namespace DeviceAudioProfileStore {

OrderedJson toJson(const DeviceAudioProfiles& profiles);
// Throws JsonReadError when the value is not an object or any profile does not decode.
DeviceAudioProfiles fromJson(const Json& json, std::string_view path = {});

// The map stored under `key`; nullopt when absent, not data, or not decodable as a whole.
std::optional<DeviceAudioProfiles> read(const SettingsStore& defaults, const SettingsKey<Bytes>& key);
// The map stored under `key` for a read-modify-write: empty when absent. A stored value that
// cannot be read is first copied aside under "<key>.unreadable" (and logged), so that the write
// that follows replaces it without losing what the user had.
DeviceAudioProfiles readForUpdate(SettingsStore& defaults, const SettingsKey<Bytes>& key);
// Writes the map under `key` as JSON data. Answers false, leaving the stored value as it was, when
// the map cannot be encoded (a non-finite number).
bool write(SettingsStore& defaults, const SettingsKey<Bytes>& key, const DeviceAudioProfiles& profiles);

}  // namespace DeviceAudioProfileStore

}  // namespace tessaly
