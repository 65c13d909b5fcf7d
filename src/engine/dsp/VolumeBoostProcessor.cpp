/*
 * Raises the final mix by a smoothed factor and limits it frame by frame. For each frame,
 * applyVolumeBoost measures one peak across the channels, and nextGain moves ramp and limiter by
 * one frame and returns the gain for its samples. Both positions persist in the processor, so
 * frames must arrive in playing order.
 */
#include "engine/dsp/VolumeBoostProcessor.h"

#include "engine/render/GainState.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
constexpr float limiterCeiling = 0.98f;
constexpr float largestBoost = 4;
}  // namespace

float boostFactor(float boost) {
    if (!std::isfinite(boost)) return 1;
    return std::clamp(boost, 1.0f, largestBoost);
}

VolumeBoostProcessor VolumeBoostProcessor::startingAt(float boost) {
    VolumeBoostProcessor processor;
    processor.gain = boostFactor(boost);
    return processor;
}

float VolumeBoostProcessor::nextGain(float target, float peak, double sampleRate) {
    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 48000;
    const float goal = !std::isfinite(target) || target <= 1 ? 1.0f : std::min(target, largestBoost);
    if (cachedRate != rate) {
        cachedRate = rate;
        step = static_cast<float>(1 / (rate * 0.1));
        release = static_cast<float>(1 - std::exp(-1 / (rate * 0.1)));
    }
    gain += std::clamp(goal - gain, -step, step);

    // The exponential release only approaches 1; this branch reaches it exactly, so
    // applyVolumeBoost can return early again.
    if (gain == 1 && goal == 1) {
        attenuation = std::min(attenuation + step, 1.0f);  // boost fully off: linear recovery
        return gain * attenuation;
    }
    const float level = peak > 0 ? peak * gain : 0;
    // A peak of 0.5 at gain 4 gives level 2, so desired is 0.49 and the returned 1.96 brings the
    // peak to 0.98.
    const float desired = level > limiterCeiling ? limiterCeiling / level : 1;
    if (desired < attenuation) {
        attenuation = desired;
    } else {
        attenuation += (desired - attenuation) * release;
    }
    return gain * attenuation;
}

void applyVolumeBoost(RenderBufferList buffers, float target, VolumeBoostProcessor& processor, double sampleRate) {
    if (target <= 1 && processor.gain <= 1 && !(processor.attenuation < 1)) return;
    const std::size_t frames = largestFrameCount(buffers, true);
    for (std::size_t f = 0; f < frames; ++f) {
        float peak = 0;
        forEachSampleOfFrame(buffers, f, [&](float& x) {
            // An infinite sample would otherwise drive attenuation to 0 and hold down the frames
            // after it.
            if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
        });
        const float g = processor.nextGain(target, peak, sampleRate);
        forEachSampleOfFrame(buffers, f, [&](float& x) { x = std::isfinite(x) ? g * x : 0.0f; });
    }
}

namespace VolumeBoostScale {

float gain(float intensity) {
    if (!std::isfinite(intensity)) return 1;
    const float factor = (intensity - 1) * 6 + 1;
    // A huge finite intensity can overflow the product; it then reads as 1, not as the largest
    // boost.
    if (!std::isfinite(factor)) return 1;
    return std::clamp(factor, 1.0f, largestBoost);
}

double intensity(double gain) {
    if (!std::isfinite(gain) || gain <= 1) return 1;
    return 1 + (std::min(gain, static_cast<double>(largestBoost)) - 1) / 6;
}

int displayedPercent(float volume, float gain, bool enabled) {
    const float shown = clampedVolume(volume);
    // Volume 0.5 at gain 4 shows 75, since the gain enters as intensity 1.5.
    const float factor = enabled ? static_cast<float>(intensity(gain)) : 1.0f;
    return static_cast<int>(std::round(factor * shown * 100.0f));
}

}  // namespace VolumeBoostScale

}  // namespace tessaly
