#pragma once

#include "model/tone/ToneParameters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What one bridge captures for one application. Bundle identifiers are unique among the
// configurations of one bridge (one per application row).
struct ApplicationTapConfiguration {
    std::string bundleID{};
    std::vector<std::uint32_t> processObjectIDs{};  // the application's audio process objects
    float gain = 1;                               // volume 0...1 before squaring; 0 when muted
    ToneParameters tone = ToneParameters::flat();
    std::optional<std::uint32_t> outputDeviceID{};  // the routed output; absent = the bridge's own
    float outputVolume = 1;                       // volume of that routed output

    friend bool operator==(const ApplicationTapConfiguration&, const ApplicationTapConfiguration&) = default;
};

}  // namespace tessaly
