#include "equalizer/controls/EqualizerBandMath.h"

#include <charconv>
#include <cmath>

namespace tessaly {

std::string EqualizerGainText::string(double gain) {
    // to_chars never reads the C library's locale (which Qt sets from the environment), so the
    // decimal point stays "." for every user.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, gain, std::chars_format::fixed, 1);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0.0");
    if (text == "-0.0" || text == "0.0") return "0.0";
    if (text.front() != '-') text.insert(text.begin(), '+');
    return text;
}

double steppedBandGain(double current, int direction) {
    const double tenths = std::round(current * 10);  // std::round takes halves away from zero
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
