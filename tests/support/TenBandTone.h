#pragma once

#include "model/tone/ToneParameters.h"

namespace tessaly::test {

// The ten graphic bands, alternately raised and lowered: a tone that exercises every filter.
inline ToneParameters tenBandTone() {
    ToneParameters tone;
    for (std::size_t i = 0; i < ToneParameters::graphicBandCount; ++i) {
        tone.bands.push_back(EqualizerBand{.frequency = ToneParameters::graphicFrequencies[i],
                                           .gain = (i % 2 == 0 ? 4.0 : -3.0), .q = ToneParameters::graphicQ});
    }
    return tone;
}

}  // namespace tessaly::test
