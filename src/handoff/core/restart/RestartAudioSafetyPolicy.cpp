/*
 * Computes, without side effects, which state to resume after a restart and how loud each step of
 * a fade-in is. The takeover and the rollback in RestartAudioSafety both pass the guardian's
 * stored snapshot as `original` and the controller's present one as `current`.
 */
#include "handoff/core/restart/RestartAudioSafetyPolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly::RestartAudioSafetyPolicy {

RestartAudioSnapshot recoverySnapshot(const RestartAudioSnapshot& original, const RestartAudioSnapshot& current,
                                      bool reset) {
    const bool sameOutput = current.outputUID == original.outputUID;
    RestartAudioSnapshot merged;
    merged.sourcePID = original.sourcePID;
    merged.outputUID = current.outputUID;
    // The stored master level belongs to the old output, so it is not applied to a different one.
    merged.volume = sameOutput ? original.volume : 0.0f;
    merged.muted = sameOutput ? original.muted : true;
    merged.routes = current.routes;
    // Walks the current outputs, so one that is no longer routed drops out. With original {A: 0.4,
    // B: 0.7} and current {B: 0.9, C: 0.5} the result is {B: 0.7, C: 0}.
    for (const auto& [uid, level] : current.independentVolumes) {
        auto kept = original.independentVolumes.find(uid);
        merged.independentVolumes[uid] = kept != original.independentVolumes.end() ? kept->second : 0.0f;
    }
    merged.applications = original.applications;
    const bool keepProcessing = !reset && sameOutput;
    merged.processing = keepProcessing ? original.processing : current.processing;
    merged.applicationTones = keepProcessing ? original.applicationTones : current.applicationTones;
    merged.independentMutes = current.independentMutes;
    return merged;
}

float ramp(float target, int step, int steps) {
    // A NaN would pass through the clamp, and zero steps would divide by zero, so both end here as
    // silence. Otherwise ramp(0.8, 3, 4) gives 0.6, and ramp(1.5, 9, 4) is clamped to 1.
    if (!std::isfinite(target) || steps < 1) return 0.0f;
    const float level = std::clamp(target, 0.0f, 1.0f);
    const int clampedStep = std::clamp(step, 0, steps);
    return level * static_cast<float>(clampedStep) / static_cast<float>(steps);
}

}  // namespace tessaly::RestartAudioSafetyPolicy
