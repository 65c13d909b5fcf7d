#pragma once

#include "engine/render/RenderBuffers.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace tessaly::test {

// Owns the samples behind a render buffer list: one interleaved buffer or one buffer per channel.
class TestBuffers {
public:
    static TestBuffers interleaved(std::size_t channels, std::size_t frames) {
        TestBuffers buffers;
        buffers.add(static_cast<std::uint32_t>(channels), frames);
        return buffers;
    }
    static TestBuffers planar(std::size_t channels, std::size_t frames) {
        TestBuffers buffers;
        for (std::size_t c = 0; c < channels; ++c) buffers.add(1, frames);
        return buffers;
    }

    TestBuffers() = default;
    // Copies own their samples: the copy's buffers point at its own storage.
    TestBuffers(const TestBuffers& other) : storage_(other.storage_), buffers_(other.buffers_), dropped_(other.dropped_) {
        relink();
    }
    TestBuffers& operator=(const TestBuffers& other) {
        storage_ = other.storage_;
        buffers_ = other.buffers_;
        dropped_ = other.dropped_;
        relink();
        return *this;
    }
    TestBuffers(TestBuffers&&) = default;
    TestBuffers& operator=(TestBuffers&&) = default;

    void add(std::uint32_t channels, std::size_t frames) {
        storage_.emplace_back(frames * std::max<std::uint32_t>(channels, 1), 0.0f);
        buffers_.push_back({channels, static_cast<std::uint32_t>(storage_.back().size() * sizeof(float)), nullptr});
        dropped_.push_back(false);
        relink();
    }
    // Detaches the data of buffer `index` (a buffer "without data").
    void dropData(std::size_t index) {
        dropped_[index] = true;
        relink();
    }

    RenderBufferList list() { return buffers_; }
    AudioBufferList audioList() { return {buffers_.data(), static_cast<std::uint32_t>(buffers_.size())}; }
    AudioBuffer& buffer(std::size_t index) { return buffers_[index]; }
    std::vector<float>& samples(std::size_t index = 0) { return storage_[index]; }
    // Sample (frame, channel) whatever the layout.
    float& at(std::size_t frame, std::size_t channel) {
        if (buffers_.size() == 1) return sampleAt(buffers_[0], frame, channel);
        return storage_[channel][frame];
    }
    std::size_t frames() const { return buffers_.empty() ? 0 : buffers_[0].frameCount(); }
    std::size_t channels() const { return buffers_.size() == 1 ? channelCount(buffers_[0]) : buffers_.size(); }

    // Every channel of every frame set by `value(frame, channel)`.
    template <typename Value>
    TestBuffers& fill(Value value) {
        for (std::size_t f = 0; f < frames(); ++f) {
            for (std::size_t c = 0; c < channels(); ++c) at(f, c) = static_cast<float>(value(f, c));
        }
        return *this;
    }
    TestBuffers& fillConstant(float value) {
        return fill([value](std::size_t, std::size_t) { return value; });
    }
    // A sine of `hertz` at `sampleRate` and `amplitude` in every channel, continuing from `startFrame`.
    TestBuffers& fillSine(double hertz, double sampleRate, double amplitude, std::size_t startFrame = 0) {
        return fill([&](std::size_t f, std::size_t) {
            return amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(startFrame + f) / sampleRate);
        });
    }

private:
    void relink() {
        for (std::size_t i = 0; i < buffers_.size(); ++i) buffers_[i].data = dropped_[i] ? nullptr : storage_[i].data();
    }
    std::vector<std::vector<float>> storage_;
    std::vector<AudioBuffer> buffers_;
    std::vector<bool> dropped_;
};

}  // namespace tessaly::test
