#pragma once

#include "model/tone/ToneCoefficients.h"
#include "model/tone/ToneParameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessaly {

struct EqualizerAnalysis;
struct EqualizerAnalysisFrames;
template <std::size_t Lanes>
struct ToneLanePass;

// One stereo frame.
struct StereoFrame {
    float left = 0;
    float right = 0;
    friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// The output limiter of a tone: divides by a peak envelope that never falls below 1, so it never
// amplifies and, while enabled, never lets a sample exceed full scale. Instant attack, 30 ms hold,
// then a 100 ms release toward 1.
struct EqualizerPeakGuard {
    double envelope = 1;
    std::int64_t remainingHold = 0;
    std::int64_t holdFrames = 1440;
    double release = 0;

    explicit EqualizerPeakGuard(double sampleRate = 48000);
    StereoFrame process(double left, double right, bool enabled);
};

// Two doubles processed together: lane 0 the left channel, lane 1 the right.
using StereoLanes = double __attribute__((vector_size(16)));

// Applies one tone (preamplifier, up to ten biquads per channel, optional peak guard) to one
// stereo stream, crossfades over 50 ms whenever the tone changes, and keeps the last 2048 frames
// of input and output for the spectrum display while asked to.
//
// Threads: not safe on its own; every call but construction and `prepare` happens under the
// owning mixer's lock. `processBlock`, `processStereo` and the analysis calls (but
// `analysisSnapshot`) are the render thread's (no allocation, lock, free or system call: switching
// banks only moves pointers). `setPreparedTone` is the main thread's; banks are built by `prepare`
// outside the lock and freed only on the main thread, never by the render thread.
class ToneProcessor {
public:
    static constexpr std::size_t analysisCapacity = 2048;
    static constexpr std::size_t blockFrames = 256;

    // A filter bank built for one normalised tone at one rate (a reference object in the processor).
    class Bank {
    public:
        Bank(const ToneParameters& normalizedTone, double sampleRate);
        const ToneParameters& tone() const { return tone_; }
        bool protectsPeaks() const { return protectsPeaks_; }
        // No filter, no preamplifier, no peak guard: every sample passes as it is.
        bool passesUnchanged() const { return count_ == 0 && amplitude_ == 1 && !protectsPeaks_; }
        // One frame through both cascades.
        StereoLanes process(StereoLanes input);
        // `frames` frames at once, with the same result as frame by frame.
        void processBlock(const StereoLanes* input, StereoLanes* output, std::size_t frames);

    private:
        friend class ToneLanes;
        template <std::size_t Lanes>
        friend struct ToneLanePass;
        struct Wavefront;
        // The body of processBlock, inlined into one caller per target (`Avx` keeps their
        // instantiations apart).
        template <bool Avx>
        void processBlockWith(const StereoLanes* input, StereoLanes* output, std::size_t frames);
        template <bool Avx>
        friend void processBlockFor(Bank& bank, const StereoLanes* input, StereoLanes* output, std::size_t frames);
        // Two neighbouring sections side by side: lanes 0 and 1 are section 2p (left, right),
        // lanes 2 and 3 section 2p + 1. Coefficients repeat in both lanes of their section, so
        // that the loops multiply without shuffling. A bank with an odd number of filters ends
        // with a pass-through section (b0 = 1), which leaves every sample exactly as it is.
        using QuadLanes = double __attribute__((vector_size(32)));
        struct SectionPair {
            QuadLanes b0{1, 1, 1, 1}, b1{}, b2{}, a1{}, a2{};
            QuadLanes z1{}, z2{};
        };
        static constexpr std::size_t pairCapacity = ToneParameters::maximumBandCount / 2;

        ToneParameters tone_;
        double amplitude_ = 1;
        bool protectsPeaks_ = false;
        std::size_t count_ = 0;  // sections in use, always even
        std::array<SectionPair, pairCapacity> pairs_{};
        // The sections that change the signal, in order. A band of exactly 0 dB (not a cut) passes
        // its input unchanged and its state stays 0, so the side-by-side kernels leave it out.
        std::array<std::uint8_t, 2 * pairCapacity> active_{};
        std::size_t activeCount_ = 0;
    };

    // A bank ready to be handed to a processor; built outside any lock.
    struct Prepared {
        std::unique_ptr<Bank> bank;
    };
    // Builds the bank for `tone` (normalised first) at `sampleRate`, the stream's rate.
    static Prepared prepare(const ToneParameters& tone, double sampleRate);

    // Banks a processor no longer needs. Let it go out of scope after releasing the mixer lock,
    // so that freeing them does not lengthen the hold.
    struct Retired {
        std::array<std::unique_ptr<Bank>, 4> banks;
    };

    // Working memory of processBlock, owned by the caller and used under the same lock.
    struct BlockScratch {
        std::array<StereoLanes, blockFrames> input;
        std::array<StereoLanes, blockFrames> current;
        std::array<StereoLanes, blockFrames> next;
        std::array<StereoFrame, blockFrames> output;
    };

    // A processor already playing `tone` (normalised), without fade. Rates below 8000 Hz or not
    // finite are taken as 48000.
    ToneProcessor(const ToneParameters& tone, double sampleRate);
    ~ToneProcessor();
    ToneProcessor(const ToneProcessor&) = delete;
    ToneProcessor& operator=(const ToneProcessor&) = delete;

    double sampleRate() const { return sampleRate_; }
    std::int64_t rampFrames() const { return rampFrames_; }
    // The normalised tone most recently requested.
    const ToneParameters& target() const { return newest_->tone(); }
    bool isFading() const { return next_ != nullptr; }

    // Requests a fade to the prepared bank; a tone equal to the target is ignored. A tone that
    // arrives during a fade waits and replaces any earlier waiting one, which is never heard.
    Retired setPreparedTone(Prepared prepared);

    // One frame. Non-finite inputs count as 0.
    StereoFrame processStereo(float left, float right);
    // Whether processStereo is, for the frames to come, the identity on finite samples (a flat
    // tone without preamplifier, no fade, no analysis ring to fill). If so, settles the peak
    // guard as those frames would, so that the caller may skip them and only replace samples
    // that are not finite by 0.
    bool passesFramesUnchanged();
    // Up to `blockFrames` frames read from left[i * stride] and right[i * stride]; the same result
    // as processStereo frame by frame, computed faster. The frames are returned in `scratch`.
    std::span<const StereoFrame> processBlock(const float* left, const float* right, std::size_t stride,
                                              std::size_t frames, BlockScratch& scratch);

    // Turns the analysis ring on or off.
    void setAnalysisEnabled(bool enabled) { analysisEnabled_ = enabled; }
    bool analysisEnabled() const { return analysisEnabled_; }
    // Copies the ring, oldest frame first, into fixed storage.
    void copyAnalysis(EqualizerAnalysisFrames& frames) const;
    // The largest output sample since the previous call.
    float takeAnalysisPeak() { return std::exchange(analysisPeak_, 0.0f); }
    // Turns the analysis ring on or off; when on, returns its content and the peak since the
    // previous snapshot, and resets that peak. Allocates: for a processor outside any mixer.
    std::optional<EqualizerAnalysis> analysisSnapshot(bool enabled);

private:
    friend class ToneLanes;
    template <std::size_t Lanes>
    friend struct ToneLanePass;
    // Crossfade, peak guard and analysis of one frame whose bank outputs are known.
    StereoFrame finishFrame(StereoLanes input, StereoLanes current, StereoLanes next);
    void recordAnalysis(float inputLeft, float inputRight, StereoFrame output);

    std::unique_ptr<float[]> analysisBuffer_;  // 4 x 2048: input L, input R, output L, output R
    std::size_t analysisIndex_ = 0;
    std::uint64_t analysisSequence_ = 0;
    float analysisPeak_ = 0;
    bool analysisEnabled_ = false;
    EqualizerPeakGuard peakGuard_;
    std::vector<std::unique_ptr<Bank>> retainedBanks_;  // every bank current, next or pending may name
    Bank* current_ = nullptr;
    Bank* next_ = nullptr;
    Bank* pending_ = nullptr;
    // The bank of the tone most recently requested: always one of the three above, so that a
    // hand-over under the mixer lock copies no tone (which would allocate).
    Bank* newest_ = nullptr;
    std::int64_t frame_ = 0;
    std::int64_t rampFrames_ = 1;
    double sampleRate_ = 48000;
};

// ---- render path, inline so that the per-frame loops do not pay for a call

inline StereoFrame EqualizerPeakGuard::process(double left, double right, bool enabled) {
    if (enabled && envelope == 1 && std::fabs(left) <= 1 && std::fabs(right) <= 1) {
        // At rest and nothing to limit (the tests also rule out NaN and infinities): the envelope
        // stays at 1 and only the hold runs down.
        if (remainingHold >= 1) --remainingHold;
        return {static_cast<float>(left), static_cast<float>(right)};
    }
    if (!std::isfinite(left)) left = 0;
    if (!std::isfinite(right)) right = 0;
    if (!enabled) {
        envelope = 1;
        remainingHold = 0;
        return {static_cast<float>(left), static_cast<float>(right)};
    }
    const double peak = std::max(std::fabs(left), std::fabs(right));
    if (envelope < peak) {
        envelope = peak;
        remainingHold = holdFrames;
    } else if (remainingHold >= 1) {
        --remainingHold;
    } else {
        const double released = std::max((envelope - 1) * release + 1, peak);
        envelope = released < 1.000001 && peak <= 1 ? 1.0 : released;
    }
    return {static_cast<float>(left / envelope), static_cast<float>(right / envelope)};
}

}  // namespace tessaly
