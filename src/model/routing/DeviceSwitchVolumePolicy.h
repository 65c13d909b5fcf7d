#pragma once

#include <optional>
#include <set>
#include <string>

namespace tessaly {
class SettingsStore;
}

namespace tessaly::DeviceSwitchVolumePolicy {

// The volume an output gets the first time it is used: the stored keys::defaultDeviceVolume in
// 0 ... 1, or 1 when it is missing, not a number or not finite.
float storedDefault(const SettingsStore& settings);

// Whether the output `uid` has never been used. Without a record of known outputs, a fresh
// installation treats every output as new and an existing one none. Outputs are compared by
// device key, so a Bluetooth output whose UID changed form is not new.
bool isFirstUse(const std::string& uid, const std::optional<std::set<std::string>>& knownUIDs,
                bool hasExistingInstallation);

}  // namespace tessaly::DeviceSwitchVolumePolicy
