#pragma once

#include "engine/render/MixerSettings.h"
#include "model/backend/ApplicationTapConfiguration.h"

#include <cstdint>
#include <vector>

namespace tessaly {

// What a new bridge is built from, as the controller hands it to the backend.
struct ProcessTapBridgeRequest {
    std::uint32_t outputDeviceID = 0;
    std::vector<ApplicationTapConfiguration> applications{};
    // Processes the global tap must not capture (extended by the routed applications' processes).
    std::vector<std::uint32_t> bypassedProcessObjectIDs{};
    MixerSettings mixer{};
    // Taps start "muted when tapped" and become "muted" once the bridge runs.
    bool deferInitialMute = false;
};

}  // namespace tessaly
