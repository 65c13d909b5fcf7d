#pragma once

#include "platform/AudioBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tessaly {

// The render path works on the buffer lists of the audio hardware layer as spans: one
// interleaved buffer, or one buffer per channel; a buffer without data is skipped everywhere.
using RenderBufferList = std::span<AudioBuffer>;
using ConstRenderBufferList = std::span<const AudioBuffer>;

inline RenderBufferList buffersOf(AudioBufferList& list) { return {list.buffers, list.count}; }
inline ConstRenderBufferList buffersOf(const AudioBufferList& list) { return {list.buffers, list.count}; }

inline bool hasData(const AudioBuffer& buffer) { return buffer.data != nullptr; }
inline std::size_t channelCount(const AudioBuffer& buffer) { return std::max<std::size_t>(buffer.channels, 1); }
inline float& sampleAt(const AudioBuffer& buffer, std::size_t frame, std::size_t channel) {
    return buffer.data[frame * channelCount(buffer) + channel];
}

// An absolute sample value above this is audible.
inline constexpr float audibleThreshold = 0.00001f;

inline bool isAudible(const AudioBuffer& buffer) {
    if (!hasData(buffer)) return false;
    const std::size_t count = buffer.sampleCount();
    for (std::size_t i = 0; i < count; ++i) {
        if (std::fabs(buffer.data[i]) > audibleThreshold) return true;
    }
    return false;
}

inline bool anyAudible(ConstRenderBufferList buffers) {
    return std::any_of(buffers.begin(), buffers.end(), [](const AudioBuffer& b) { return isAudible(b); });
}

// The largest frame count in the list; buffers without data count only when asked to.
inline std::size_t largestFrameCount(ConstRenderBufferList buffers, bool includeBuffersWithoutData) {
    std::size_t largest = 0;
    for (const AudioBuffer& buffer : buffers) {
        if (hasData(buffer) || includeBuffersWithoutData) largest = std::max<std::size_t>(largest, buffer.frameCount());
    }
    return largest;
}

inline void fillWithZeros(ConstRenderBufferList buffers) {
    for (const AudioBuffer& buffer : buffers) {
        if (hasData(buffer)) std::fill_n(buffer.data, buffer.sampleCount(), 0.0f);
    }
}

// Multiplies every channel of one frame by `gain`.
inline void scaleFrame(const AudioBuffer& buffer, std::size_t frame, float gain) {
    const std::size_t channels = channelCount(buffer);
    float* samples = buffer.data + frame * channels;
    for (std::size_t c = 0; c < channels; ++c) samples[c] *= gain;
}

// Calls `visit(sample)` for every sample of frame `frame` in every buffer that has data and
// contains that frame: all channels of an interleaved buffer, the one sample of a channel buffer.
template <typename Visit>
void forEachSampleOfFrame(ConstRenderBufferList buffers, std::size_t frame, Visit&& visit) {
    for (const AudioBuffer& buffer : buffers) {
        if (!hasData(buffer) || frame >= buffer.frameCount()) continue;
        const std::size_t channels = channelCount(buffer);
        float* samples = buffer.data + frame * channels;
        for (std::size_t c = 0; c < channels; ++c) visit(samples[c]);
    }
}

// A frame count from a duration or rate product, rounded toward zero; NaN and negative values
// give 0 and values beyond the 64-bit range saturate, so no float-to-integer conversion is undefined.
inline std::int64_t truncatedFrames(double value) {
    if (!(value > 0)) return 0;
    if (value >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(value);
}

// max(1, truncate(seconds x rate)): the frame count of a duration at a rate.
inline std::int64_t durationFrames(double seconds, double sampleRate) {
    return std::max<std::int64_t>(1, truncatedFrames(seconds * sampleRate));
}

}  // namespace tessaly
