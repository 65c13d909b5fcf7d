#pragma once

#include <QString>

namespace tessaly {

// The value readout beside a settings slider.
namespace SettingsReadout {

// With `showsIntensity`, the value with two decimals and a "." in every locale ("1.25");
// otherwise value × 100 computed in single precision, rounded half away from zero, then "%"
// (0.125 reads "13%", 0.995 "100%"). The value is shown as it is, also outside the slider's range.
QString text(float value, bool showsIntensity);

// The readout's fixed width in points: 54 for an intensity, else 42 beside a shown title, else 34.
int width(bool showsIntensity, bool showsTitle);

}  // namespace SettingsReadout

}  // namespace tessaly
