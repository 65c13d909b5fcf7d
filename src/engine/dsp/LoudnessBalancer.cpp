/*
 * Smooths each frame's peak into an envelope, maps that to a target gain and moves the current
 * gain towards it. Envelope and gain carry over between calls, so one instance must see its frames
 * in order, once each.
 */
#include "engine/dsp/LoudnessBalancer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tessaly {

namespace {

// The share of the old value kept per frame: at 48000 Hz, 0.003 s is 144 frames, after which 1/e
// of a step remains.
float coefficient(double sampleRate, double seconds) { return static_cast<float>(std::exp(-1 / (sampleRate * seconds))); }

// The night-mode curve's constants, exactly as 32-bit floats.
const float compressionKnee = std::bit_cast<float>(std::uint32_t{0x3DCCCCCD});     // 0.1
const float compressionPower = std::bit_cast<float>(std::uint32_t{0x3F2AAAAB});    // 2/3
const float liftFloorOffset = std::bit_cast<float>(std::uint32_t{0xBA83126F});     // -0.001
const float liftSpan = std::bit_cast<float>(std::uint32_t{0x3C1374BC});            // 0.009
const float largestLift = std::bit_cast<float>(std::uint32_t{0x3ECCCCCC});         // just below 0.4

}  // namespace

float LoudnessBalancer::nextGain(float peak, double sampleRate) {
    if (!std::isfinite(peak) || !std::isfinite(sampleRate) || !(sampleRate > 0)) return 1;
    if (rate != sampleRate) {
        rate = sampleRate;
        attack = coefficient(sampleRate, 0.003);
        release = coefficient(sampleRate, 0.2);
        gainAttack = coefficient(sampleRate, 0.003);
        gainRelease = coefficient(sampleRate, 0.12);
    }
    const float level = std::fabs(peak);
    const float k = envelope < level ? attack : release;
    envelope = envelope * k + level * (1 - k);

    float target = 1;
    if (std::isfinite(envelope)) {
        // An envelope of 0.8 gives (0.1 / 0.8)^(2/3) = 0.25.
        const float compression =
            envelope > compressionKnee ? powf(compressionKnee / envelope, compressionPower) : 1.0f;
        // The lift ramps up between envelopes 0.001 and 0.01, so 0.0055 gives about 1.2; above
        // that it stays at its maximum and multiplies the compression too.
        const float x = (envelope + liftFloorOffset) / liftSpan;
        const float lift = x <= 0 ? 1.0f : 1 + std::min(x, 1.0f) * largestLift;
        target = lift * compression;
    }
    const float smoothing = target < gain ? gainAttack : gainRelease;
    gain = gain * smoothing + target * (1 - smoothing);
    return gain;
}

}  // namespace tessaly
