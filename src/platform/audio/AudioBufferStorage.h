#pragma once

#include "platform/audio/AudioBuffers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessaly {

// Owns the samples behind an AudioBufferList. Allocates only when built; setFrames() within the
// capacity only changes the byte sizes, so a render loop can reuse one storage without allocating.
class AudioBufferListStorage {
public:
    AudioBufferListStorage() = default;
    // One buffer per entry of `channelsPerBuffer`, each holding `capacityFrames` frames.
    AudioBufferListStorage(std::vector<std::uint32_t> channelsPerBuffer, std::uint32_t capacityFrames)
        : channels_(std::move(channelsPerBuffer)), capacityFrames_(capacityFrames), buffers_(channels_.size()) {
        std::size_t offset = 0;
        std::vector<std::size_t> offsets;
        for (std::uint32_t c : channels_) {
            offsets.push_back(offset);
            offset += static_cast<std::size_t>(std::max<std::uint32_t>(c, 1)) * capacityFrames;
        }
        samples_.assign(offset, 0.0f);
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            buffers_[i].channels = channels_[i];
            buffers_[i].data = samples_.data() + offsets[i];
        }
        setFrames(capacityFrames);
    }
    static AudioBufferListStorage interleaved(std::uint32_t channels, std::uint32_t frames) {
        return AudioBufferListStorage({channels}, frames);
    }
    static AudioBufferListStorage perChannel(std::uint32_t channels, std::uint32_t frames) {
        return AudioBufferListStorage(std::vector<std::uint32_t>(channels, 1), frames);
    }

    AudioBufferListStorage(AudioBufferListStorage&&) noexcept = default;
    AudioBufferListStorage& operator=(AudioBufferListStorage&&) noexcept = default;
    AudioBufferListStorage(const AudioBufferListStorage&) = delete;
    AudioBufferListStorage& operator=(const AudioBufferListStorage&) = delete;

    AudioBufferList& list() noexcept {
        list_ = AudioBufferList{buffers_.data(), static_cast<std::uint32_t>(buffers_.size())};
        return list_;
    }
    std::uint32_t capacityFrames() const noexcept { return capacityFrames_; }
    // Sets every buffer's byte size to `frames` frames (at most the capacity). Never allocates.
    void setFrames(std::uint32_t frames) noexcept {
        frames = std::min(frames, capacityFrames_);
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            buffers_[i].byteSize = std::max<std::uint32_t>(channels_[i], 1) * frames * sizeof(float);
        }
    }
    void clear() noexcept { list().clear(); }

private:
    std::vector<std::uint32_t> channels_;
    std::uint32_t capacityFrames_ = 0;
    std::vector<AudioBuffer> buffers_;
    std::vector<float> samples_;
    AudioBufferList list_;
};

}  // namespace tessaly
