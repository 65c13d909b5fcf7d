#pragma once

#include <QString>

namespace tessaly {

// The value readout beside a settings slider.
namespace SettingsReadout {

// With `showsIntensity`, the value with two decimals written the user's way ("1.25", "1,25");
// otherwise value × 100 computed in single precision, rounded half away from zero, then "%"
// (0.125 reads "13%", 0.995 "100%"). The value is shown as it is, also outside the slider's range.
QString text(float value, bool showsIntensity);

// The readout's one width in points, whatever it shows, so that the sliders of a card end together.
inline constexpr int width = 42;

}  // namespace SettingsReadout

}  // namespace tessaly
