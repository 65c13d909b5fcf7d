#pragma once

#include "engine/dsp/LoudnessBalancer.h"
#include "engine/render/RenderBuffers.h"
#include "model/tone/OutputProcessingConfiguration.h"

namespace tessaly {

class ToneProcessor;

// The output side of the render cycle, in place on the mixed buffers. Render thread, under the
// mixer lock; none of them allocates or fails.

// Runs channels 0 and 1 (of the first buffer, or of the first two one-channel buffers) through
// `processor`; a single mono buffer feeds both of its inputs with the same sample.
void applyGlobalTone(RenderBufferList buffers, ToneProcessor& processor);

// Mono, channel swap, balance and night mode as `configuration` asks; returns at once, leaving
// the buffers bit-identical, when the configuration changes nothing.
void applyOutputProcessing(RenderBufferList buffers, const OutputProcessingConfiguration& configuration,
                           LoudnessBalancer& balancer, double sampleRate);

// Night mode: one balancer gain per frame, shared by all channels.
void applyLoudnessBalance(RenderBufferList buffers, LoudnessBalancer& balancer, double sampleRate);

// Non-finite samples become 0 and everything is clipped to -1 ... 1.
void sanitizeAndLimit(RenderBufferList buffers);

}  // namespace tessaly
