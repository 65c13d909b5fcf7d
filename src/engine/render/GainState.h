#pragma once

#include "engine/render/QuitAudioFade.h"

#include <cstdint>

namespace tessaly {

// A linear gain ramp of the mixer: the master volume or one application's gain. Gains are
// volumes squared. A ramp always ends with `current` exactly at `target`.
// Threads: lives in the mixer state; touched only under the mixer lock.
struct GainState {
    float current = 0;
    float target = 0;
    std::int64_t remainingFrames = 0;
    std::int64_t rampLengthFrames = 720;
    // The ramp stands still until a buffer with audible signal is rendered.
    bool waitsForAudibleStart = false;
    // The ramp is a fade-in after a start or device switch, which a successor bridge may continue.
    bool isStartupFade = false;
    // Gain forced to 0 and ramp frozen (a bridge built to hold its initial output).
    bool holdsOutput = false;

    // The gains at the start and end of the next `frameCount` frames; advances the ramp.
    Ramp nextRamp(std::int64_t frameCount, bool hasSignal);
    // Moves the target and starts a ramp of `rampLengthFrames` unless `current` is already there.
    void retarget(float newTarget);
    // Continues a predecessor's start-up fade at the same relative progress, converting its
    // remaining frames from `oldRate` to `newRate`.
    void continueStartupFade(const GainState& old, double oldRate, double newRate);
};

// A volume as the mixer takes it: finite values above 0, capped at 1; everything else is 0.
float clampedVolume(float volume);

}  // namespace tessaly
