/*
 * Reads the default device volume from the settings: a missing, non-numeric or non-finite value
 * gives 1, anything else is limited to 0 through 1.
 */
#include "model/DeviceSwitchVolumePolicy.h"

#include "foundation/SettingsStore.h"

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

}  // namespace tessaly::DeviceSwitchVolumePolicy
