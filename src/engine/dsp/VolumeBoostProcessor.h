#pragma once

#include "engine/render/RenderBuffers.h"

namespace tessaly {

// The boost stage of one output: multiplies the final mix by a factor of 1 ... 4 that moves
// toward its target by at most 1.0 per 100 ms, and keeps each frame's peak at or below 0.98 with
// an instant-attack limiter that releases with a 100 ms time constant.
// Threads: lives in the mixer state; render thread under the mixer lock; no allocation.
struct VolumeBoostProcessor {
    float gain = 1;
    float attenuation = 1;  // limiter gain, at most 1
    double cachedRate = 0;  // rate of `step` and `release`; 0 = none yet
    float step = 0;         // largest change of `gain` per frame
    float release = 0;      // limiter release coefficient per frame

    // A processor starting at the configured boost (absent or non-finite read as 1, clamped to 1 ... 4).
    static VolumeBoostProcessor startingAt(float boost);

    // The gain for one frame whose peak before boosting is `peak`.
    float nextGain(float target, float peak, double sampleRate);
};

// The configured boost as a factor: 1 when not finite, clamped to 1 ... 4.
float boostFactor(float boost);

// Boosts and limits `buffers` in place; every channel of a frame shares one gain. Non-finite
// samples become 0. Costs nothing while the boost is off and the limiter has recovered.
void applyVolumeBoost(RenderBufferList buffers, float target, VolumeBoostProcessor& processor, double sampleRate);

// The boost control's intensity (100 % ... 150 % shown as 1 ... 1.5) and the factor it gives.
namespace VolumeBoostScale {
float gain(float intensity);
// The intensity that shows a boost factor: 1 + (min(gain, 4) - 1) / 6, and 1 for a gain that is
// not finite or at most 1.
double intensity(double gain);
// The percentage shown for a volume 0 ... 1 with the boost factor applied when enabled (0 ... 150).
int displayedPercent(float volume, float gain, bool enabled);
}  // namespace VolumeBoostScale

}  // namespace tessaly
