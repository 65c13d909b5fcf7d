// Samples that say who played them and when: sample `frame` of player `id` (1-255) is
// (id << 12 | frame mod 4096) / 2^21 on the left channel and its negative on the right. Exact in
// float, so a block that is one player's, untouched, decodes to one player and a run of frames,
// and a sum of two players or a changed level does not.
#pragma once

#include <cstdint>

namespace coded_samples {

inline constexpr std::uint32_t maxPlayer = 255;
inline constexpr float scale = 1.0f / (1 << 21);

inline float left(std::uint32_t id, std::uint32_t frame) {
    return static_cast<float>((id << 12) | (frame & 4095u)) * scale;
}

struct Decoded {
    std::uint32_t id = 0;     // 0: not a player's sample
    std::uint32_t frame = 0;  // mod 4096
};

inline Decoded decodeLeft(float sample) {
    if (!(sample > 0.0f)) return {};
    const auto code = static_cast<std::uint32_t>(sample / scale);
    const std::uint32_t id = code >> 12;
    if (id == 0 || id > maxPlayer || left(id, code) != sample) return {};
    return {id, code & 4095u};
}

}  // namespace coded_samples
