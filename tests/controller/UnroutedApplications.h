#pragma once

#include "controller/components/applications/ApplicationRouteReadings.h"
#include "controller/components/outputs/OutputState.h"

namespace tessaly::test {

// No application is routed: each plays on the current output, whose remembered volumes hold its
// volume.
struct UnroutedApplications final : ApplicationRouteReadings {
    explicit UnroutedApplications(const OutputState& outputs) : outputs(outputs) {}

    std::optional<std::uint32_t> applicationOutputID(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> applicationVolumeOwner(const std::string&) const override { return outputs.currentOutputUID(); }

    const OutputState& outputs;
};

}  // namespace tessaly::test
