#include "engine/dsp/ToneProcessor.h"

#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/dsp/InstructionSets.h"
#include "engine/render/RenderBuffers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace tessaly {

namespace {

using LaneBits = long long __attribute__((vector_size(16)));

// The stream's rate: finite and at least 8000 Hz, else 48000.
double usableRate(double sampleRate) { return std::isfinite(sampleRate) && sampleRate >= 8000 ? sampleRate : 48000; }

bool changesSignal(const ToneParameters& tone) {
    if (tone.preamp != 0) return true;
    return std::any_of(tone.bands.begin(), tone.bands.end(), [](const EqualizerBand& band) {
        return band.enabled && (band.gain != 0 || band.type == EqualizerFilterType::lowCut ||
                                band.type == EqualizerFilterType::highCut);
    });
}

StereoLanes both(double value) { return StereoLanes{value, value}; }

// Tiny state values become exactly 0, so that decaying filters stay out of denormal arithmetic.
// NaN is flushed too; infinities are kept (the callers test for them).
inline StereoLanes flushTiny(StereoLanes z) {
    const auto bits = std::bit_cast<LaneBits>(z);
    const auto magnitude = std::bit_cast<StereoLanes>(bits & LaneBits{0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
    const LaneBits keep = magnitude >= both(1e-25);
    return std::bit_cast<StereoLanes>(bits & keep);
}

// NaN in each lane where one of the values is not finite, 0 elsewhere.
inline StereoLanes poisonOf(StereoLanes a) { return a * 0.0; }
inline bool isPoisoned(StereoLanes poison) { return poison[0] != poison[0] || poison[1] != poison[1]; }

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

EqualizerPeakGuard::EqualizerPeakGuard(double sampleRate) {
    const double rate = usableRate(sampleRate);
    holdFrames = truncatedFrames(0.03 * rate);
    release = std::exp(-1 / (0.1 * rate));
}

ToneProcessor::Bank::Bank(const ToneParameters& normalizedTone, double sampleRate) : tone_(normalizedTone) {
    if (tone_.bypass) return;
    protectsPeaks_ = tone_.automaticHeadroom && changesSignal(tone_);
    amplitude_ = std::pow(10.0, tone_.preamp / 20);
    std::size_t filters = 0;
    for (const EqualizerBand& band : tone_.bands) {
        if (!band.enabled || filters == 2 * pairCapacity) continue;
        const ToneCoefficients k = ToneCoefficients::band(band, sampleRate);
        SectionPair& pair = pairs_[filters / 2];
        const std::size_t lane = (filters % 2) * 2;
        for (std::size_t i = lane; i < lane + 2; ++i) {
            pair.b0[i] = k.b0;
            pair.b1[i] = k.b1;
            pair.b2[i] = k.b2;
            pair.a1[i] = k.a1;
            pair.a2[i] = k.a2;
        }
        // At 0 dB a bell or shelf has b0 = 1, b1 = a1 and b2 = a2 exactly: out = v and both state
        // words stay exactly 0. (The tone is normalised, so are its bands.)
        const bool cut = band.type == EqualizerFilterType::lowCut || band.type == EqualizerFilterType::highCut;
        if (band.gain != 0 || cut) active_[activeCount_++] = static_cast<std::uint8_t>(filters);
        ++filters;
    }
    count_ = (filters + 1) / 2 * 2;
}

namespace {

using QuadLanes = double __attribute__((vector_size(32)));

// The two lanes of one section inside a pair.
[[gnu::always_inline]] inline StereoLanes halfOf(const QuadLanes& q, std::size_t k) {
    return k % 2 == 0 ? StereoLanes{q[0], q[1]} : StereoLanes{q[2], q[3]};
}
[[gnu::always_inline]] inline void setHalf(QuadLanes& q, std::size_t k, StereoLanes v) {
    const std::size_t lane = (k % 2) * 2;
    q[lane] = v[0];
    q[lane + 1] = v[1];
}

// Stores `value` with its tiny lanes flushed (four-lane form; written to the state in place so
// that no 32-byte value crosses a function boundary in the build without AVX).
[[gnu::always_inline]] inline void storeFlushed(QuadLanes& state, const QuadLanes& value) {
    using QuadBits = long long __attribute__((vector_size(32)));
    constexpr long long magnitudeBits = 0x7fffffffffffffffLL;
    // Vector casts reinterpret the bits, like std::bit_cast, without a call.
    const auto bits = (QuadBits)value;
    const auto magnitude = (QuadLanes)(bits & QuadBits{magnitudeBits, magnitudeBits, magnitudeBits, magnitudeBits});
    const QuadBits keep = magnitude >= QuadLanes{1e-25, 1e-25, 1e-25, 1e-25};
    state = (QuadLanes)(bits & keep);
}

}  // namespace

// Transposed direct form II, section after section. A section whose output or state is not
// finite resets its state and outputs 0 for that frame, on that channel only.
StereoLanes ToneProcessor::Bank::process(StereoLanes input) {
    StereoLanes v = input * amplitude_;
    for (std::size_t k = 0; k < count_; ++k) {
        SectionPair& s = pairs_[k / 2];
        StereoLanes out = halfOf(s.b0, k) * v + halfOf(s.z1, k);
        StereoLanes z1 = halfOf(s.b1, k) * v - halfOf(s.a1, k) * out + halfOf(s.z2, k);
        StereoLanes z2 = halfOf(s.b2, k) * v - halfOf(s.a2, k) * out;
        const StereoLanes poison = poisonOf(out) + poisonOf(z1) + poisonOf(z2);
        if (isPoisoned(poison)) {
            for (int lane = 0; lane < 2; ++lane) {
                if (poison[lane] != poison[lane]) out[lane] = z1[lane] = z2[lane] = 0;
            }
        }
        setHalf(s.z1, k, flushTiny(z1));
        setHalf(s.z2, k, flushTiny(z2));
        v = out;
    }
    return v;
}

// The cascade as a wavefront: in step t, section k works on frame t - k, taking its input from
// what section k - 1 produced in step t - 1. The sections of one step are independent, so two
// neighbouring sections share one four-lane operation and all of them run side by side instead
// of each waiting for the one before it, with the very same arithmetic per sample as `process`.
struct ToneProcessor::Bank::Wavefront {
    Bank& bank;
    const StereoLanes* input;
    StereoLanes* output;
    std::size_t frames;
    std::array<StereoLanes, 2 * pairCapacity + 1> carry{};  // input of section k from the last step
    StereoLanes poison{0, 0};

    // One section alone, at the edges of the block where only some sections have a frame.
    [[gnu::always_inline]] void section(std::size_t k, std::size_t t) {
        SectionPair& s = bank.pairs_[k / 2];
        const StereoLanes v = k == 0 ? input[t] * bank.amplitude_ : carry[k];
        const StereoLanes out = halfOf(s.b0, k) * v + halfOf(s.z1, k);
        const StereoLanes z1 = halfOf(s.b1, k) * v - halfOf(s.a1, k) * out + halfOf(s.z2, k);
        const StereoLanes z2 = halfOf(s.b2, k) * v - halfOf(s.a2, k) * out;
        setHalf(s.z1, k, flushTiny(z1));
        setHalf(s.z2, k, flushTiny(z2));
        if (k == bank.count_ - 1) {
            output[t - k] = out;
            poison += poisonOf(out);
        } else {
            carry[k + 1] = out;
        }
    }

    [[gnu::always_inline]] void edgeSteps(std::size_t begin, std::size_t end) {
        const std::size_t last = bank.count_ - 1;
        for (std::size_t t = begin; t < end; ++t) {
            const std::size_t highest = std::min(last, t);
            const std::size_t lowest = t >= frames ? t - frames + 1 : 0;
            for (std::size_t k = highest + 1; k-- > lowest;) section(k, t);
        }
    }

    // Steps in which all P pairs work. `previous[p]` holds what pair p produced in the last step:
    // its lower half feeds its own upper section, its upper half the next pair's lower section.
    template <std::size_t P>
    [[gnu::always_inline]] void fullSteps(std::size_t begin, std::size_t end) {
        std::array<QuadLanes, P> previous;
        for (std::size_t p = 0; p < P; ++p) {
            previous[p] = QuadLanes{carry[2 * p + 1][0], carry[2 * p + 1][1], 0, 0};
            if (2 * p + 2 < 2 * P) {
                previous[p][2] = carry[2 * p + 2][0];
                previous[p][3] = carry[2 * p + 2][1];
            }
        }
        QuadLanes lost{};
        for (std::size_t t = begin; t < end; ++t) {
            const StereoLanes first = input[t] * bank.amplitude_;
            std::array<QuadLanes, P> produced;
#pragma GCC unroll 5
            for (std::size_t p = 0; p < P; ++p) {
                const QuadLanes v = p == 0 ? QuadLanes{first[0], first[1], previous[0][0], previous[0][1]}
                                           : __builtin_shufflevector(previous[p - 1], previous[p], 2, 3, 4, 5);
                SectionPair& s = bank.pairs_[p];
                const QuadLanes out = s.b0 * v + s.z1;
                const QuadLanes z1 = s.b1 * v - s.a1 * out + s.z2;
                const QuadLanes z2 = s.b2 * v - s.a2 * out;
                storeFlushed(s.z1, z1);
                storeFlushed(s.z2, z2);
                produced[p] = out;
            }
            const QuadLanes& lastPair = produced[P - 1];
            output[t - (2 * P - 1)] = StereoLanes{lastPair[2], lastPair[3]};
            lost += lastPair * 0.0;
            previous = produced;
        }
        poison += StereoLanes{lost[0] + lost[2], lost[1] + lost[3]};
        for (std::size_t p = 0; p < P; ++p) {
            carry[2 * p + 1] = StereoLanes{previous[p][0], previous[p][1]};
            if (2 * p + 2 < 2 * P) carry[2 * p + 2] = StereoLanes{previous[p][2], previous[p][3]};
        }
    }

    template <std::size_t... P>
    [[gnu::always_inline]] void fullStepsFor(std::size_t pairs, std::size_t begin, std::size_t end,
                                             std::index_sequence<P...>) {
        ((pairs == P + 1 ? fullSteps<P + 1>(begin, end) : void()), ...);
    }
};

// Built twice, for processors with and without AVX; the same operations in either encoding give
// the same results (no fused multiply-add: AVX alone has none, and the engine is built without
// contraction), the AVX one with fewer instructions. availableInstructionSet() chooses.
template <bool Avx>
[[gnu::always_inline]] inline void ToneProcessor::Bank::processBlockWith(const StereoLanes* input, StereoLanes* output,
                                                                        std::size_t frames) {
    if (count_ == 0) {
        for (std::size_t f = 0; f < frames; ++f) output[f] = input[f] * amplitude_;
        return;
    }
    const std::size_t pairs = count_ / 2;
    std::array<QuadLanes, pairCapacity> savedZ1, savedZ2;
    for (std::size_t p = 0; p < pairs; ++p) {
        savedZ1[p] = pairs_[p].z1;
        savedZ2[p] = pairs_[p].z2;
    }
    Wavefront wave{*this, input, output, frames};
    const std::size_t last = count_ - 1;
    if (frames > last) {
        wave.edgeSteps(0, last);
        wave.fullStepsFor(pairs, last, frames, std::make_index_sequence<pairCapacity>{});
        wave.edgeSteps(frames, frames + last);
    } else {
        wave.edgeSteps(0, frames + last);
    }

    // A value that is not finite anywhere in the cascade reaches the last output or stays in a
    // state word. Finite input never produces one; should it happen, the block is redone frame by
    // frame so that the affected filters reset exactly where they failed.
    QuadLanes states{};
    for (std::size_t p = 0; p < pairs; ++p) states += pairs_[p].z1 * 0.0 + pairs_[p].z2 * 0.0;
    const StereoLanes poison = wave.poison + StereoLanes{states[0] + states[2], states[1] + states[3]};
    if (!isPoisoned(poison)) return;
    for (std::size_t p = 0; p < pairs; ++p) {
        pairs_[p].z1 = savedZ1[p];
        pairs_[p].z2 = savedZ2[p];
    }
    for (std::size_t f = 0; f < frames; ++f) output[f] = process(input[f]);
}

template <bool Avx>
void processBlockFor(ToneProcessor::Bank& bank, const StereoLanes* input, StereoLanes* output, std::size_t frames) {
    bank.processBlockWith<Avx>(input, output, frames);
}

#if defined(__x86_64__) || defined(__i386__)
template <>
__attribute__((target("avx"))) void processBlockFor<true>(ToneProcessor::Bank& bank, const StereoLanes* input,
                                                          StereoLanes* output, std::size_t frames) {
    bank.processBlockWith<true>(input, output, frames);
}
#endif

void ToneProcessor::Bank::processBlock(const StereoLanes* input, StereoLanes* output, std::size_t frames) {
#if defined(__x86_64__) || defined(__i386__)
    if (availableInstructionSet() >= InstructionSet::avx) return processBlockFor<true>(*this, input, output, frames);
#endif
    processBlockFor<false>(*this, input, output, frames);
}

ToneProcessor::Prepared ToneProcessor::prepare(const ToneParameters& tone, double sampleRate) {
    return {std::make_unique<Bank>(tone.normalized(), usableRate(sampleRate))};
}

ToneProcessor::ToneProcessor(const ToneParameters& tone, double sampleRate)
    : analysisBuffer_(new float[4 * analysisCapacity]()),
      peakGuard_(sampleRate),
      rampFrames_(std::max<std::int64_t>(truncatedFrames(0.05 * usableRate(sampleRate)), 1)),
      sampleRate_(usableRate(sampleRate)) {
    retainedBanks_.reserve(4);  // current, next, pending and one arriving: never grows on a hand-over
    retainedBanks_.push_back(std::make_unique<Bank>(tone.normalized(), sampleRate_));
    current_ = newest_ = retainedBanks_.back().get();
}

ToneProcessor::~ToneProcessor() = default;

ToneProcessor::Retired ToneProcessor::setPreparedTone(Prepared prepared) {
    Retired retired;
    if (!prepared.bank || prepared.bank->tone() == target()) {
        retired.banks[0] = std::move(prepared.bank);
        return retired;
    }
    std::size_t retiredCount = 0;
    std::erase_if(retainedBanks_, [&](std::unique_ptr<Bank>& bank) {
        const Bank* b = bank.get();
        if (b == current_ || b == next_ || b == pending_) return false;
        retired.banks[retiredCount++] = std::move(bank);
        return true;
    });
    Bank* arriving = newest_ = prepared.bank.get();
    retainedBanks_.push_back(std::move(prepared.bank));
    if (next_ == nullptr) {
        next_ = arriving;
        frame_ = 0;
    } else {
        pending_ = arriving;
    }
    return retired;
}

[[gnu::always_inline]] inline StereoFrame ToneProcessor::finishFrame(StereoLanes input, StereoLanes current,
                                                                     StereoLanes next) {
    StereoFrame output;
    if (next_ == nullptr) {
        output = peakGuard_.process(current[0], current[1], current_->protectsPeaks());
    } else {
        const double t = static_cast<double>(frame_) / static_cast<double>(rampFrames_);
        const bool currentProtects = current_->protectsPeaks();
        if (currentProtects == next_->protectsPeaks()) {
            const StereoLanes blended = current + (next - current) * t;
            output = peakGuard_.process(blended[0], blended[1], currentProtects);
        } else {
            // The guard runs on the protecting bank only.
            const StereoLanes guardedInput = currentProtects ? current : next;
            const StereoFrame guarded = peakGuard_.process(guardedInput[0], guardedInput[1], true);
            const StereoLanes limited{guarded.left, guarded.right};
            const StereoLanes a = currentProtects ? limited : current;
            const StereoLanes b = currentProtects ? next : limited;
            const StereoLanes blended = a + (b - a) * t;
            output = {static_cast<float>(blended[0]), static_cast<float>(blended[1])};
        }
        if (++frame_ >= rampFrames_) {
            current_ = next_;
            next_ = pending_;
            pending_ = nullptr;
            frame_ = 0;
        }
    }
    if (analysisEnabled_) recordAnalysis(static_cast<float>(input[0]), static_cast<float>(input[1]), output);
    return output;
}

StereoFrame ToneProcessor::processStereo(float left, float right) {
    const StereoLanes input{finiteOrZero(left), finiteOrZero(right)};
    const StereoLanes current = current_->process(input);
    const StereoLanes next = next_ != nullptr ? next_->process(input) : current;
    return finishFrame(input, current, next);
}

bool ToneProcessor::passesFramesUnchanged() {
    if (next_ != nullptr || analysisEnabled_ || !current_->passesUnchanged()) return false;
    peakGuard_.envelope = 1;
    peakGuard_.remainingHold = 0;
    return true;
}

std::span<const StereoFrame> ToneProcessor::processBlock(const float* left, const float* right, std::size_t stride,
                                                         std::size_t frames, BlockScratch& scratch) {
    frames = std::min(frames, blockFrames);
    for (std::size_t f = 0; f < frames; ++f) {
        scratch.input[f] = StereoLanes{finiteOrZero(left[f * stride]), finiteOrZero(right[f * stride])};
    }
    // Banks change only where a fade ends, so each run stops there.
    for (std::size_t done = 0; done < frames;) {
        std::size_t run = frames - done;
        if (next_ != nullptr) run = std::min(run, static_cast<std::size_t>(rampFrames_ - frame_));
        current_->processBlock(&scratch.input[done], &scratch.current[done], run);
        if (next_ != nullptr) next_->processBlock(&scratch.input[done], &scratch.next[done], run);
        if (next_ != nullptr) {
            for (std::size_t f = done; f < done + run; ++f) {
                scratch.output[f] = finishFrame(scratch.input[f], scratch.current[f], scratch.next[f]);
            }
        } else {
            // The steady case of finishFrame, as one tight loop per kind of bank.
            const bool protects = current_->protectsPeaks();
            for (std::size_t f = done; f < done + run; ++f) {
                scratch.output[f] = peakGuard_.process(scratch.current[f][0], scratch.current[f][1], protects);
            }
            if (analysisEnabled_) {
                for (std::size_t f = done; f < done + run; ++f) {
                    recordAnalysis(static_cast<float>(scratch.input[f][0]), static_cast<float>(scratch.input[f][1]),
                                   scratch.output[f]);
                }
            }
        }
        done += run;
    }
    return {scratch.output.data(), frames};
}

void ToneProcessor::recordAnalysis(float inputLeft, float inputRight, StereoFrame output) {
    float* ring = analysisBuffer_.get();
    ring[analysisIndex_] = inputLeft;
    ring[analysisCapacity + analysisIndex_] = inputRight;
    ring[2 * analysisCapacity + analysisIndex_] = output.left;
    ring[3 * analysisCapacity + analysisIndex_] = output.right;
    analysisIndex_ = (analysisIndex_ + 1) % analysisCapacity;
    ++analysisSequence_;
    analysisPeak_ = std::max({analysisPeak_, std::fabs(output.left), std::fabs(output.right)});
}

void ToneProcessor::copyAnalysis(EqualizerAnalysisFrames& frames) const {
    static_assert(EqualizerAnalysisFrames::capacity == analysisCapacity);
    frames.sequence = analysisSequence_;
    const std::size_t older = analysisCapacity - analysisIndex_;  // frames from the write position on
    for (std::size_t c = 0; c < frames.channels.size(); ++c) {
        const float* ring = analysisBuffer_.get() + c * analysisCapacity;
        float* out = frames.channels[c].data();
        std::copy_n(ring + analysisIndex_, older, out);
        std::copy_n(ring, analysisIndex_, out + older);
    }
}

std::optional<EqualizerAnalysis> ToneProcessor::analysisSnapshot(bool enabled) {
    analysisEnabled_ = enabled;
    if (!enabled) return std::nullopt;
    const auto frames = std::make_unique<EqualizerAnalysisFrames>();
    copyAnalysis(*frames);
    return EqualizerAnalysis::of(*frames, sampleRate_, takeAnalysisPeak());
}

}  // namespace tessaly
