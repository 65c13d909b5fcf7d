#pragma once

#include <algorithm>
#include <array>
#include <string>

namespace tessaly {

// The one formatter of band gains for the equaliser views: a sign always, one decimal written the
// user's way ("+3.0", "+3,0"), and a gain that rounds to zero reads "0.0" whatever its sign (a
// gain that is not a number reads as zero). Main thread.
namespace EqualizerGainText {
std::string string(double gain);
}

// Where the parts of a band slider stand, in the slider's own space (y grows downwards). The
// travel keeps an inset of 9 at each end and never shrinks below 1, so no mapping divides by zero.
struct GainSliderGeometry {
    static constexpr double inset = 9;
    static constexpr double standardHeight = 94;

    double height = standardHeight;
    double limit = 12;

    double travel() const { return std::max(height - 2 * inset, 1.0); }
    double zeroY() const { return height / 2; }
    // The thumb's centre for `value` dB, not clamped: +limit at the top end, -limit at the bottom.
    double thumbCentre(double value) const { return inset + travel() * (limit - value) / (2 * limit); }
    // The gain a press or drag at `y` asks for, clamped to +-limit and not rounded.
    double gainAt(double y) const {
        const double gain = limit - 2 * limit * (y - inset) / travel();
        return std::min(std::max(gain, -limit), limit);
    }
    // The spectrum bar for `level` (a share of the travel) rests on the bottom end of the travel.
    double spectrumBarHeight(double level) const { return std::max(0.0, travel() * level); }
    double spectrumBarTop(double level) const { return height - inset - spectrumBarHeight(level); }
};

// A step of `direction` tenths of a dB on the 0.1 dB grid: `current` is first snapped to the grid
// (halves away from zero), so a direction of 0 only snaps.
double steppedBandGain(double current, int direction);

// "31" ... "500", then "1k" ... "16k".
std::string bandFrequencyLabel(double frequency);
// "1000 Hz": the assistive label of a band's slider.
std::string bandSliderLabel(double frequency);
// "+3.5 dB", "-12.0 dB" (ASCII hyphen): the assistive value of a band's slider.
std::string bandSliderValue(double gain);
// "1000 Hz −0.1 dB" / "1000 Hz +0.1 dB": the assistive labels of the step buttons.
std::string bandStepLabel(double frequency, int direction);
// The scale beside the sliders, top to bottom: "+12", "0", "−12" (minus sign U+2212).
std::array<std::string, 3> bandScaleLabels(double limit);

}  // namespace tessaly
