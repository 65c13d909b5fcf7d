/*
 * Pure arithmetic and choices for the master volume, with no state and no device access.
 * boostScale() is the base of the limit functions: it stretches the displayed scale, and
 * maximumAllowedVolume() divides by it to get back to device units.
 */
#include "controller/outputs/MasterVolumePolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly::MasterVolumePolicy {

float boostScale(bool boostEnabled, float gain) {
    if (!boostEnabled || !std::isfinite(gain) || gain <= 1) return 1;
    // Example: gain 2.5 gives 1 + 1.5 / 6 = 1.25.
    return 1 + (std::min(gain, largestBoostGain) - 1) / 6;
}

float maximumAllowedVolume(const Limits& limits) {
    if (!limits.maximumVolumeEnabled) return 1;
    const float scale = boostScale(limits.volumeBoostEnabled, limits.volumeBoostGain);
    float maximum = std::isfinite(limits.maximumVolume) ? limits.maximumVolume : defaultMaximumVolume;
    maximum = std::max(maximum, 0.0f);
    // Example: a maximum of 1.2 at scale 1.25 allows 0.96.
    return std::min(maximum / scale, 1.0f);
}

float maximumVolumeSettingUpperBound(const Limits& limits) {
    return boostScale(limits.volumeBoostEnabled, limits.volumeBoostGain);
}

float clampedBoostGain(float gain) {
    if (!std::isfinite(gain)) return 1;
    return std::clamp(gain, 1.0f, largestBoostGain);
}

float clampedMaximumVolume(float value, float upperBound) {
    if (std::isnan(value)) return 0.1f;
    // The upper bound is applied last, so it wins over 0.1 if the two conflict.
    return std::min(std::max(value, 0.1f), upperBound);
}

float nativeRampValue(float start, float target, int step) {
    // Example: from 0.2 to 0.8, step 11 of 22 gives 0.5.
    return start + (target - start) * static_cast<float>(step) / static_cast<float>(nativeRampSteps);
}

std::string menuBarIcon(float volume, bool muted) {
    if (muted || volume == 0) return "speaker.slash.fill";
    if (volume < 0.34f) return "speaker.wave.1.fill";
    if (volume < 0.67f) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

bool applicationsRequireProcessing(const std::vector<AudioApplication>& applications) {
    // An empty list gives false.
    return std::any_of(applications.begin(), applications.end(), [](const AudioApplication& application) {
        return application.volume() < unitySnap || application.isMuted();
    });
}

}  // namespace tessaly::MasterVolumePolicy
