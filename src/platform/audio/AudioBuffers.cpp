/*
 * Merges two mono channels into one left-right stream, in blocks of four frames where SSE2 is
 * available and singly for the rest.
 */
#include "platform/audio/AudioBuffers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly {

void interleaveStereo(const float* left, const float* right, float* out, std::uint32_t frames) noexcept {
    if (left == nullptr && right == nullptr) {
        std::memset(out, 0, static_cast<std::size_t>(frames) * 2 * sizeof(float));
        return;
    }
    std::uint32_t f = 0;
#if defined(__SSE2__)
    const __m128 silence = _mm_setzero_ps();
    // With 10 frames this loop copies 0 to 7 and the next one 8 and 9.
    for (; f + 4 <= frames; f += 4) {
        const __m128 l = left != nullptr ? _mm_loadu_ps(left + f) : silence;
        const __m128 r = right != nullptr ? _mm_loadu_ps(right + f) : silence;
        // The low halves give l0 r0 l1 r1, the high halves l2 r2 l3 r3.
        _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; f < frames; ++f) {
        out[2 * f] = left != nullptr ? left[f] : 0.0f;
        out[2 * f + 1] = right != nullptr ? right[f] : 0.0f;
    }
}

}  // namespace tessaly
