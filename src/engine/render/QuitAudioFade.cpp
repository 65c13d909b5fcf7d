/*
 * Counts rendered frames against a fixed total and maps the ratio to a smoothstep weight; each
 * ramp starts at the weight where the previous one ended, so buffers join without a jump.
 */
#include "engine/render/QuitAudioFade.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr double blendSeconds = 2;
// Far beyond any device rate; keeps the frame count inside a signed 64-bit value.
constexpr double largestRate = 1e15;

float weight(std::int64_t rendered, std::int64_t total) {
    float p = static_cast<float>(rendered) / static_cast<float>(total);
    p = p > 0 ? std::min(p, 1.0f) : 0.0f;
    return p * p * (3 - 2 * p);
}

}  // namespace

QuitAudioFade::QuitAudioFade(double sampleRate) {
    if (!std::isfinite(sampleRate)) {
        totalFrames = 96000;
        return;
    }
    const double rate = std::clamp(sampleRate, 1.0, largestRate);
    // 44100 Hz gives 88200 frames; the minimum of 1 keeps weight() from dividing by zero.
    totalFrames = std::max<std::int64_t>(1, static_cast<std::int64_t>(blendSeconds * rate));
}

Ramp QuitAudioFade::nextRamp(std::int64_t frameCount) {
    const std::int64_t remaining = totalFrames - renderedFrames;
    // With 100 frames left, a request for 512 advances by 100 and the ramp ends at 1.
    const std::int64_t step = remaining <= 0 ? 0 : std::min(remaining, std::max<std::int64_t>(frameCount, 0));
    Ramp ramp;
    ramp.start = weight(renderedFrames, totalFrames);
    renderedFrames += step;
    ramp.end = weight(renderedFrames, totalFrames);
    return ramp;
}

}  // namespace tessaly
