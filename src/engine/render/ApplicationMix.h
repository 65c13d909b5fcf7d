#pragma once

#include "engine/dsp/ToneLanes.h"
#include "engine/render/RenderBuffers.h"
#include "foundation/concurrency/Clock.h"
#include "engine/render/QuitAudioFade.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaly {

struct MixerState;

// Working memory of the application stage of the render cycle. Sized when the mixer is built
// (main thread) for a number of input buffers; a cycle with more inputs than that runs the
// applications one after the other.
struct ApplicationMixScratch {
    enum class Route : std::uint8_t { skipped, alone, sideBySide };
    struct Input {
        const AudioBuffer* buffer = nullptr;
        ToneProcessor* tone = nullptr;
        Ramp gain{1, 1};
        std::size_t frames = 0;
        std::size_t sections = 0;
        Route route = Route::skipped;
        bool mixed = false;  // its block went into the lanes' mix, not to `processed`
    };
    // A run of inputs (consecutive in `order`) that one kernel takes side by side.
    struct Pass {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    void reserve(std::size_t inputCapacity);
    std::size_t inputCapacity() const { return inputs.size(); }

    std::vector<Input> inputs;          // one per input buffer of the cycle
    std::vector<std::uint32_t> order;   // inputs that run side by side, grouped by shape
    std::vector<Pass> passes;
    std::size_t passCount = 0;  // passes planned for this cycle
    std::vector<StereoFrame> processed;  // blockFrames per input: its processed block
    std::unique_ptr<ToneLanes::Scratch> lanes;
};

// The first stage of the render cycle: adds every captured application into `output` through its
// gain ramp (over `frameCount` frames) and its tone, and notes when each last had signal.
// `state.applicationKernel` chooses how: perApplication runs them one after the other; the others
// run the tones of several applications side by side with denormals flushed (see ToneLanes) and,
// where the outputs are one stereo pair, sum them in double precision before adding the sum
// once, so that the mix agrees with the one-after-the-other path within a few float roundings.
// Applications in a tone crossfade or with their spectrum tap on, a processor that feeds two
// inputs, and more inputs than the scratch was sized for fall back to the one-after-the-other path.
// Render thread, under the mixer lock: no allocation, lock or wait; reads `uptime`.
void mixApplications(ConstRenderBufferList input, RenderBufferList output, std::int64_t frameCount, MixerState& state,
                     const Clock& uptime);

}  // namespace tessaly
