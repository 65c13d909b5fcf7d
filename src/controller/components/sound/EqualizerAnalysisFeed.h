#pragma once

#include "controller/components/sound/EqualizerSpectrumSource.h"

#include <functional>
#include <map>
#include <set>

namespace tessaly {

class ProcessTapAudioBackend;

// Who watches the live spectrum of which equaliser: the bridge analyses the global equaliser's
// output while any view watches it, and a routed output's while any view watches that one, and
// neither while control is off (a consumer registered then is not kept for the routed outputs;
// a view registers again on each poll). Main thread only.
class EqualizerAnalysisFeed final : public EqualizerSpectrumSource {
public:
    struct Services {
        const ProcessTapAudioBackend& backend;
        // The controller's master switch of every control action.
        std::function<bool()> controlEnabled;
    };

    explicit EqualizerAnalysisFeed(Services services) : services_(std::move(services)) {}

    std::optional<EqualizerAnalysis> globalEqualizerAnalysis(const std::string& consumer, bool enabled) override;
    std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t deviceID, const std::string& consumer,
                                                                  bool enabled) override;
    std::optional<double> equalizerSampleRate(std::optional<std::uint32_t> routedDeviceID) const override;

private:
    Services services_;
    std::set<std::string> globalConsumers_;
    std::map<std::uint32_t, std::set<std::string>> routedConsumers_;
};

}  // namespace tessaly
