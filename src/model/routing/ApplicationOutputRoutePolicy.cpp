/*
 * Decides which output each application plays on and keeps volumes in step with those choices. The
 * functions work on the maps and lists they are given and return new ones; only `saveVolume` reads
 * and writes the settings store. Devices are matched in two ways: routing compares UIDs exactly,
 * while saving and resetting volumes compare the key from `BluetoothAudioPolicy::deviceKey`, so
 * several UIDs can count as one device. `partition` splits configurations by their output, and
 * `Partition::excludedProcessIDs` then gathers the processes that were routed elsewhere.
 */
#include "model/routing/ApplicationOutputRoutePolicy.h"

#include "model/SettingsKeys.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "model/devicememory/DeviceAudioProfile.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tessaly::ApplicationOutputRoutePolicy {

std::vector<std::uint32_t> Partition::excludedProcessIDs() const {
    std::vector<std::uint32_t> excluded;
    for (const auto& [output, configurations] : routed) {
        for (const ApplicationTapConfiguration& configuration : configurations) {
            excluded.insert(excluded.end(), configuration.processObjectIDs.begin(), configuration.processObjectIDs.end());
        }
    }
    // The lists arrive in order of output, not of process: {9, 3} on output 5 and {4} on output 7
    // become {3, 4, 9}.
    std::ranges::sort(excluded);
    return excluded;
}

std::optional<std::uint32_t> resolve(const std::optional<std::string>& uid, const std::vector<AudioOutputDeviceInfo>& devices,
                                     std::uint32_t defaultDeviceID) {
    if (!uid) return std::nullopt;
    auto device = std::ranges::find(devices, *uid, &AudioOutputDeviceInfo::uid);
    // The order matters: the end check must come before the device is dereferenced.
    if (device == devices.end() || device->id == defaultDeviceID || device->isSoftwareOutput) return std::nullopt;
    return device->id;
}

std::vector<AudioOutputDeviceInfo> independentDevices(const Assignments& assignments,
                                                      const std::vector<AudioOutputDeviceInfo>& devices,
                                                      std::uint32_t defaultDeviceID) {
    std::set<std::string> assignedUIDs;
    for (const auto& [bundleID, uid] : assignments) assignedUIDs.insert(uid);
    std::vector<AudioOutputDeviceInfo> independent;
    for (const AudioOutputDeviceInfo& device : devices) {
        // The search through `independent` drops a device id listed twice, and appending to a
        // vector keeps the order of `devices`, which a set would lose.
        if (assignedUIDs.contains(device.uid) && device.id != defaultDeviceID && !device.isSoftwareOutput &&
            std::ranges::find(independent, device.id, &AudioOutputDeviceInfo::id) == independent.end()) {
            independent.push_back(device);
        }
    }
    return independent;
}

std::map<std::string, std::uint32_t> destinations(const std::vector<ApplicationTapConfiguration>& configurations) {
    std::map<std::string, std::uint32_t> result;
    for (const ApplicationTapConfiguration& configuration : configurations) {
        // When two configurations share a bundle identifier, the later one that has an output
        // wins.
        if (configuration.outputDeviceID) result[configuration.bundleID] = *configuration.outputDeviceID;
    }
    return result;
}

std::map<std::string, ApplicationVolumes> groupVolumes(const ApplicationVolumes& volumes, const Assignments& owners,
                                                       const Assignments& fallbackOwners) {
    std::map<std::string, ApplicationVolumes> groups;
    for (const auto& [bundleID, volume] : volumes) {
        // The pointer stays null when neither map knows the application. An entry in `owners` wins
        // even if `fallbackOwners` names another output.
        const std::string* owner = nullptr;
        if (auto it = owners.find(bundleID); it != owners.end()) owner = &it->second;
        else if (auto fallback = fallbackOwners.find(bundleID); fallback != fallbackOwners.end()) owner = &fallback->second;
        if (owner) groups[*owner][bundleID] = volume;
    }
    return groups;
}

void saveVolume(float volume, std::string_view uid, SettingsStore& defaults) {
    if (!std::isfinite(volume)) return;
    // The result stays within 0 to 1: -0.2 becomes 0 and 1.7 becomes 1. Testing with `<=` also
    // turns negative zero into plain zero.
    const float clamped = volume <= 0 ? 0.0f : std::min(volume, 1.0f);
    const std::string uidText(uid);

    auto deviceVolumes = read(defaults, keys::deviceVolumes);
    deviceVolumes.insert_or_assign(uidText, SettingsValue(static_cast<double>(clamped)));
    write(defaults, keys::deviceVolumes, deviceVolumes);

    DeviceAudioProfiles profiles = DeviceAudioProfileStore::readForUpdate(defaults, keys::deviceAudioProfiles);
    DeviceAudioProfiles baselines = DeviceAudioProfileStore::readForUpdate(defaults, keys::deviceMemoryResetBaselines);

    const std::string key = BluetoothAudioPolicy::deviceKey(uid);
    // The keys are gathered from both maps before either is changed, so a UID that only has a
    // reset baseline is found too.
    std::set<std::string> sameDeviceKeys;
    for (const DeviceAudioProfiles* map : {&profiles, &baselines}) {
        for (const auto& [storedKey, profile] : *map) {
            if (BluetoothAudioPolicy::deviceKey(storedKey) == key) sameDeviceKeys.insert(storedKey);
        }
    }

    // The best match is searched from exact to loose: this UID's profile, then its baseline, then
    // the other UIDs of the device in sorted order, profile before baseline, and finally an empty
    // profile. It is returned by value, so erasing baselines below cannot affect it.
    auto chosen = [&]() -> DeviceAudioProfile {
        if (auto it = profiles.find(uidText); it != profiles.end()) return it->second;
        if (auto it = baselines.find(uidText); it != baselines.end()) return it->second;
        for (const std::string& storedKey : sameDeviceKeys) {
            if (auto it = profiles.find(storedKey); it != profiles.end()) return it->second;
            if (auto it = baselines.find(storedKey); it != baselines.end()) return it->second;
        }
        return DeviceAudioProfile{};
    }();
    chosen.volume = clamped;
    profiles.insert_or_assign(uidText, std::move(chosen));
    // Other profiles of the device take over only the new volume and keep their remaining
    // settings.
    for (const std::string& storedKey : sameDeviceKeys) {
        if (auto it = profiles.find(storedKey); it != profiles.end()) it->second.volume = clamped;
        baselines.erase(storedKey);
    }

    DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, profiles);
    DeviceAudioProfileStore::write(defaults, keys::deviceMemoryResetBaselines, baselines);
}

ApplicationVolumes resetApplicationVolumes(const ApplicationVolumes& volumes, const Assignments& owners,
                                           std::string_view targetUID, float defaultVolume) {
    const std::string targetKey = BluetoothAudioPolicy::deviceKey(targetUID);
    // Starting from a copy keeps the volumes of applications that have no owner or are routed to
    // another device.
    ApplicationVolumes result = volumes;
    for (const auto& [bundleID, ownerUID] : owners) {
        if (BluetoothAudioPolicy::deviceKey(ownerUID) == targetKey) result[bundleID] = defaultVolume;
    }
    return result;
}

Assignments removingDestination(std::string_view uid, const Assignments& assignments) {
    Assignments result = assignments;
    // Another UID of the same device is kept here, since device keys play no part in this
    // comparison.
    std::erase_if(result, [&](const auto& entry) { return entry.second == uid; });
    return result;
}

// With `outputDeviceID` 5, configurations for no output, 5 and 7 give two local entries and one
// under `routed[7]`. The presence check comes first, so an absent output is never dereferenced.
Partition partition(const std::vector<ApplicationTapConfiguration>& configurations, std::uint32_t outputDeviceID) {
    Partition result;
    for (const ApplicationTapConfiguration& configuration : configurations) {
        if (!configuration.outputDeviceID || *configuration.outputDeviceID == outputDeviceID) {
            result.local.push_back(configuration);
        } else {
            result.routed[*configuration.outputDeviceID].push_back(configuration);
        }
    }
    return result;
}

}  // namespace tessaly::ApplicationOutputRoutePolicy
