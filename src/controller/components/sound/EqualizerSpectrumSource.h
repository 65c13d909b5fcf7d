#pragma once

#include "engine/dsp/EqualizerAnalysis.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// The running bridge's equaliser analysis and mixing rate as the equaliser editor reads them:
// EqualizerAnalysisFeed serves them in the app, tests serve a fake. Main thread only.
class EqualizerSpectrumSource {
public:
    virtual ~EqualizerSpectrumSource() = default;

    // Registers (`enabled`) or withdraws `consumer` of the global equaliser's live spectrum and
    // returns the latest snapshot, if any: none while no consumer is left or control is off.
    virtual std::optional<EqualizerAnalysis> globalEqualizerAnalysis(const std::string& consumer, bool enabled) = 0;
    // The same for the equaliser of the routed output `deviceID`.
    virtual std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t deviceID,
                                                                          const std::string& consumer, bool enabled) = 0;
    // The rate the running bridge mixes at (its routed child's for `routedDeviceID`); none without
    // a bridge or such a child. Never waits for the render thread.
    virtual std::optional<double> equalizerSampleRate(std::optional<std::uint32_t> routedDeviceID) const = 0;
};

}  // namespace tessaly
