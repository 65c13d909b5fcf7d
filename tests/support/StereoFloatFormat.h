#pragma once

#include <spa/param/audio/format-utils.h>

#include <cstdint>

namespace tessaly::test {

// The format the test programs' and benchmarks' streams offer: stereo (FL, FR) 32-bit float,
// interleaved, at `rate`. Not copied: the format points into its own buffer.
class StereoFloatFormat {
public:
    explicit StereoFloatFormat(std::uint32_t rate) {
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer_, sizeof(buffer_));
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.channels = 2;
        info.rate = rate;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        format_ = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    }
    StereoFloatFormat(const StereoFloatFormat&) = delete;
    StereoFloatFormat& operator=(const StereoFloatFormat&) = delete;

    // The one parameter to connect a stream with.
    const spa_pod** params() { return &format_; }

private:
    std::uint8_t buffer_[1024];
    const spa_pod* format_ = nullptr;
};

}  // namespace tessaly::test
