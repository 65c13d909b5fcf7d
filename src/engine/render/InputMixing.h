#pragma once

#include "engine/dsp/ToneProcessor.h"
#include "engine/render/RenderBuffers.h"
#include "engine/render/QuitAudioFade.h"

#include <algorithm>
#include <span>

namespace tessaly {

// How the render cycle adds its inputs into the outputs (render thread; no allocation).

// The gain at frame `f` of a ramp spread over `frames` frames (the last frame has the end gain).
inline float rampGain(Ramp ramp, std::size_t f, std::size_t frames) {
    if (frames < 2) return ramp.end;
    return ramp.start + (ramp.end - ramp.start) * static_cast<float>(f) / static_cast<float>(frames - 1);
}

// Adds frames [start, start + processed.size()) of one input buffer into the outputs: channels 0
// and 1 as `processed` holds them, further channels raw, each frame scaled by the ramp over the
// input's own frame count. A mono capture feeds its one (processed) sample to both output channels.
inline void addInputBlock(const AudioBuffer& input, RenderBufferList outputs, Ramp ramp, std::size_t start,
                          std::span<const StereoFrame> processed) {
    const std::size_t inputChannels = channelCount(input);
    const std::size_t frames = input.frameCount();
    const std::size_t channels = std::max<std::size_t>(inputChannels, 2);
    const std::size_t count = processed.size();
    const bool steadyGain = ramp.start == ramp.end;  // start + 0 x f / (n - 1) is exactly start
    auto gainAt = [&](std::size_t f) { return steadyGain ? ramp.end : rampGain(ramp, f, frames); };
    auto valueAt = [&](std::size_t f, std::size_t c) {
        const StereoFrame& frame = processed[f - start];
        if (c == 0) return frame.left;
        if (c == 1) return inputChannels >= 2 ? frame.right : frame.left;
        return sampleAt(input, f, c);
    };
    if (outputs.size() == 1) {
        const AudioBuffer& out = outputs[0];
        if (!hasData(out)) return;
        const std::size_t written = std::min(channels, channelCount(out));
        const std::size_t end = std::min<std::size_t>(start + count, out.frameCount());
        if (written == 2) {  // the usual stereo pair, without the per-channel choice
            const bool mono = inputChannels == 1;
            for (std::size_t f = start; f < end; ++f) {
                const float g = gainAt(f);
                const StereoFrame& frame = processed[f - start];
                float* target = out.data + f * channelCount(out);
                target[0] += g * frame.left;
                target[1] += g * (mono ? frame.left : frame.right);
            }
            return;
        }
        for (std::size_t f = start; f < end; ++f) {
            const float g = gainAt(f);
            float* target = out.data + f * channelCount(out);
            for (std::size_t c = 0; c < written; ++c) target[c] += g * valueAt(f, c);
        }
        return;
    }
    const std::size_t written = std::min(channels, outputs.size());
    for (std::size_t c = 0; c < written; ++c) {
        const AudioBuffer& out = outputs[c];
        if (!hasData(out)) continue;
        const std::size_t end = std::min<std::size_t>(start + count, out.sampleCount());
        if (c >= 2) {
            for (std::size_t f = start; f < end; ++f) out.data[f] += gainAt(f) * sampleAt(input, f, c);
            continue;
        }
        const bool left = c == 0 || inputChannels == 1;
        for (std::size_t f = start; f < end; ++f) {
            const StereoFrame& frame = processed[f - start];
            out.data[f] += gainAt(f) * (left ? frame.left : frame.right);
        }
    }
}

// Adds a whole input buffer, its channels 0 and 1 as `process(start, count)` returns them for each
// block of frames.
template <typename Process>
void addInput(const AudioBuffer& input, RenderBufferList outputs, Ramp ramp, Process&& process) {
    const std::size_t frames = input.frameCount();
    for (std::size_t start = 0; start < frames; start += ToneProcessor::blockFrames) {
        const std::size_t count = std::min(ToneProcessor::blockFrames, frames - start);
        addInputBlock(input, outputs, ramp, start, process(start, count));
    }
}

}  // namespace tessaly
