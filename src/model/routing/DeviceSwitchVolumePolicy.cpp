#include "model/routing/DeviceSwitchVolumePolicy.h"

#include "model/routing/BluetoothAudioPolicy.h"

#include "foundation/SettingsStore.h"

#include <algorithm>

#include <cmath>

namespace tessaly::DeviceSwitchVolumePolicy {

float storedDefault(const SettingsStore& settings) {
    auto stored = settings.object(kDefaultDeviceVolumeKey);
    if (!stored || !stored->isNumber()) return 1.0f;
    auto volume = static_cast<float>(*stored->toDouble());
    if (!std::isfinite(volume)) return 1.0f;
    if (volume <= 0) return 0.0f;
    return volume > 1 ? 1.0f : volume;
}

bool isFirstUse(const std::string& uid, const std::optional<std::set<std::string>>& knownUIDs,
                bool hasExistingInstallation) {
    if (!knownUIDs) return !hasExistingInstallation;
    auto key = BluetoothAudioPolicy::deviceKey(uid);
    return std::none_of(knownUIDs->begin(), knownUIDs->end(),
                        [&](const std::string& known) { return BluetoothAudioPolicy::deviceKey(known) == key; });
}

}  // namespace tessaly::DeviceSwitchVolumePolicy
