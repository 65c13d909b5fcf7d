#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tessaly {

// One buffer of 32-bit float samples as the render callback receives it: either interleaved
// frames of `channels` samples, or one channel of a one-buffer-per-channel list. A buffer without
// data is skipped by every operation. Plain view: the memory belongs to the caller.
struct RenderBuffer {
    std::uint32_t channels = 1;
    std::uint32_t byteSize = 0;
    float* data = nullptr;

    bool hasData() const { return data != nullptr; }
    std::size_t channelCount() const { return std::max<std::size_t>(channels, 1); }
    std::size_t sampleCount() const { return byteSize / sizeof(float); }
    std::size_t frameCount() const { return sampleCount() / channelCount(); }
    float& sample(std::size_t frame, std::size_t channel) const { return data[frame * channelCount() + channel]; }
};

using RenderBufferList = std::span<RenderBuffer>;
using ConstRenderBufferList = std::span<const RenderBuffer>;

// The output time stamp of a render cycle; the host time is monotonic nanoseconds.
struct RenderTimeStamp {
    bool hostTimeValid = false;
    std::uint64_t hostTimeNanoseconds = 0;
};

// An absolute sample value above this is audible.
inline constexpr float audibleThreshold = 0.00001f;

inline bool isAudible(const RenderBuffer& buffer) {
    if (!buffer.hasData()) return false;
    const std::size_t count = buffer.sampleCount();
    for (std::size_t i = 0; i < count; ++i) {
        if (std::fabs(buffer.data[i]) > audibleThreshold) return true;
    }
    return false;
}

inline bool anyAudible(ConstRenderBufferList buffers) {
    return std::any_of(buffers.begin(), buffers.end(), [](const RenderBuffer& b) { return isAudible(b); });
}

// The largest frame count in the list; buffers without data count only when asked to.
inline std::size_t largestFrameCount(ConstRenderBufferList buffers, bool includeBuffersWithoutData) {
    std::size_t largest = 0;
    for (const RenderBuffer& buffer : buffers) {
        if (buffer.hasData() || includeBuffersWithoutData) largest = std::max(largest, buffer.frameCount());
    }
    return largest;
}

inline void fillWithZeros(ConstRenderBufferList buffers) {
    for (const RenderBuffer& buffer : buffers) {
        if (buffer.hasData()) std::fill_n(buffer.data, buffer.sampleCount(), 0.0f);
    }
}

// Multiplies every channel of one frame by `gain`.
inline void scaleFrame(const RenderBuffer& buffer, std::size_t frame, float gain) {
    const std::size_t channels = buffer.channelCount();
    float* samples = buffer.data + frame * channels;
    for (std::size_t c = 0; c < channels; ++c) samples[c] *= gain;
}

// Calls `visit(sample)` for every sample of frame `frame` in every buffer that has data and
// contains that frame: all channels of an interleaved buffer, the one sample of a channel buffer.
template <typename Visit>
void forEachSampleOfFrame(ConstRenderBufferList buffers, std::size_t frame, Visit&& visit) {
    for (const RenderBuffer& buffer : buffers) {
        if (!buffer.hasData() || frame >= buffer.frameCount()) continue;
        const std::size_t channels = buffer.channelCount();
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
