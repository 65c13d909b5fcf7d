/*
 * Keeps the names of the views watching each spectrum and turns them into one yes or no for the
 * backend on every call. Registering, withdrawing and polling are the same call, so a view's poll
 * also renews its place.
 */
#include "controller/components/sound/EqualizerAnalysisFeed.h"

#include "engine/backend/ProcessTapAudioBackend.h"

namespace tessaly {

std::optional<EqualizerAnalysis> EqualizerAnalysisFeed::globalEqualizerAnalysis(const std::string& consumer, bool enabled) {
    if (enabled) globalConsumers_.insert(consumer);
    else globalConsumers_.erase(consumer);
    // The consumer stays registered while control is off, so the analysis is wanted again on the
    // first call after control returns.
    const bool wanted = !globalConsumers_.empty() && services_.controlEnabled();
    return services_.backend.equalizerAnalysis(wanted, std::nullopt);
}

std::optional<EqualizerAnalysis> EqualizerAnalysisFeed::independentEqualizerAnalysis(std::uint32_t deviceID,
                                                                                     const std::string& consumer, bool enabled) {
    const bool controlEnabled = services_.controlEnabled();
    if (enabled && controlEnabled) {
        // With control off, even an enabling call takes the other branch and withdraws the
        // consumer.
        routedConsumers_[deviceID].insert(consumer);
    } else if (auto entry = routedConsumers_.find(deviceID); entry != routedConsumers_.end()) {
        entry->second.erase(consumer);
    }
    const auto entry = routedConsumers_.find(deviceID);
    // Withdrawing the last consumer leaves an empty set in the map, so finding an entry does not
    // yet mean someone watches.
    const bool watched = entry != routedConsumers_.end() && !entry->second.empty();
    return services_.backend.equalizerAnalysis(watched && controlEnabled, deviceID);
}

std::optional<double> EqualizerAnalysisFeed::equalizerSampleRate(std::optional<std::uint32_t> routedDeviceID) const {
    return services_.backend.mixingSampleRate(routedDeviceID);
}

}  // namespace tessaly
