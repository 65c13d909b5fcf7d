#pragma once

#include "model/ToneCoefficients.h"
#include "model/ToneParameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessaly {

struct EqualizerAnalysis;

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

// Applies one tone (preamplifier, up to ten biquads per channel, optional peak guard) to one
// stereo stream, crossfades over 50 ms whenever the tone changes, and keeps the last 2048 frames
// of input and output for the spectrum display while asked to.
//
// Threads: not safe on its own; every call but construction and `prepare` happens under the
// owning mixer's lock. `processStereo` is the render thread's (no allocation, lock, free or
// system call: switching banks only moves pointers). `setPreparedTone` and `analysisSnapshot`
// are the main thread's; banks are built by `prepare` outside the lock and freed only on the
// main thread, never by the render thread.
class ToneProcessor {
public:
    static constexpr std::size_t analysisCapacity = 2048;

    // A filter bank built for one normalised tone at one rate (a reference object in the processor).
    class Bank {
    public:
        Bank(const ToneParameters& normalizedTone, double sampleRate);
        const ToneParameters& tone() const { return tone_; }
        bool protectsPeaks() const { return protectsPeaks_; }
        // One frame through the left and right cascades.
        void process(double& left, double& right);

    private:
        // Both cascades share their coefficients; lane 0 is the left channel, lane 1 the right.
        using Lanes = double __attribute__((vector_size(16)));
        struct Section {
            ToneCoefficients coefficients;
            Lanes z1{0, 0};
            Lanes z2{0, 0};
        };
        ToneParameters tone_;
        double amplitude_ = 1;
        bool protectsPeaks_ = false;
        std::size_t count_ = 0;
        std::array<Section, ToneParameters::maximumBandCount> sections_{};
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

    // A processor already playing `tone` (normalised), without fade. Rates below 8000 Hz or not
    // finite are taken as 48000.
    ToneProcessor(const ToneParameters& tone, double sampleRate);
    ~ToneProcessor();
    ToneProcessor(const ToneProcessor&) = delete;
    ToneProcessor& operator=(const ToneProcessor&) = delete;

    double sampleRate() const { return sampleRate_; }
    std::int64_t rampFrames() const { return rampFrames_; }
    // The normalised tone most recently requested.
    const ToneParameters& target() const { return target_; }
    bool isFading() const { return next_ != nullptr; }

    // Requests a fade to the prepared bank; a tone equal to the target is ignored. A tone that
    // arrives during a fade waits and replaces any earlier waiting one, which is never heard.
    Retired setPreparedTone(Prepared prepared);

    // One frame. Non-finite inputs count as 0.
    StereoFrame processStereo(float left, float right);

    // Turns the analysis ring on or off; when on, returns its content and the peak since the
    // previous snapshot, and resets that peak. Allocates (main thread).
    std::optional<EqualizerAnalysis> analysisSnapshot(bool enabled);

private:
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
    std::int64_t frame_ = 0;
    std::int64_t rampFrames_ = 1;
    double sampleRate_ = 48000;
    ToneParameters target_;
};

// ---- render path, inline so the mixer's per-frame loop can use them without a call

inline void ToneProcessor::Bank::process(double& left, double& right) {
    Lanes v{left * amplitude_, right * amplitude_};
    constexpr double tiny = 1e-25;
    for (std::size_t i = 0; i < count_; ++i) {
        Section& s = sections_[i];
        const ToneCoefficients& k = s.coefficients;
        Lanes out = k.b0 * v + s.z1;
        Lanes z1 = k.b1 * v - k.a1 * out + s.z2;
        Lanes z2 = k.b2 * v - k.a2 * out;
        // A lane whose output or state is not finite (x - x is NaN then) resets to silence;
        // tiny state values are flushed so decaying filters stay out of denormal arithmetic.
        const auto finite = (out - out == 0) & (z1 - z1 == 0) & (z2 - z2 == 0);
        out = finite ? out : Lanes{0, 0};
        z1 = (finite & ((z1 >= tiny) | (z1 <= -tiny))) ? z1 : Lanes{0, 0};
        z2 = (finite & ((z2 >= tiny) | (z2 <= -tiny))) ? z2 : Lanes{0, 0};
        s.z1 = z1;
        s.z2 = z2;
        v = out;
    }
    left = v[0];
    right = v[1];
}

inline StereoFrame ToneProcessor::processStereo(float left, float right) {
    const float inputLeft = std::isfinite(left) ? left : 0.0f;
    const float inputRight = std::isfinite(right) ? right : 0.0f;
    double cl = inputLeft, cr = inputRight;
    current_->process(cl, cr);
    StereoFrame output;
    if (next_ == nullptr) {
        output = peakGuard_.process(cl, cr, current_->protectsPeaks());
    } else {
        double nl = inputLeft, nr = inputRight;
        next_->process(nl, nr);
        const double t = static_cast<double>(frame_) / static_cast<double>(rampFrames_);
        if (current_->protectsPeaks() == next_->protectsPeaks()) {
            output = peakGuard_.process(cl + (nl - cl) * t, cr + (nr - cr) * t, current_->protectsPeaks());
        } else {
            // The guard runs on the protecting bank only.
            const bool currentProtects = current_->protectsPeaks();
            const StereoFrame guarded = currentProtects ? peakGuard_.process(cl, cr, true) : peakGuard_.process(nl, nr, true);
            const double al = currentProtects ? guarded.left : cl, ar = currentProtects ? guarded.right : cr;
            const double bl = currentProtects ? nl : guarded.left, br = currentProtects ? nr : guarded.right;
            output = {static_cast<float>(al + (bl - al) * t), static_cast<float>(ar + (br - ar) * t)};
        }
        if (++frame_ >= rampFrames_) {
            current_ = next_;
            next_ = pending_;
            pending_ = nullptr;
            frame_ = 0;
        }
    }
    if (analysisEnabled_) recordAnalysis(inputLeft, inputRight, output);
    return output;
}

inline void ToneProcessor::recordAnalysis(float inputLeft, float inputRight, StereoFrame output) {
    float* ring = analysisBuffer_.get();
    ring[analysisIndex_] = inputLeft;
    ring[analysisCapacity + analysisIndex_] = inputRight;
    ring[2 * analysisCapacity + analysisIndex_] = output.left;
    ring[3 * analysisCapacity + analysisIndex_] = output.right;
    analysisIndex_ = (analysisIndex_ + 1) % analysisCapacity;
    ++analysisSequence_;
    analysisPeak_ = std::max({analysisPeak_, std::fabs(output.left), std::fabs(output.right)});
}

inline StereoFrame EqualizerPeakGuard::process(double left, double right, bool enabled) {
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
