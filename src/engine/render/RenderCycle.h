#pragma once

#include "engine/render/MixerState.h"
#include "engine/render/RenderBuffers.h"
#include "foundation/Clock.h"
#include "platform/HostClock.h"

namespace tessaly {

// What a render cycle reads the time from: the host clock of the output time stamps and the
// monotonic uptime (signal times, callback health, transition protection).
struct RenderClocks {
    const HostClock& host;
    const Clock& uptime;
};

// One render cycle of a bridge, with the mixer lock already held and the output buffers already
// zeroed: sums the captured applications through their gain ramps and tones, runs the global
// tone, output processing, transition protection, the master ramp, boost and limiter, the quit
// blend and the final hard limit, and around a quit or restart the handoff crossfade.
// Render thread: no allocation, no lock, no system call besides reading the clocks, no wait.
void mix(ConstRenderBufferList input, RenderBufferList output, const AudioTimeStamp& outputTime, MixerState& state,
         const RenderClocks& clocks);

// Scales the processed output by 1 - w and, with `includeRaw`, adds the raw capture scaled by w,
// where w runs linearly from `from` at the first frame to `to` at the last.
void crossfadeToUnprocessed(ConstRenderBufferList inputs, RenderBufferList outputs, float from, float to,
                            bool includeRaw);

}  // namespace tessaly
