#pragma once

namespace tessaly::SoundSettingsRules {

// The boost as the Sound tab shows it, 1.0 ... 1.5: 1 + (min(gain, 4) - 1) / 6 for a finite gain
// above 1, else 1. Derived at every showing, never stored.
float boostIntensity(float gain);
// The gain an intensity of the slider sets (1 ... 4; 1 for a value that is not finite).
float boostGain(float intensity);

// The maximum-volume slider: its range, 0.1 up to the controller's upper bound (never below 1),
// and the limit it shows, the stored one held to the range's top. A limit that is not finite
// shows the top of the range. Showing never changes the stored limit.
struct LimitSlider {
    static constexpr double lower = 0.1;
    double upper = 1;
    float shown = 1;
};
LimitSlider maximumVolumeSlider(float limit, float upperBound);

// "均衡音量" and "声道控制" take input only while the output's volume can be set, in software
// or natively; otherwise the whole card is disabled and drawn at half opacity.
bool volumeCardsEnabled(bool supportsSoftwareVolume, bool supportsNativeVolume);
inline constexpr double unsupportedCardOpacity = 0.5;

}  // namespace tessaly::SoundSettingsRules
