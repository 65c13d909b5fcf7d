/*
 * Reads and writes the remembered state of the outputs in the settings store. Apart from the
 * active settings device, which lives only in memory, nothing is cached: each reading goes back to
 * the store, so a value written elsewhere is seen at the next call. Dictionaries are read whole,
 * changed and written back whole, and only when something differs.
 */
#include "controller/components/memory/DeviceMemory.h"

#include "controller/SettingsKeys.h"
#include "controller/applications/StoredApplicationSettings.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceMemorySettings.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

namespace tessaly {

bool DeviceMemory::deviceMemoryMasterEnabled() const { return read(settings_, keys::deviceMemoryMasterEnabled); }

bool DeviceMemory::audioSettingsMemoryEnabled() const { return read(settings_, keys::audioSettingsMemoryEnabled); }

bool DeviceMemory::outputSoundSettingsRemembered() const {
    // Both conditions count: the switch alone may be on while no state can be loaded.
    return audioSettingsMemoryEnabled() && DeviceSettingsMemoryStore::load(settings_).has_value();
}

bool DeviceMemory::needsAudioSettingsTemplate() const { return DeviceMemorySettings::needsAudioSettingsTemplate(settings_); }

bool DeviceMemory::audioSettingsAreCustomized(const std::string& uid) const {
    return DeviceMemorySettings::audioSettingsAreCustomized(settings_, uid);
}

DeviceAudioProfiles DeviceMemory::loadDeviceProfiles(const SettingsKey<Bytes>& key) const {
    return StoredApplicationSettings::loadDeviceProfiles(settings_, key);
}

std::optional<DeviceAudioProfile> DeviceMemory::deviceProfile(const std::string& uid) const {
    const DeviceAudioProfiles profiles = loadDeviceProfiles(keys::deviceAudioProfiles);
    const DeviceAudioProfile* profile = StoredApplicationSettings::deviceProfile(profiles, uid);
    // The profile is copied out because the map it was found in ends with this call.
    return profile ? std::optional(*profile) : std::nullopt;
}

void DeviceMemory::rememberVolume(const std::string& uid, float volume) {
    SettingsValue::Dictionary volumes = read(settings_, keys::deviceVolumes);
    // Widening a float to double is exact, so the same volume compares equal next time: 0.1f is
    // stored as about 0.1000000015 and gives that very number again.
    const SettingsValue value(static_cast<double>(volume));
    if (const auto stored = volumes.find(uid); stored != volumes.end() && stored->second == value) return;
    // Only this output's entry changes. The key is the UID as given, not its device key.
    volumes.insert_or_assign(uid, value);
    write(settings_, keys::deviceVolumes, volumes);
}

DeviceSettingsSnapshot DeviceMemory::outputSnapshot(const std::string& uid) const {
    const std::optional<DeviceSettingsMemoryState> state = DeviceSettingsMemoryStore::load(settings_);
    // The memory switch is not consulted here: a stored state answers even while the switch is
    // off, so a caller for whom that matters must check it.
    return state ? state->snapshot(uid) : DeviceSettingsSnapshot::systemDefault();
}

void DeviceMemory::rememberNames(const std::vector<AudioOutputDeviceInfo>& outputs,
                                 const std::vector<BluetoothAudioDevice>& bluetoothDevices) {
    // Entries that are not text are kept as they are: only listed outputs are (re)written.
    SettingsValue::Dictionary kinds = read(settings_, keys::deviceMemoryConnectionKinds);
    // The untouched copy is there for the comparison below, which spares the store a write when
    // the same outputs are listed again.
    const SettingsValue::Dictionary storedKinds = kinds;
    for (const AudioOutputDeviceInfo& output : outputs) {
        // Entries are added or replaced, never removed, so an output that is unplugged keeps its
        // class: with A stored and only B listed, the result holds A and B.
        kinds.insert_or_assign(output.uid, SettingsValue(std::string(DeviceMemoryConnectionKinds::rawValue(output.memoryConnectionKind))));
    }
    if (kinds != storedKinds) write(settings_, keys::deviceMemoryConnectionKinds, kinds);

    SettingsValue::Dictionary names = read(settings_, keys::deviceMemoryKnownNames);
    const SettingsValue::Dictionary storedNames = names;
    for (const AudioOutputDeviceInfo& output : outputs) names.insert_or_assign(output.uid, SettingsValue(output.name));
    for (const BluetoothAudioDevice& device : bluetoothDevices) {
        // Bluetooth devices go in under their device key and after the outputs, so where a key
        // equals an output's UID the Bluetooth name wins.
        names.insert_or_assign(BluetoothAudioPolicy::deviceKey(device.id), SettingsValue(device.name));
    }
    if (names != storedNames) write(settings_, keys::deviceMemoryKnownNames, names);
}

}  // namespace tessaly
