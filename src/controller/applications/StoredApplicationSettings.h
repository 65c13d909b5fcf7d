#pragma once

#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "model/applications/AudioApplication.h"
#include "model/devicememory/DeviceAudioProfile.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// The per-application settings as stored: remembered names, volumes and mutes, and the device
// profiles that remember application volumes per output. Reading is forgiving: an entry of the
// wrong type is dropped on its own and the others stay usable, so one damaged entry never makes
// the whole dictionary count as empty (and get overwritten by the next save).
namespace StoredApplicationSettings {

// A remembered volume as the list may use it: within 0...1; a value that is not finite is none.
std::optional<float> rememberedVolume(double stored);

// "knownAudioApplicationNames": every entry whose value is text.
std::map<std::string, std::string> knownNames(const SettingsStore& defaults);
// "applicationVolumes": every entry that is a number, as a remembered volume.
std::map<std::string, float> volumes(const SettingsStore& defaults);
// "applicationMuted": every entry that is a Bool or a number.
std::map<std::string, bool> muted(const SettingsStore& defaults);

// Writes every row's volume and mute into "applicationVolumes" and "applicationMuted" (volumes
// first), after the entries of `restoring`; entries of other applications, and of other types,
// stay as stored.
void save(SettingsStore& defaults, const std::vector<AudioApplication>& rows,
          const std::map<std::string, RestartAudioSnapshot::Application>& restoring);

// The profile map stored under `key`; empty when absent or undecodable.
DeviceAudioProfiles loadDeviceProfiles(const SettingsStore& defaults, const SettingsKey<Bytes>& key);
// The profile of one output: under its UID, else under its device key, else under the first key
// (ascending) of the same device. Null when none; it points into `profiles`.
const DeviceAudioProfile* deviceProfile(const DeviceAudioProfiles& profiles, const std::string& uid);
// The volume a profile remembers for an application, as a remembered volume; none without one.
std::optional<float> profileVolume(const DeviceAudioProfile* profile, const std::string& bundleID);

}  // namespace StoredApplicationSettings

}  // namespace tessaly
