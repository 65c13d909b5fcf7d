#pragma once

// Buffer lists and time stamps handed to IO callbacks. Plain views over memory owned elsewhere:
// nothing here allocates, locks or throws, so the render path can use all of it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaly {

// One buffer of 32-bit float samples: `channels` interleaved channels (1 for one channel of a
// per-channel list) in `byteSize` bytes. `data` may be null; such a buffer is skipped.
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byteSize = 0;
    float* data = nullptr;

    std::uint32_t sampleCount() const noexcept { return byteSize / sizeof(float); }
    // byteSize / 4 / max(channels, 1).
    std::uint32_t frameCount() const noexcept { return sampleCount() / (channels > 0 ? channels : 1); }
    float* frame(std::uint32_t index) noexcept { return data + static_cast<std::size_t>(index) * channels; }
    const float* frame(std::uint32_t index) const noexcept { return data + static_cast<std::size_t>(index) * channels; }
    void clear() noexcept {
        if (data != nullptr) std::memset(data, 0, byteSize);
    }
};

// Either one interleaved buffer, or one buffer per channel.
struct AudioBufferList {
    AudioBuffer* buffers = nullptr;
    std::uint32_t count = 0;

    AudioBuffer& operator[](std::uint32_t index) noexcept { return buffers[index]; }
    const AudioBuffer& operator[](std::uint32_t index) const noexcept { return buffers[index]; }
    AudioBuffer* begin() noexcept { return buffers; }
    AudioBuffer* end() noexcept { return buffers + count; }
    const AudioBuffer* begin() const noexcept { return buffers; }
    const AudioBuffer* end() const noexcept { return buffers + count; }
    bool empty() const noexcept { return count == 0; }

    // Largest frame count among the buffers that have data.
    std::uint32_t frameCount() const noexcept {
        std::uint32_t frames = 0;
        for (const AudioBuffer& buffer : *this) {
            if (buffer.data != nullptr && buffer.frameCount() > frames) frames = buffer.frameCount();
        }
        return frames;
    }
    void clear() noexcept {
        for (AudioBuffer& buffer : *this) buffer.clear();
    }
};

// When a buffer is played or was captured. `hostTime` is in host ticks (HostClock converts).
struct AudioTimeStamp {
    enum Flags : std::uint32_t { sampleTimeValid = 1u << 0, hostTimeValid = 1u << 1 };

    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;

    bool hasHostTime() const noexcept { return (flags & hostTimeValid) != 0; }
    bool hasSampleTime() const noexcept { return (flags & sampleTimeValid) != 0; }
};

// Writes `frames` frames of two mono channels into `out` interleaved (left, right); a null channel
// is silence. Four frames at a time: with 128 inputs a cycle, a sample-by-sample copy was a quarter
// of an aggregate's time on the data thread. Any thread; wait-free.
void interleaveStereo(const float* left, const float* right, float* out, std::uint32_t frames) noexcept;

}  // namespace tessaly
