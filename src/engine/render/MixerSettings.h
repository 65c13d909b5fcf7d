#pragma once

#include "model/tone/OutputProcessingConfiguration.h"

#include <optional>

namespace tessaly {

// How a bridge's mixer starts: the part of a bridge request that reaches the mixer unchanged
// (a routed child bridge adapts its volume and processing to its own output).
struct MixerSettings {
    float initialVolume = 1;  // master volume 0...1, stored squared
    // Ramp length of every gain, and a start-up fade of the master; absent = 15 ms ramps.
    std::optional<double> fadeInDuration{};
    bool transitionProtectionEnabled = false;
    // The master stays silent until a device-switch fade releases it.
    bool holdInitialOutput = false;
    OutputProcessingConfiguration outputProcessing{};
};

}  // namespace tessaly
