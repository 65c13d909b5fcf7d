/*
 * Reads the volume for newly used outputs from the settings and decides whether an output is new
 * by comparing device keys.
 */
#include "model/routing/DeviceSwitchVolumePolicy.h"

#include "model/routing/BluetoothAudioPolicy.h"

#include "model/SettingsKeys.h"

#include <algorithm>

#include <cmath>

namespace tessaly::DeviceSwitchVolumePolicy {

float storedDefault(const SettingsStore& settings) {
    // Only a stored number counts: a text holding one reads as missing.
    auto stored = settings.object(keys::defaultDeviceVolume.name);
    if (!stored || !stored->isNumber()) return keys::defaultDeviceVolume.fallback;
    auto volume = static_cast<float>(*stored->toDouble());
    // Checked after narrowing to float, since a finite double such as 1e300 becomes infinite
    // there.
    if (!std::isfinite(volume)) return keys::defaultDeviceVolume.fallback;
    if (volume <= 0) return 0.0f;
    return volume > 1 ? 1.0f : volume;
}

bool isFirstUse(const std::string& uid, const std::optional<std::set<std::string>>& knownUIDs,
                bool hasExistingInstallation) {
    // A missing record differs from an empty one: with an empty set the search below finds
    // nothing, and every output counts as new even in an existing installation.
    if (!knownUIDs) return !hasExistingInstallation;
    auto key = BluetoothAudioPolicy::deviceKey(uid);
    return std::none_of(knownUIDs->begin(), knownUIDs->end(),
                        [&](const std::string& known) { return BluetoothAudioPolicy::deviceKey(known) == key; });
}

}  // namespace tessaly::DeviceSwitchVolumePolicy
