#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

#include <QLocale>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class SettingsStore;

// What the device memory remembers, read together from its several keys: the outputs ever
// remembered, their master volumes, and the rewrite of one device's volumes. Pure functions over
// the store they are given; every call reads and decodes afresh. Main thread (any thread for a
// store nobody else writes).
namespace DeviceMemorySettings {

// Every UID or device key under which something of an output is remembered ("knownOutputDeviceUIDs",
// the per-device switches of earlier versions, the keys of "deviceVolumes", "deviceMemoryKnownNames",
// the profiles and the reset baselines), as stored; never "" nor a UID beginning "audio-device-".
std::set<std::string> historicalUIDs(const SettingsStore& defaults);

// The remembered master volume by UID or device key: the numbers of "deviceVolumes", each replaced
// by the volume of a profile under the same key; only values within 0...1 (others are dropped).
std::map<std::string, float> savedVolumes(const SettingsStore& defaults);

// The remembered volume of one output in a map from savedVolumes(): under the exact UID, else under
// the first key (ascending) of the same device.
std::optional<float> savedVolume(std::string_view uid, const std::map<std::string, float>& values);

// Overwrites, under every UID and key of the device `key`, the remembered master volume with
// `volume` and the remembered volume of each application known for the device (`applicationIDs`
// and those of its profiles and baselines) with `applicationVolume`; its profiles lose their
// equaliser and its reset baselines go. Writes all three stores or none.
void resetVolumes(std::string_view key, float volume, float applicationVolume,
                  const std::set<std::string>& applicationIDs, SettingsStore& defaults);

// Sets the volume of every stored profile of the device `uid` to `volume`, and its "deviceVolumes"
// entry under the same key. Nothing without readable profiles; no entry is created.
void updateResetVolume(std::string_view uid, float volume, SettingsStore& defaults);

// No audio-settings memory is stored (or it does not decode): switching it on creates the template.
bool needsAudioSettingsTemplate(const SettingsStore& defaults);
// The settings that apply to the device differ from the template (values or equaliser).
bool audioSettingsAreCustomized(const SettingsStore& defaults, std::string_view uid);

}  // namespace DeviceMemorySettings

// One row of the remembered-devices list.
struct DeviceMemoryListEntry {
    std::string id{};  // a device key
    std::string name{};
    std::string systemImage{};
    bool connected = false;
    DeviceMemoryConnectionKind connectionKind = DeviceMemoryConnectionKind::other;
    std::optional<float> savedVolume{};
    int customApplicationCount = 0;  // remembered application volumes that differ from 100 %
    bool hasSavedConfiguration = false;  // a profile or a master volume is remembered

    friend bool operator==(const DeviceMemoryListEntry&, const DeviceMemoryListEntry&) = default;
};

namespace DeviceMemoryListPolicy {

// Folds the rows of one device (by device key) into one whose id is that key (the first connected
// row in id order wins, else the last), lays the paired Bluetooth devices over them, and orders the
// result: connected first, then by name as the file browser orders names, then by id. The
// remembered values are left for the caller.
std::vector<DeviceMemoryListEntry> merge(std::vector<DeviceMemoryListEntry> history,
                                         const std::vector<BluetoothAudioDevice>& paired,
                                         const QLocale& locale = QLocale());

// What the list reads besides the store.
struct Sources {
    const std::vector<AudioOutputDeviceInfo>& outputs;  // the listed outputs
    const std::map<std::string, std::string>& hiddenOutputs;  // hidden-output key -> stored name
    const std::vector<BluetoothAudioDevice>& paired;
    QLocale locale = QLocale();
};

// Every remembered output, present or not, with its remembered volume, its count of customised
// application volumes and whether anything is remembered, in list order. Writes nothing.
std::vector<DeviceMemoryListEntry> entries(const SettingsStore& defaults, const Sources& sources);

}  // namespace DeviceMemoryListPolicy

}  // namespace tessaly
