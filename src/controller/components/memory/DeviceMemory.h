#pragma once

#include "controller/components/memory/DeviceMemoryReadings.h"
#include "foundation/settings/SettingsKey.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

struct AudioOutputDeviceInfo;
struct BluetoothAudioDevice;
class SettingsStore;

// What device memory holds: its two switches ("deviceMemoryMasterEnabled" for each output's
// volume and application volumes, its profile; "audioSettingsMemoryEnabled" for each output's
// audio settings), the remembered profiles and settings, the names of the outputs met, and which
// output's audio settings are the live ones. Taking the live state into the memory and giving it
// back (saving a profile, resetting, restoring) is LiveDeviceSettings'. Main thread only.
class DeviceMemory final : public DeviceMemoryReadings {
public:
    explicit DeviceMemory(SettingsStore& settings) : settings_(settings) {}

    bool deviceMemoryMasterEnabled() const override;
    bool audioSettingsMemoryEnabled() const override;
    // The audio-settings memory is on and holds a remembered state, so one output's sound setting
    // can change alone (otherwise the global setters change it).
    bool outputSoundSettingsRemembered() const override;
    bool needsAudioSettingsTemplate() const;
    bool audioSettingsAreCustomized(const std::string& uid) const override;

    // The profile map stored under `key` (empty when absent or undecodable).
    DeviceAudioProfiles loadDeviceProfiles(const SettingsKey<Bytes>& key) const;
    // The remembered profile of one output (under its UID, its device key or a key of the same
    // device).
    std::optional<DeviceAudioProfile> deviceProfile(const std::string& uid) const;
    // Stores an output's master volume under "deviceVolumes" (as a double; an equal one is left).
    void rememberVolume(const std::string& uid, float volume);
    // The remembered sound settings of an output (the template when it has none); the system
    // defaults when nothing is stored.
    DeviceSettingsSnapshot outputSnapshot(const std::string& uid) const;

    // Records the names and connection classes of the listed outputs and the names of the paired
    // Bluetooth devices.
    void rememberNames(const std::vector<AudioOutputDeviceInfo>& outputs,
                       const std::vector<BluetoothAudioDevice>& bluetoothDevices);

    // The device key whose remembered audio settings are live, if any.
    const std::optional<std::string>& activeSettingsDevice() const { return activeSettingsDevice_; }
    void setActiveSettingsDevice(std::optional<std::string> key) { activeSettingsDevice_ = std::move(key); }
    void clearActiveSettingsDevice() { activeSettingsDevice_.reset(); }

private:
    SettingsStore& settings_;
    std::optional<std::string> activeSettingsDevice_;
};

}  // namespace tessaly
