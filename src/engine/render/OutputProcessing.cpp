/*
 * Shapes the mixed output in place: tone on the front channel pair, then mono, swap, balance and
 * loudness gain, and last a clip that also removes non-finite values. The pair can lie interleaved
 * in one buffer or be split over the first two, so the stereo steps branch on that layout. The
 * tone processor and the balancer are handed on by mutable reference and fed frame by frame in
 * playing order, so a cycle must run each step once over its frames.
 */
#include "engine/render/OutputProcessing.h"

#include "engine/dsp/ToneProcessor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessaly {

namespace {

// Comparing two such vectors gives an integer lane of all ones where true and 0 where false, which
// sanitizeAndLimit uses as a mask.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int Ints4 __attribute__((vector_size(16)));

// All exponent bits set means infinity or NaN. The integer test also holds where the compiler
// assumes finite math and could drop a floating-point check.
float finiteOrZero(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

}  // namespace

void applyGlobalTone(RenderBufferList buffers, ToneProcessor& processor) {
    if (buffers.empty() || !hasData(buffers[0])) return;
    const AudioBuffer& first = buffers[0];
    const std::size_t frames = first.frameCount();
    if (processor.passesFramesUnchanged()) {
        // What the tone would do: channels 0 and 1 stay as they are but where not finite.
        const std::size_t channels = channelCount(first);
        // Of 6 interleaved channels, samples 0 and 1 of each frame are checked; 2 to 5 keep their
        // bits, as the tone does not reach them.
        if (channels > 2) {
            for (std::size_t f = 0; f < frames; ++f) {
                for (std::size_t c = 0; c < 2; ++c) sampleAt(first, f, c) = finiteOrZero(sampleAt(first, f, c));
            }
            return;
        }
        std::size_t count = frames * channels;
        if (channels == 1 && buffers.size() >= 2 && hasData(buffers[1])) {
            // Both halves of a split pair stop at the shorter one, as in the processing path
            // below: 512 and 480 samples give 480.
            count = std::min<std::size_t>(frames, buffers[1].sampleCount());
            for (std::size_t i = 0; i < count; ++i) buffers[1].data[i] = finiteOrZero(buffers[1].data[i]);
        }
        for (std::size_t i = 0; i < count; ++i) first.data[i] = finiteOrZero(first.data[i]);
        return;
    }
    if (channelCount(first) >= 2) {
        for (std::size_t f = 0; f < frames; ++f) {
            float& left = sampleAt(first, f, 0);
            float& right = sampleAt(first, f, 1);
            const StereoFrame out = processor.processStereo(left, right);
            left = out.left;
            right = out.right;
        }
    } else if (buffers.size() >= 2 && hasData(buffers[1])) {
        const std::size_t pairs = std::min<std::size_t>(frames, buffers[1].sampleCount());
        for (std::size_t i = 0; i < pairs; ++i) {
            const StereoFrame out = processor.processStereo(first.data[i], buffers[1].data[i]);
            first.data[i] = out.left;
            buffers[1].data[i] = out.right;
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i) first.data[i] = processor.processStereo(first.data[i], first.data[i]).left;
    }
}

namespace {

// The order matters: balance comes after the swap, so it acts on the side that is heard. With mono
// and balance 0.25, left 0.8 and right 0.2 both become 0.5, then left drops to 0.375. At 1 the
// left side is silent, at -1 the right.
struct ChannelOperations {
    bool mono;
    bool swap;
    float balance;

    void apply(float& left, float& right) const {
        if (mono) left = right = (left + right) * 0.5f;
        if (swap) std::swap(left, right);
        if (balance < 0) {
            right *= 1 + balance;
        } else if (balance > 0) {
            left *= 1 - balance;
        }
    }
};

}  // namespace

void applyOutputProcessing(RenderBufferList buffers, const OutputProcessingConfiguration& configuration,
                           LoudnessBalancer& balancer, double sampleRate) {
    if (!configuration.requiresProcessing()) return;
    const ChannelOperations operations{configuration.monoOutputEnabled, configuration.swapChannelsEnabled,
                                       configuration.channelBalance};
    // A single one-channel buffer matches neither branch and passes unchanged, though night mode
    // below still applies to it.
    if (buffers.size() == 1 && channelCount(buffers[0]) >= 2 && hasData(buffers[0])) {
        const AudioBuffer& buffer = buffers[0];
        for (std::size_t f = 0; f < buffer.frameCount(); ++f) operations.apply(sampleAt(buffer, f, 0), sampleAt(buffer, f, 1));
    } else if (buffers.size() >= 2 && hasData(buffers[0]) && hasData(buffers[1])) {
        const std::size_t pairs = std::min(buffers[0].sampleCount(), buffers[1].sampleCount());
        for (std::size_t i = 0; i < pairs; ++i) operations.apply(buffers[0].data[i], buffers[1].data[i]);
    }
    if (configuration.nightModeEnabled) applyLoudnessBalance(buffers, balancer, sampleRate);
}

void applyLoudnessBalance(RenderBufferList buffers, LoudnessBalancer& balancer, double sampleRate) {
    // Buffers without data count too, so the balancer still advances through such a cycle, with a
    // peak of 0.
    const std::size_t frames = largestFrameCount(buffers, true);
    for (std::size_t f = 0; f < frames; ++f) {
        float peak = 0;
        // A NaN sample compares false inside std::max and leaves the peak as it was.
        forEachSampleOfFrame(buffers, f, [&](float& x) { peak = std::max(peak, std::fabs(x)); });
        const float gain = balancer.nextGain(peak, sampleRate);
        forEachSampleOfFrame(buffers, f, [&](float& x) { x *= gain; });
    }
}

void sanitizeAndLimit(RenderBufferList buffers) {
    for (const AudioBuffer& buffer : buffers) {
        if (!hasData(buffer)) continue;
        const std::size_t count = buffer.sampleCount();
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            Floats4 x;
            // memcpy, because the sample data need not be aligned to 16 bytes.
            std::memcpy(&x, buffer.data + i, sizeof x);
            const Ints4 bits = (Ints4)x;
            // Must come before the clipping: an infinity is to become 0, and clipped first it
            // would come out as full scale.
            x = (Floats4)(bits & ((bits & 0x7f800000) != 0x7f800000));
            x = x < -1.0f ? Floats4{} - 1.0f : x;
            x = x > 1.0f ? Floats4{} + 1.0f : x;
            std::memcpy(buffer.data + i, &x, sizeof x);
        }
        // The samples left over after the blocks of four: of 10, the last 2.
        for (; i < count; ++i) buffer.data[i] = std::clamp(finiteOrZero(buffer.data[i]), -1.0f, 1.0f);
    }
}

}  // namespace tessaly
