#pragma once

#include "engine/dsp/ToneProcessor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessaly {

// How the render cycle runs the applications' tones.
enum class ApplicationKernel : std::uint8_t {
    perApplication,  // one application after the other, each bank as its own wavefront
    sse2,            // one application per pass: its two channels in two double lanes
    avx2,            // two applications side by side in four double lanes, multiply-adds fused
    avx512,          // four applications side by side in eight double lanes, multiply-adds fused
};

// The widest kernel this processor and its operating system run (availableInstructionSet()), or
// the narrower one that $TESSALY_APPLICATION_KERNEL names; decided once, at first use.
ApplicationKernel fastestApplicationKernel();
bool canRun(ApplicationKernel kernel);
std::string_view nameOf(ApplicationKernel kernel);
// How many applications one pass of `kernel` takes at most (1 for perApplication).
std::size_t applicationsPerPass(ApplicationKernel kernel);

// One application's block through ToneLanes: its processor, where its two input channels are
// (left[i * stride], right[i * stride]; the same pointer twice for a mono capture) and where its
// processed frames go. With `mixes`, its frames are instead added into Scratch::mix at its gain
// ramp, unless its peak guard limits them or its filters meet a value that is not finite;
// process() says in `mixed` which happened.
struct ToneLaneStream {
    ToneProcessor* tone = nullptr;
    const float* left = nullptr;
    const float* right = nullptr;
    std::size_t stride = 2;
    StereoFrame* output = nullptr;
    bool mixes = false;
    // The gain at frame f of the block: gainEnd - gainStep x (framesToEnd - f), so that the ramp's
    // last frame has its end gain exactly.
    double gainEnd = 1;
    double gainStep = 0;
    double framesToEnd = 0;
    bool mixed = false;  // set by process()
};

// Runs the tones of several applications side by side, the same band of each (both channels) in
// one wide vector: input conversion and preamplifier, the cascade as a wavefront, peak guard and
// conversion back or the mix, with the arithmetic of ToneProcessor::processBlock in each lane but
// for the rounding: the wide kernels fuse each multiply-add into one rounding, so their output
// keeps within 1e-9 of full scale of the processor's own instead of matching it bit for bit.
// Filter states below 1e-25 are not flushed to 0 sample by sample (run it with denormals flushed,
// see DenormalsFlushed), and 0 dB bands, whose output is their input exactly, are skipped.
//
// Threads: render thread, under the owning mixer's lock (the processors' contract); no
// allocation, lock or system call.
class ToneLanes {
public:
    static constexpr std::size_t maximumLanes = 8;
    static constexpr std::size_t sectionCapacity = ToneParameters::maximumBandCount;

    // Working memory of one pass, owned by the caller (about 36 KiB).
    struct Scratch {
        // Frame f, lane l at rows[f * lanes + l]; lanes 2a and 2a + 1 are stream a's left and
        // right. After process() they hold the filters' double-precision output.
        alignas(64) std::array<double, ToneProcessor::blockFrames * maximumLanes> rows;
        alignas(64) std::array<double, sectionCapacity * 5 * maximumLanes> coefficients;  // b0 b1 b2 a1 a2
        alignas(64) std::array<double, sectionCapacity * 2 * maximumLanes> states;        // z1 z2
        alignas(64) std::array<double, maximumLanes> amplitude;
        // The sum of the mixed streams of every pass since addMixTo(): frame f, lane l at
        // mix[f * maximumLanes + l]; even lanes add up to the left channel, odd lanes to the right.
        alignas(64) std::array<double, ToneProcessor::blockFrames * maximumLanes> mix{};
        std::size_t lanes = 0;       // lanes of the last pass
        std::size_t mixedLanes = 0;  // lanes of `mix` in use (0: it is all 0)
        std::size_t mixedFrames = 0;  // frames of `mix` in use
    };

    // Whether `tone` can join a pass now: not crossfading, no analysis ring to fill.
    static bool runsSideBySide(const ToneProcessor& tone) { return tone.next_ == nullptr && !tone.analysisEnabled_; }
    // The number of sections its bank runs in a pass. A pass runs as many as its largest bank;
    // the others' extra sections pass their input exactly.
    static std::size_t sectionsOf(const ToneProcessor& tone) { return tone.current_->activeCount_; }

    // `frames` (at most ToneProcessor::blockFrames) frames of up to applicationsPerPass(kernel)
    // streams that run side by side, in the narrowest lanes of `kernel` that hold them. A stream
    // whose input or filters meet a value that is not finite is redone alone by
    // ToneProcessor::processBlock (with `redo`), which resets its filters where they failed, as
    // the processor alone would. `kernel` must be one canRun() accepts, not perApplication.
    static void process(ApplicationKernel kernel, std::span<ToneLaneStream> streams, std::size_t frames,
                        Scratch& scratch, ToneProcessor::BlockScratch& redo);

    // Adds the first `frames` frames of the mixed sum into the floats at left[f * stride] and
    // right[f * stride], and empties the sum.
    static void addMixTo(ApplicationKernel kernel, Scratch& scratch, std::size_t frames, float* left, float* right,
                         std::size_t stride);
};

// Flush-to-zero and denormals-are-zero on this thread while in scope, restored afterwards, so
// that decaying filters never enter denormal arithmetic and no other code sees the change. A
// no-op off x86.
class DenormalsFlushed {
public:
    DenormalsFlushed();
    ~DenormalsFlushed();
    DenormalsFlushed(const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

private:
    unsigned saved_ = 0;
};

}  // namespace tessaly
