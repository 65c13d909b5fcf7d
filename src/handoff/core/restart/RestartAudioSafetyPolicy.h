#pragma once

#include "handoff/core/restart/RestartAudioSnapshot.h"

namespace tessaly {

// The two pure decisions of taking audio back after a protected restart.
namespace RestartAudioSafetyPolicy {

// The state to resume: what the user had (master volume and mute, the applications, processing
// and tones) while the default output is unchanged; on another output it comes back muted at
// volume 0 with that output's processing. Routes and routed mutes are the current ones; routed
// volumes keep the original value of outputs still routed and start at 0 for newly routed ones.
// `reset` takes the current processing and tones even on the same output.
RestartAudioSnapshot recoverySnapshot(const RestartAudioSnapshot& original, const RestartAudioSnapshot& current,
                                      bool reset);

// Step `step` of `steps` of a linear ramp from 0 to `target`: clamp(target, 0, 1) *
// clamp(step, 0, steps) / steps; 0 for a target that is not finite or fewer than 1 step.
float ramp(float target, int step, int steps);

}  // namespace RestartAudioSafetyPolicy
}  // namespace tessaly
