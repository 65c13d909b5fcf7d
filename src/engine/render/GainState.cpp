/*
 * Moves a gain linearly toward its target, one rendered buffer at a time. retarget sets how many
 * frames the move takes, nextRamp spends them and returns each buffer's end points, and
 * continueStartupFade takes over an unfinished fade, for which target must already be set.
 */
#include "engine/render/GainState.h"

#include "engine/render/RenderBuffers.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

Ramp GainState::nextRamp(std::int64_t frameCount, bool hasSignal) {
    if (holdsOutput) return {0, 0};
    if (waitsForAudibleStart) {
        if (!hasSignal) return {current, current};
        waitsForAudibleStart = false;
    }
    const float start = current;
    if (remainingFrames >= 1 && frameCount >= 1) {
        const std::int64_t step = std::min(remainingFrames, frameCount);
        const std::int64_t remainingBefore = remainingFrames;
        current = start + (target - start) * static_cast<float>(step) / static_cast<float>(remainingBefore);
        remainingFrames -= step;
        // With 720 frames left and buffers of 512, the first ends 512/720 of the way; the second
        // spreads the last 208 frames' change over its whole length.
        if (remainingBefore <= frameCount) {
            current = target;
            isStartupFade = false;
            return {start, target};
        }
        return {start, current};
    }
    current = target;
    return {start, target};
}

void GainState::retarget(float newTarget) {
    target = newTarget;
    remainingFrames = current == newTarget ? 0 : rampLengthFrames;
}

void GainState::continueStartupFade(const GainState& old, double oldRate, double newRate) {
    const bool usableRates = std::isfinite(oldRate) && std::isfinite(newRate) && oldRate > 0 && newRate > 0;
    if (!old.isStartupFade || old.remainingFrames < 1 || !(old.target > 0) || !usableRates) return;
    float progress = old.current / old.target;
    // The order of these comparisons also turns NaN into 0.
    progress = progress > 1 ? 1.0f : (progress > 0 ? progress : 0.0f);
    current = target * progress;
    const double frames = std::round(newRate * static_cast<double>(old.remainingFrames) / oldRate);
    // 480 frames left at 48000 become 441 at 44100; later retargets use this length too.
    remainingFrames = rampLengthFrames = std::max<std::int64_t>(1, truncatedFrames(frames));
    waitsForAudibleStart = old.waitsForAudibleStart;
    isStartupFade = true;
}

float clampedVolume(float volume) {
    if (!std::isfinite(volume) || volume <= 0) return 0;
    return std::min(volume, 1.0f);
}

}  // namespace tessaly
