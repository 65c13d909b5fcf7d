/*
 * Pure functions between the stored sound values and what the Sound tab shows.
 */
#include "settings/sound/SoundSettingsRules.h"

#include "engine/dsp/VolumeBoostProcessor.h"

#include <algorithm>
#include <cmath>

namespace tessaly::SoundSettingsRules {

float boostIntensity(float gain) { return static_cast<float>(VolumeBoostScale::intensity(gain)); }

float boostGain(float intensity) { return VolumeBoostScale::gain(intensity); }

LimitSlider maximumVolumeSlider(float limit, float upperBound) {
    LimitSlider slider;
    // Bounds of 0.8, NaN or infinity all give a top of 1.
    slider.upper = std::isfinite(upperBound) ? std::max(1.0, static_cast<double>(upperBound)) : 1.0;
    // The finite check is needed because std::min(NaN, top) would return NaN.
    slider.shown = std::isfinite(limit) ? std::min(limit, static_cast<float>(slider.upper)) : static_cast<float>(slider.upper);
    return slider;
}

bool volumeCardsEnabled(bool supportsSoftwareVolume, bool supportsNativeVolume) {
    return supportsSoftwareVolume || supportsNativeVolume;
}

}  // namespace tessaly::SoundSettingsRules
