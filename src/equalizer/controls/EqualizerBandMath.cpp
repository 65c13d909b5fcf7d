/*
 * Turns band gains and frequencies into the text of the equaliser's controls and steps a gain
 * along the 0.1 dB grid.
 */
#include "equalizer/controls/EqualizerBandMath.h"

#include "foundation/l10n/L10n.h"

#include <cmath>

namespace tessaly {

std::string EqualizerGainText::string(double gain) {
    const double shown = std::isfinite(gain) ? gain : 0;
    // Zero is written bare (decimal() never writes "-0.0"); any other gain with its sign.
    const std::string magnitude = L10n::decimal(std::abs(shown), 1);
    // The test uses the rounded tenths, so -0.04 reads "0.0" without a sign while -0.06 reads
    // "-0.1".
    if (std::round(shown * 10) == 0) return magnitude;
    return (shown < 0 ? "-" : "+") + magnitude;
}

double steppedBandGain(double current, int direction) {
    const double tenths = std::round(current * 10);  // std::round takes halves away from zero
    // Only the sign of the direction counts: 3.04 with -1 or -5 becomes 30 - 1 = 29 tenths, which
    // is 2.9. The result is not clamped to any range here.
    const int step = (direction > 0) - (direction < 0);
    return (tenths + step) / 10;
}

std::string bandFrequencyLabel(double frequency) {
    if (frequency >= 1000) return std::to_string(static_cast<long long>(frequency / 1000)) + "k";
    return std::to_string(static_cast<long long>(frequency));
}

std::string bandSliderLabel(double frequency) {
    return std::to_string(static_cast<long long>(frequency)) + " Hz";
}

std::string bandSliderValue(double gain) { return EqualizerGainText::string(gain) + " dB"; }

std::string bandStepLabel(double frequency, int direction) {
    return bandSliderLabel(frequency) + (direction < 0 ? " \u22120.1 dB" : " +0.1 dB");
}

std::array<std::string, 3> bandScaleLabels(double limit) {
    const std::string magnitude = std::to_string(static_cast<long long>(limit));
    return {"+" + magnitude, "0", "\u2212" + magnitude};
}

}  // namespace tessaly
