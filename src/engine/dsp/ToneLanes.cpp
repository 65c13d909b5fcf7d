#include "engine/dsp/ToneLanes.h"

#include "engine/dsp/InstructionSets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define TESSALY_X86 1
#include <xmmintrin.h>
#endif

namespace tessaly {

namespace {

template <std::size_t L>
struct Lanes {
    typedef double Doubles __attribute__((vector_size(8 * L)));
    typedef long long Bits __attribute__((vector_size(8 * L)));
    // The same lanes in memory: any double array, without alignment or aliasing questions.
    typedef double Memory __attribute__((vector_size(8 * L), aligned(8), may_alias));
};
typedef float Floats2 __attribute__((vector_size(8)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

// L lanes at `p`, read or written in one move (a reference, so that no vector crosses a call).
template <std::size_t L>
[[gnu::always_inline]] inline typename Lanes<L>::Memory& at(double* p) {
    return *reinterpret_cast<typename Lanes<L>::Memory*>(p);
}
template <std::size_t L>
[[gnu::always_inline]] inline const typename Lanes<L>::Memory& at(const double* p) {
    return *reinterpret_cast<const typename Lanes<L>::Memory*>(p);
}

}  // namespace

// One pass of L lanes (L / 2 streams) through a block.
//
// This file is built with -ffp-contract=fast: where the target has FMA (the AVX2 and AVX-512
// kernels) GCC fuses each a * b + c below into one instruction with one rounding. The
// expressions are written so that every product fuses; the SSE2 kernel computes the same
// expressions unfused.
template <std::size_t L>
struct ToneLanePass {
    using V = typename Lanes<L>::Doubles;
    using B = typename Lanes<L>::Bits;
    static constexpr std::size_t streamsPerPass = L / 2;
    // Sections of one wavefront: few enough to keep most of their states and carries in the
    // vector registers, enough independent chains to cover the latency of a multiply-add; a
    // longer cascade runs as several wavefronts (ten bands as two of five).
    static constexpr std::size_t chunkSections = 5;

    ToneLanes::Scratch& s;
    std::size_t frames;
    V poison{};

    // Transposed direct form II, as ToneProcessor::Bank::process: coefficients at ck (b0 b1 b2
    // a1 a2, L lanes each).
    [[gnu::always_inline]] static void biquad(const double* ck, const V& v, V& z1, V& z2, V& out) {
        out = at<L>(ck) * v + z1;
        z1 = (at<L>(ck + L) * v + z2) - at<L>(ck + 3 * L) * out;
        z2 = at<L>(ck + 2 * L) * v - at<L>(ck + 4 * L) * out;
    }

    // Step t of a wavefront of S sections (coefficients from c) where only some of them have a
    // frame (its first and last S - 1 steps).
    template <std::size_t S>
    [[gnu::always_inline]] void edgeStep(std::size_t t, const double* c, V* z1, V* z2, V* carry) {
        double* rows = s.rows.data();
        const std::size_t highest = std::min(t, S - 1);
        const std::size_t lowest = t >= frames ? t - frames + 1 : 0;
        for (std::size_t k = highest + 1; k-- > lowest;) {
            const V v = k == 0 ? at<L>(rows + t * L) : carry[k];
            V out;
            biquad(c + 5 * L * k, v, z1[k], z2[k], out);
            if (k == S - 1) {
                at<L>(rows + (t - k) * L) = out;
            } else {
                carry[k + 1] = out;
            }
        }
    }

    // Sections first ... first + S - 1 as a wavefront over the rows, in place: in step t, section
    // k works on frame t - k with what section k - 1 produced in step t - 1, so that the sections
    // of one step are independent of each other. Row t is read in step t and row t - S + 1
    // written in the same step, after it was read.
    template <std::size_t S>
    [[gnu::always_inline]] void wavefront(std::size_t first) {
        double* rows = s.rows.data();
        const double* c = s.coefficients.data() + 5 * L * first;
        double* states = s.states.data() + 2 * L * first;
        V z1[S], z2[S], carry[S];
        for (std::size_t k = 0; k < S; ++k) {
            z1[k] = at<L>(states + 2 * k * L);
            z2[k] = at<L>(states + (2 * k + 1) * L);
            carry[k] = V{};
        }
        const std::size_t steps = frames + S - 1;
        std::size_t t = 0;
        for (; t < std::min(S - 1, steps); ++t) edgeStep<S>(t, c, z1, z2, carry);
        if (t < frames) {
            // Every section works: locals the compiler can keep in registers.
            V a[S], b[S], in[S];
            for (std::size_t k = 0; k < S; ++k) a[k] = z1[k], b[k] = z2[k], in[k] = carry[k];
            for (; t < frames; ++t) {
#pragma GCC unroll 16
                for (std::size_t j = 0; j < S; ++j) {
                    const std::size_t k = S - 1 - j;
                    const V v = k == 0 ? at<L>(rows + t * L) : in[k];
                    V out;
                    biquad(c + 5 * L * k, v, a[k], b[k], out);
                    if (k == S - 1) {
                        at<L>(rows + (t - k) * L) = out;
                    } else {
                        in[k + 1] = out;
                    }
                }
            }
            for (std::size_t k = 0; k < S; ++k) z1[k] = a[k], z2[k] = b[k], carry[k] = in[k];
        }
        for (; t < steps; ++t) edgeStep<S>(t, c, z1, z2, carry);
        for (std::size_t k = 0; k < S; ++k) {
            at<L>(states + 2 * k * L) = z1[k];
            at<L>(states + (2 * k + 1) * L) = z2[k];
            poison += z1[k] * 0.0 + z2[k] * 0.0;
        }
    }

    template <std::size_t... S>
    [[gnu::always_inline]] void wavefrontOf(std::size_t sections, std::size_t first, std::index_sequence<S...>) {
        ((sections == S + 1 ? wavefront<S + 1>(first) : void()), ...);
    }

    // The cascade of `sections` sections: wavefronts of at most chunkSections, as even as can be.
    [[gnu::always_inline]] void cascade(std::size_t sections) {
        const std::size_t chunks = (sections + chunkSections - 1) / chunkSections;
        for (std::size_t i = 0, first = 0; i < chunks; ++i) {
            const std::size_t size = (sections - first) / (chunks - i) + ((sections - first) % (chunks - i) != 0);
            wavefrontOf(size, first, std::make_index_sequence<chunkSections>{});
            first += size;
        }
    }

    // Stream a's input, times its preamplifier, into lanes 2a and 2a + 1. Returns false when a
    // sample is not finite (then the rows of the stream are not usable).
    [[gnu::always_inline]] bool convertInput(const ToneLaneStream& stream, std::size_t a) {
        double* row = s.rows.data() + 2 * a;
        const double amplitude = s.amplitude[2 * a];
        Floats8 lost{};
        std::size_t f = 0;
        if (stream.stride == 2 && stream.right == stream.left + 1) {
            // Interleaved stereo: four frames, eight floats, per step.
            const Doubles8 gain = Doubles8{} + amplitude;
            for (; f + 4 <= frames; f += 4) {
                Floats8 x;
                std::memcpy(&x, stream.left + 2 * f, sizeof x);
                lost += x * 0.0f;
                const Doubles8 d = __builtin_convertvector(x, Doubles8) * gain;
                if constexpr (L == 2) {
                    std::memcpy(row + f * L, &d, sizeof d);
                } else {
                    at<2>(row + f * L) = __builtin_shufflevector(d, d, 0, 1);
                    at<2>(row + (f + 1) * L) = __builtin_shufflevector(d, d, 2, 3);
                    at<2>(row + (f + 2) * L) = __builtin_shufflevector(d, d, 4, 5);
                    at<2>(row + (f + 3) * L) = __builtin_shufflevector(d, d, 6, 7);
                }
            }
        }
        float tail = 0;
        for (; f < frames; ++f) {
            const float left = stream.left[f * stream.stride], right = stream.right[f * stream.stride];
            tail += left * 0.0f + right * 0.0f;
            row[f * L] = left * amplitude;
            row[f * L + 1] = right * amplitude;
        }
        for (std::size_t i = 0; i < 8; ++i) tail += lost[i];
        return tail == 0;
    }

    // Every stream's input, interleaved stereo, times its preamplifier, into the rows: two frames
    // of all streams a step, their halves moved side by side. A sample that is not finite shows
    // in the filters' state words, or without filters in the rows (see run()).
    [[gnu::always_inline]] void convertInterleaved(std::span<ToneLaneStream> streams, std::size_t count) {
        double* rows = s.rows.data();
        const V amplitude = at<L>(s.amplitude.data());
        std::size_t f = 0;
        if constexpr (L == 8) {
            // Four frames of all four streams a step: each stream's eight floats in one vector,
            // then their frame pairs transposed into the rows (a 4 x 4 of 128-bit blocks).
            for (; f + 4 <= frames; f += 4) {
                Doubles8 d[4];
                for (std::size_t a = 0; a < 4; ++a) {
                    Floats8 x{};
                    if (a < count) std::memcpy(&x, streams[a].left + 2 * f, sizeof x);
                    d[a] = __builtin_convertvector(x, Doubles8);
                }
                const Doubles8 low01 = __builtin_shufflevector(d[0], d[1], 0, 1, 8, 9, 2, 3, 10, 11);
                const Doubles8 high01 = __builtin_shufflevector(d[0], d[1], 4, 5, 12, 13, 6, 7, 14, 15);
                const Doubles8 low23 = __builtin_shufflevector(d[2], d[3], 0, 1, 8, 9, 2, 3, 10, 11);
                const Doubles8 high23 = __builtin_shufflevector(d[2], d[3], 4, 5, 12, 13, 6, 7, 14, 15);
                at<L>(rows + f * L) = __builtin_shufflevector(low01, low23, 0, 1, 2, 3, 8, 9, 10, 11) * amplitude;
                at<L>(rows + (f + 1) * L) = __builtin_shufflevector(low01, low23, 4, 5, 6, 7, 12, 13, 14, 15) * amplitude;
                at<L>(rows + (f + 2) * L) = __builtin_shufflevector(high01, high23, 0, 1, 2, 3, 8, 9, 10, 11) * amplitude;
                at<L>(rows + (f + 3) * L) = __builtin_shufflevector(high01, high23, 4, 5, 6, 7, 12, 13, 14, 15) * amplitude;
            }
        }
        for (; f + 2 <= frames; f += 2) {
            Doubles4 d[streamsPerPass];
            for (std::size_t a = 0; a < streamsPerPass; ++a) {
                Floats4 x{};
                if (a < count) std::memcpy(&x, streams[a].left + 2 * f, sizeof x);
                d[a] = __builtin_convertvector(x, Doubles4);
            }
            V first, second;
            if constexpr (L == 2) {
                first = __builtin_shufflevector(d[0], d[0], 0, 1);
                second = __builtin_shufflevector(d[0], d[0], 2, 3);
            } else if constexpr (L == 4) {
                first = __builtin_shufflevector(d[0], d[1], 0, 1, 4, 5);
                second = __builtin_shufflevector(d[0], d[1], 2, 3, 6, 7);
            } else {
                first = __builtin_shufflevector(__builtin_shufflevector(d[0], d[1], 0, 1, 4, 5),
                                                __builtin_shufflevector(d[2], d[3], 0, 1, 4, 5), 0, 1, 2, 3, 4, 5, 6, 7);
                second = __builtin_shufflevector(__builtin_shufflevector(d[0], d[1], 2, 3, 6, 7),
                                                 __builtin_shufflevector(d[2], d[3], 2, 3, 6, 7), 0, 1, 2, 3, 4, 5, 6, 7);
            }
            at<L>(rows + f * L) = first * amplitude;
            at<L>(rows + (f + 1) * L) = second * amplitude;
        }
        for (; f < frames; ++f) {
            for (std::size_t a = 0; a < count; ++a) {
                rows[f * L + 2 * a] = streams[a].left[2 * f] * s.amplitude[2 * a];
                rows[f * L + 2 * a + 1] = streams[a].left[2 * f + 1] * s.amplitude[2 * a];
            }
        }
    }

    // Lanes of stream a (or of no stream) that pass through: identity sections, zero input.
    [[gnu::always_inline]] void clearLanes(std::size_t a, std::size_t sections) {
        for (std::size_t lane = 2 * a; lane < 2 * a + 2; ++lane) {
            s.amplitude[lane] = 0;
            for (std::size_t k = 0; k < sections; ++k) {
                for (std::size_t w = 0; w < 5; ++w) s.coefficients[(5 * k + w) * L + lane] = w == 0 ? 1 : 0;
                s.states[2 * k * L + lane] = s.states[(2 * k + 1) * L + lane] = 0;
            }
            for (std::size_t f = 0; f < frames; ++f) s.rows[f * L + lane] = 0;
        }
    }

    // Bank of stream a into lanes 2a and 2a + 1; sections beyond its own pass their input. (A
    // section's left and right words sit side by side in its pair, as in the lanes.)
    [[gnu::always_inline]] void gather(const ToneProcessor::Bank& bank, std::size_t a, std::size_t sections) {
        s.amplitude[2 * a] = s.amplitude[2 * a + 1] = bank.amplitude_;
        for (std::size_t k = 0; k < sections; ++k) {
            double* ck = s.coefficients.data() + 5 * L * k + 2 * a;
            double* zk = s.states.data() + 2 * L * k + 2 * a;
            if (k >= bank.activeCount_) {
                at<2>(ck) = Lanes<2>::Doubles{1, 1};
                at<2>(ck + L) = at<2>(ck + 2 * L) = at<2>(ck + 3 * L) = at<2>(ck + 4 * L) = Lanes<2>::Doubles{};
                at<2>(zk) = at<2>(zk + L) = Lanes<2>::Doubles{};
                continue;
            }
            const std::size_t section = bank.active_[k];
            const auto& pair = bank.pairs_[section / 2];
            const std::size_t q = (section % 2) * 2;
            auto word = [q](const auto& lanes) { return at<2>(reinterpret_cast<const double*>(&lanes) + q); };
            at<2>(ck) = word(pair.b0);
            at<2>(ck + L) = word(pair.b1);
            at<2>(ck + 2 * L) = word(pair.b2);
            at<2>(ck + 3 * L) = word(pair.a1);
            at<2>(ck + 4 * L) = word(pair.a2);
            at<2>(zk) = word(pair.z1);
            at<2>(zk + L) = word(pair.z2);
        }
    }

    [[gnu::always_inline]] void scatter(ToneProcessor::Bank& bank, std::size_t a) {
        for (std::size_t k = 0; k < bank.activeCount_; ++k) {
            const std::size_t section = bank.active_[k];
            auto& pair = bank.pairs_[section / 2];
            const std::size_t q = (section % 2) * 2;
            at<2>(reinterpret_cast<double*>(&pair.z1) + q) = at<2>(s.states.data() + 2 * L * k + 2 * a);
            at<2>(reinterpret_cast<double*>(&pair.z2) + q) = at<2>(s.states.data() + 2 * L * k + L + 2 * a);
        }
    }

    // The peak guard of ToneProcessor (EqualizerPeakGuard::process) on stream a's lanes. Returns
    // whether it leaves every sample as it is (at rest with nothing above full scale, or no guard),
    // having run its hold down; otherwise the guarded frames are at the stream's output. `overOne`
    // says whether one of its samples exceeds full scale; all are finite.
    [[gnu::always_inline]] bool guardPasses(ToneProcessor& tone, const ToneLaneStream& stream, std::size_t a,
                                            bool overOne) {
        EqualizerPeakGuard& guard = tone.peakGuard_;
        const bool protects = tone.current_->protectsPeaks_;
        const double* row = s.rows.data() + 2 * a;
        if (protects && (guard.envelope != 1 || overOne)) {
            for (std::size_t f = 0; f < frames; ++f) stream.output[f] = guard.process(row[f * L], row[f * L + 1], true);
            return false;
        }
        if (!protects) {
            guard.envelope = 1;
            guard.remainingHold = 0;
        } else if (guard.remainingHold >= 1) {
            guard.remainingHold = std::max<std::int64_t>(guard.remainingHold - static_cast<std::int64_t>(frames), 0);
        }
        return true;
    }

    // Stream a's lanes converted to float at its output.
    [[gnu::always_inline]] void convertOutput(const ToneLaneStream& stream, std::size_t a) {
        const double* row = s.rows.data() + 2 * a;
        for (std::size_t f = 0; f < frames; ++f) {
            const Floats2 out = __builtin_convertvector((Lanes<2>::Doubles)at<2>(row + f * L), Floats2);
            std::memcpy(static_cast<void*>(&stream.output[f]), &out, sizeof out);
        }
    }

    // Per lane, whether a sample of the block exceeds full scale.
    [[gnu::always_inline]] void lanesOverOne(B& over) {
        for (std::size_t f = 0; f < frames; ++f) noteOverOne(at<L>(s.rows.data() + f * L), over);
    }

    // (Vectors travel by reference: these helpers belong to no instruction set of their own.)
    [[gnu::always_inline]] static void noteOverOne(const V& x, B& over) {
        over |= (V)((B)x & (B{} + 0x7fffffffffffffffLL)) > 1.0;
    }

    // Adds the rows times each lane's gain ramp into the mix (lanes with gain 0 add nothing) and
    // finds lanesOverOne(), in one sweep.
    [[gnu::always_inline]] void addToMix(const V& end, const V& step, const V& framesToEnd, bool ramps, B& over) {
        const double* rows = s.rows.data();
        double* mix = s.mix.data();
        if (!ramps) {
            for (std::size_t f = 0; f < frames; ++f) {
                const V out = at<L>(rows + f * L);
                noteOverOne(out, over);
                at<L>(mix + f * ToneLanes::maximumLanes) = out * end + at<L>(mix + f * ToneLanes::maximumLanes);
            }
        } else {
            V remaining = framesToEnd;
            for (std::size_t f = 0; f < frames; ++f) {
                const V out = at<L>(rows + f * L);
                noteOverOne(out, over);
                const V gain = end - step * remaining;
                at<L>(mix + f * ToneLanes::maximumLanes) = out * gain + at<L>(mix + f * ToneLanes::maximumLanes);
                remaining -= 1.0;
            }
        }
        s.mixedLanes = std::max(s.mixedLanes, L);
        s.mixedFrames = std::max(s.mixedFrames, frames);
    }

    // Takes what addToMix added for stream a out of the mix again (to within a rounding of the
    // sum), for a stream its peak guard turned out to limit.
    [[gnu::always_inline]] void takeOutOfMix(std::size_t a, double end, double step, double framesToEnd) {
        for (std::size_t f = 0; f < frames; ++f) {
            const double gain = end - step * (framesToEnd - static_cast<double>(f));
            for (std::size_t lane = 2 * a; lane < 2 * a + 2; ++lane) {
                s.mix[f * ToneLanes::maximumLanes + lane] -= s.rows[f * L + lane] * gain;
            }
        }
    }

    [[gnu::always_inline]] void run(std::span<ToneLaneStream> streams, ToneProcessor::BlockScratch& redo) {
        const std::size_t count = std::min(streams.size(), streamsPerPass);
        s.lanes = L;
        std::size_t sections = 0;
        for (std::size_t a = 0; a < count; ++a) sections = std::max(sections, streams[a].tone->current_->activeCount_);
        std::array<bool, streamsPerPass> finite{};
        bool interleaved = true;
        for (std::size_t a = 0; a < count; ++a) {
            interleaved = interleaved && streams[a].stride == 2 && streams[a].right == streams[a].left + 1;
        }
        for (std::size_t a = 0; a < streamsPerPass; ++a) {
            if (a < count) {
                gather(*streams[a].tone->current_, a, sections);
                if (!interleaved) finite[a] = convertInput(streams[a], a);
            } else {
                clearLanes(a, sections);
            }
        }
        if (interleaved) {
            convertInterleaved(streams, count);
            finite.fill(true);
        }
        cascade(sections);
        if (sections == 0) {
            // Without filters, finite input gives finite rows. With filters, a value that is not
            // finite anywhere stays in a state word to the end of the block (x * inf is never
            // finite, and the states feed on themselves), so those tell.
            V lost{};
            for (std::size_t f = 0; f < frames; ++f) lost += at<L>(s.rows.data() + f * L) * 0.0;
            poison += lost;
        }

        // Streams whose input or filters met a value that is not finite are redone; the others
        // join the mix where they may, unless their peak guard turns out to limit them.
        V end{}, step{}, remaining{};
        bool mixes = false, ramps = false;
        std::array<bool, streamsPerPass> good{};
        for (std::size_t a = 0; a < count; ++a) {
            ToneLaneStream& stream = streams[a];
            ToneProcessor& tone = *stream.tone;
            stream.mixed = false;
            if (!finite[a] || poison[2 * a] != poison[2 * a] || poison[2 * a + 1] != poison[2 * a + 1]) {
                // The bank still holds its state from before the block: redo it alone, and keep
                // the rows what they stand for.
                const auto redone = tone.processBlock(stream.left, stream.right, stream.stride, frames, redo);
                std::copy(redone.begin(), redone.end(), stream.output);
                for (std::size_t f = 0; f < frames; ++f) at<2>(s.rows.data() + f * L + 2 * a) = redo.current[f];
                continue;
            }
            good[a] = true;
            scatter(*tone.current_, a);
            if (!stream.mixes || (tone.current_->protectsPeaks_ && tone.peakGuard_.envelope != 1)) continue;
            end[2 * a] = end[2 * a + 1] = stream.gainEnd;
            step[2 * a] = step[2 * a + 1] = stream.gainStep;
            remaining[2 * a] = remaining[2 * a + 1] = stream.framesToEnd;
            ramps = ramps || stream.gainStep != 0;
            stream.mixed = mixes = true;
        }

        // Per lane: a sample above full scale anywhere in the block; and the mix.
        B over{};
        if (mixes) {
            addToMix(end, step, remaining, ramps, over);
        } else {
            lanesOverOne(over);
        }
        for (std::size_t a = 0; a < count; ++a) {
            ToneLaneStream& stream = streams[a];
            if (!good[a]) continue;
            if (!guardPasses(*stream.tone, stream, a, (over[2 * a] | over[2 * a + 1]) != 0)) {
                if (stream.mixed) takeOutOfMix(a, end[2 * a], step[2 * a], remaining[2 * a]);
                stream.mixed = false;
                continue;
            }
            if (!stream.mixed) convertOutput(stream, a);
        }
    }
};

// Adds the mix, lanes reduced to left and right, into the outputs and clears it.
template <std::size_t L>
[[gnu::always_inline]] inline void addMix(ToneLanes::Scratch& s, std::size_t frames, float* left, float* right,
                                          std::size_t stride) {
    using V = typename Lanes<L>::Doubles;
    double* mix = s.mix.data();
    for (std::size_t f = 0; f < frames; ++f) {
        Lanes<2>::Doubles sum{};
        const V lanes = at<L>(mix + f * ToneLanes::maximumLanes);
        if constexpr (L == 8) {
            const Doubles4 half = __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3) +
                                  __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7);
            sum = __builtin_shufflevector(half, half, 0, 1) + __builtin_shufflevector(half, half, 2, 3);
        } else if constexpr (L == 4) {
            sum = __builtin_shufflevector(lanes, lanes, 0, 1) + __builtin_shufflevector(lanes, lanes, 2, 3);
        } else {
            sum = lanes;
        }
        left[f * stride] += static_cast<float>(sum[0]);
        right[f * stride] += static_cast<float>(sum[1]);
    }
    for (std::size_t f = 0; f < s.mixedFrames; ++f) at<L>(mix + f * ToneLanes::maximumLanes) = V{};
    s.mixedLanes = 0;
    s.mixedFrames = 0;
}

namespace {

// A pass of `count` streams in the narrowest lanes that hold them.
template <std::size_t Widest>
[[gnu::always_inline]] inline void runPass(std::span<ToneLaneStream> streams, std::size_t frames,
                                           ToneLanes::Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    if (streams.size() <= 1 || Widest == 2) return ToneLanePass<2>{scratch, frames}.run(streams, redo);
    if constexpr (Widest >= 4) {
        if (streams.size() <= 2 || Widest == 4) return ToneLanePass<4>{scratch, frames}.run(streams, redo);
    }
    if constexpr (Widest >= 8) ToneLanePass<8>{scratch, frames}.run(streams, redo);
}

// The mix's lanes in use, reduced in vectors of that width.
template <std::size_t Widest>
[[gnu::always_inline]] inline void addMixOf(ToneLanes::Scratch& s, std::size_t frames, float* left, float* right,
                                            std::size_t stride) {
    if (s.mixedLanes <= 2 || Widest == 2) return addMix<2>(s, frames, left, right, stride);
    if constexpr (Widest >= 4) {
        if (s.mixedLanes <= 4 || Widest == 4) return addMix<4>(s, frames, left, right, stride);
    }
    if constexpr (Widest >= 8) addMix<8>(s, frames, left, right, stride);
}

#ifdef TESSALY_X86
__attribute__((target("avx512f"))) void processAvx512(std::span<ToneLaneStream> streams, std::size_t frames,
                                                      ToneLanes::Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    runPass<8>(streams, frames, scratch, redo);
}
__attribute__((target("avx512f"))) void addMixAvx512(ToneLanes::Scratch& s, std::size_t frames, float* left,
                                                     float* right, std::size_t stride) {
    addMixOf<8>(s, frames, left, right, stride);
}

__attribute__((target("avx2,fma"))) void processAvx2(std::span<ToneLaneStream> streams, std::size_t frames,
                                                     ToneLanes::Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    runPass<4>(streams, frames, scratch, redo);
}
__attribute__((target("avx2,fma"))) void addMixAvx2(ToneLanes::Scratch& s, std::size_t frames, float* left,
                                                    float* right, std::size_t stride) {
    addMixOf<4>(s, frames, left, right, stride);
}
#endif

void processSse2(std::span<ToneLaneStream> streams, std::size_t frames, ToneLanes::Scratch& scratch,
                 ToneProcessor::BlockScratch& redo) {
    runPass<2>(streams, frames, scratch, redo);
}
void addMixSse2(ToneLanes::Scratch& s, std::size_t frames, float* left, float* right, std::size_t stride) {
    addMixOf<2>(s, frames, left, right, stride);
}

// $TESSALY_APPLICATION_KERNEL may name a narrower kernel (avx2, sse2, perApplication) to run as on
// a processor without the wider ones, e.g. the whole test suite once per kernel; a wider or
// unknown name is ignored.
ApplicationKernel narrowedByEnvironment(ApplicationKernel fastest) {
    const char* name = std::getenv("TESSALY_APPLICATION_KERNEL");
    if (name == nullptr) return fastest;
    for (ApplicationKernel k : {ApplicationKernel::perApplication, ApplicationKernel::sse2, ApplicationKernel::avx2}) {
        if (nameOf(k) == name && static_cast<int>(k) < static_cast<int>(fastest)) return k;
    }
    return fastest;
}

}  // namespace

ApplicationKernel fastestApplicationKernel() {
    static const ApplicationKernel fastest = narrowedByEnvironment([] {
        switch (availableInstructionSet()) {
        case InstructionSet::avx512: return ApplicationKernel::avx512;
        case InstructionSet::avx2: return ApplicationKernel::avx2;
        default: return ApplicationKernel::sse2;
        }
    }());
    return fastest;
}

bool canRun(ApplicationKernel kernel) {
    return kernel == ApplicationKernel::perApplication || kernel == ApplicationKernel::sse2 ||
           static_cast<int>(kernel) <= static_cast<int>(fastestApplicationKernel());
}

std::string_view nameOf(ApplicationKernel kernel) {
    switch (kernel) {
    case ApplicationKernel::perApplication: return "perApplication";
    case ApplicationKernel::sse2: return "sse2";
    case ApplicationKernel::avx2: return "avx2";
    case ApplicationKernel::avx512: return "avx512";
    }
    return "unknown";
}

std::size_t applicationsPerPass(ApplicationKernel kernel) {
    switch (kernel) {
    case ApplicationKernel::avx2: return 2;
    case ApplicationKernel::avx512: return 4;
    default: return 1;
    }
}

void ToneLanes::process(ApplicationKernel kernel, std::span<ToneLaneStream> streams, std::size_t frames,
                        Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    frames = std::min(frames, ToneProcessor::blockFrames);
    if (frames == 0 || streams.empty()) return;
    streams = streams.first(std::min(streams.size(), applicationsPerPass(kernel)));
    switch (kernel) {
#ifdef TESSALY_X86
    case ApplicationKernel::avx512: return processAvx512(streams, frames, scratch, redo);
    case ApplicationKernel::avx2: return processAvx2(streams, frames, scratch, redo);
#endif
    default: return processSse2(streams, frames, scratch, redo);
    }
}

void ToneLanes::addMixTo(ApplicationKernel kernel, Scratch& scratch, std::size_t frames, float* left, float* right,
                         std::size_t stride) {
    if (scratch.mixedLanes == 0) return;
    frames = std::min(frames, scratch.mixedFrames);
    switch (kernel) {
#ifdef TESSALY_X86
    case ApplicationKernel::avx512: return addMixAvx512(scratch, frames, left, right, stride);
    case ApplicationKernel::avx2: return addMixAvx2(scratch, frames, left, right, stride);
#endif
    default: return addMixSse2(scratch, frames, left, right, stride);
    }
}

#ifdef TESSALY_X86
// Bit 15 flushes results to zero, bit 6 reads denormal operands as zero.
DenormalsFlushed::DenormalsFlushed() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
DenormalsFlushed::~DenormalsFlushed() { _mm_setcsr(saved_); }
#else
DenormalsFlushed::DenormalsFlushed() = default;
DenormalsFlushed::~DenormalsFlushed() = default;
#endif

}  // namespace tessaly
