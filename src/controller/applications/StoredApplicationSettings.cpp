/*
 * Turns stored settings dictionaries into typed maps and writes the state of the application list
 * back. Reading tests each value by itself, while saving lays new entries over the dictionaries
 * already stored. The profile functions build on one another: a loaded profile map is searched for
 * one output, and the profile found there yields one application's volume.
 */
#include "controller/applications/StoredApplicationSettings.h"

#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly::StoredApplicationSettings {

std::optional<float> rememberedVolume(double stored) {
    // This test comes before the clamp because infinity would otherwise be clamped to full volume.
    // Finite values are pulled into range instead of dropped: 1.7 becomes 1.0 and -0.2 becomes
    // 0.0.
    if (!std::isfinite(stored)) return std::nullopt;
    return static_cast<float>(std::clamp(stored, 0.0, 1.0));
}

std::map<std::string, std::string> knownNames(const SettingsStore& defaults) {
    std::map<std::string, std::string> names;
    // Read as a plain dictionary: the key's own type would drop every name for one bad entry.
    const auto stored = defaults.dictionaryValue(keys::knownAudioApplicationNames.name);
    if (!stored) return names;
    for (const auto& [bundleID, value] : *stored) {
        if (const std::string* name = value.ifString()) names.emplace(bundleID, *name);
    }
    return names;
}

std::map<std::string, float> volumes(const SettingsStore& defaults) {
    std::map<std::string, float> volumes;
    for (const auto& [bundleID, value] : read(defaults, keys::applicationVolumes)) {
        if (!value.isNumber()) continue;
        if (auto volume = rememberedVolume(*value.toDouble())) volumes.emplace(bundleID, *volume);
    }
    return volumes;
}

std::map<std::string, bool> muted(const SettingsStore& defaults) {
    std::map<std::string, bool> muted;
    for (const auto& [bundleID, value] : read(defaults, keys::applicationMuted)) {
        if (!value.ifBool() && !value.isNumber()) continue;
        if (auto flag = value.toBool()) muted.emplace(bundleID, *flag);
    }
    return muted;
}

void save(SettingsStore& defaults, const std::vector<AudioApplication>& rows,
          const std::map<std::string, RestartAudioSnapshot::Application>& restoring) {
    SettingsValue::Dictionary volumes = read(defaults, keys::applicationVolumes);
    SettingsValue::Dictionary muted = read(defaults, keys::applicationMuted);
    for (const auto& [bundleID, state] : restoring) {
        volumes.insert_or_assign(bundleID, SettingsValue(static_cast<double>(state.volume)));
        muted.insert_or_assign(bundleID, SettingsValue(state.muted));
    }
    // Rows are applied last, so an application present in both arguments is saved with its row's
    // values: 0.3 in restoring and 0.5 in the row stores 0.5.
    for (const AudioApplication& row : rows) {
        volumes.insert_or_assign(row.bundleID(), SettingsValue(static_cast<double>(row.volume())));
        muted.insert_or_assign(row.bundleID(), SettingsValue(row.isMuted()));
    }
    write(defaults, keys::applicationVolumes, volumes);
    write(defaults, keys::applicationMuted, muted);
}

DeviceAudioProfiles loadDeviceProfiles(const SettingsStore& defaults, const SettingsKey<Bytes>& key) {
    return DeviceAudioProfileStore::read(defaults, key).value_or(DeviceAudioProfiles{});
}

const DeviceAudioProfile* deviceProfile(const DeviceAudioProfiles& profiles, const std::string& uid) {
    // The result is the address of an entry in the caller's map, so the map must outlive it;
    // passing a temporary map would leave the pointer dangling.
    if (auto exact = profiles.find(uid); exact != profiles.end()) return &exact->second;
    if (auto byKey = profiles.find(BluetoothAudioPolicy::deviceKey(uid)); byKey != profiles.end()) return &byKey->second;
    if (auto matching = BluetoothAudioPolicy::matchingKey(profiles, uid)) return &profiles.at(*matching);
    return nullptr;
}

std::optional<float> profileVolume(const DeviceAudioProfile* profile, const std::string& bundleID) {
    // Accepting null lets a caller pass the result of deviceProfile() straight in; an output
    // without a profile then simply has no volume.
    if (!profile) return std::nullopt;
    const auto entry = profile->applicationVolumes.find(bundleID);
    if (entry == profile->applicationVolumes.end()) return std::nullopt;
    return rememberedVolume(entry->second);
}

}  // namespace tessaly::StoredApplicationSettings
