#include "engine/dsp/ToneLanes.h"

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
typedef int Ints4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// L lanes at `p`, read or written in one move (a reference, so that no vector crosses a call).
template <std::size_t L>
[[gnu::always_inline]] inline typename Lanes<L>::Memory& at(double* p) {
    return *reinterpret_cast<typename Lanes<L>::Memory*>(p);
}
template <std::size_t L>
[[gnu::always_inline]] inline const typename Lanes<L>::Memory& at(const double* p) {
    return *reinterpret_cast<const typename Lanes<L>::Memory*>(p);
}

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

// One pass of L lanes (L / 2 streams) through a block.
template <std::size_t L>
struct ToneLanePass {
    using V = typename Lanes<L>::Doubles;
    using B = typename Lanes<L>::Bits;
    static constexpr std::size_t streamsPerPass = L / 2;

    ToneLanes::Scratch& s;
    std::size_t frames;
    V poison{};

    // Transposed direct form II, as ToneProcessor::Bank::process: coefficients at ck (b0 b1 b2
    // a1 a2, L lanes each).
    [[gnu::always_inline]] static void biquad(const double* ck, const V& v, V& z1, V& z2, V& out) {
        out = at<L>(ck) * v + z1;
        z1 = at<L>(ck + L) * v - at<L>(ck + 3 * L) * out + z2;
        z2 = at<L>(ck + 2 * L) * v - at<L>(ck + 4 * L) * out;
    }

    // Step t of the wavefront below where only some sections have a frame (the first and last
    // K - 1 steps of a block).
    template <std::size_t K>
    [[gnu::always_inline]] void edgeStep(std::size_t t, const V& amplitude, V* z1, V* z2, V* carry) {
        double* rows = s.rows.data();
        const std::size_t highest = std::min(t, K - 1);
        const std::size_t lowest = t >= frames ? t - frames + 1 : 0;
        for (std::size_t k = highest + 1; k-- > lowest;) {
            const V v = k == 0 ? at<L>(rows + t * L) * amplitude : carry[k];
            V out;
            biquad(s.coefficients.data() + 5 * L * k, v, z1[k], z2[k], out);
            if (k == K - 1) {
                at<L>(rows + (t - k) * L) = out;
                poison += out * 0.0;
            } else {
                carry[k + 1] = out;
            }
        }
    }

    // The cascade of K sections as a wavefront over the rows, in place: in step t, section k works
    // on frame t - k with what section k - 1 produced in step t - 1, so that the sections of one
    // step are independent of each other. Row t is read in step t and row t - K + 1 written in
    // the same step, after it was read.
    template <std::size_t K>
    [[gnu::always_inline]] void cascade() {
        double* rows = s.rows.data();
        const double* c = s.coefficients.data();
        const V amplitude = at<L>(s.amplitude.data());
        if constexpr (K == 0) {
            for (std::size_t t = 0; t < frames; ++t) {
                const V out = at<L>(rows + t * L) * amplitude;
                at<L>(rows + t * L) = out;
                poison += out * 0.0;
            }
        } else {
            V z1[K], z2[K], carry[K + 1];
            for (std::size_t k = 0; k < K; ++k) {
                z1[k] = at<L>(s.states.data() + 2 * k * L);
                z2[k] = at<L>(s.states.data() + (2 * k + 1) * L);
                carry[k] = V{};
            }
            const std::size_t steps = frames + K - 1;
            std::size_t t = 0;
            for (; t < std::min(K - 1, steps); ++t) edgeStep<K>(t, amplitude, z1, z2, carry);
            if (t < frames) {
                // Every section works: locals the compiler can keep in registers.
                V a[K], b[K], in[K + 1];
                for (std::size_t k = 0; k < K; ++k) a[k] = z1[k], b[k] = z2[k], in[k] = carry[k];
                V lost{};
                for (; t < frames; ++t) {
#pragma GCC unroll 16
                    for (std::size_t j = 0; j < K; ++j) {
                        const std::size_t k = K - 1 - j;
                        const V v = k == 0 ? at<L>(rows + t * L) * amplitude : in[k];
                        V out;
                        biquad(c + 5 * L * k, v, a[k], b[k], out);
                        if (k == K - 1) {
                            at<L>(rows + (t - k) * L) = out;
                            lost += out * 0.0;
                        } else {
                            in[k + 1] = out;
                        }
                    }
                }
                poison += lost;
                for (std::size_t k = 0; k < K; ++k) z1[k] = a[k], z2[k] = b[k], carry[k] = in[k];
            }
            for (; t < steps; ++t) edgeStep<K>(t, amplitude, z1, z2, carry);
            for (std::size_t k = 0; k < K; ++k) {
                at<L>(s.states.data() + 2 * k * L) = z1[k];
                at<L>(s.states.data() + (2 * k + 1) * L) = z2[k];
                poison += z1[k] * 0.0 + z2[k] * 0.0;
            }
        }
    }

    template <std::size_t... K>
    [[gnu::always_inline]] void cascadeOf(std::size_t sections, std::index_sequence<K...>) {
        ((sections == K ? cascade<K>() : void()), ...);
    }

    // Stream a's input into lanes 2a and 2a + 1; values that are not finite become 0.
    [[gnu::always_inline]] void convertInput(const ToneLaneStream& stream, std::size_t a) {
        double* row = s.rows.data() + 2 * a;
        std::size_t f = 0;
        if (stream.stride == 2 && stream.right == stream.left + 1) {
            // Interleaved stereo: two frames per step.
            for (; f + 2 <= frames; f += 2) {
                Floats4 x;
                std::memcpy(&x, stream.left + 2 * f, sizeof x);
                const Ints4 bits = (Ints4)x;
                const Ints4 exponent = Ints4{} + 0x7f800000;
                const Ints4 finite = (bits & exponent) != exponent;
                const Doubles4 d = __builtin_convertvector((Floats4)(bits & finite), Doubles4);
                at<2>(row + f * L) = Lanes<2>::Doubles{d[0], d[1]};
                at<2>(row + (f + 1) * L) = Lanes<2>::Doubles{d[2], d[3]};
            }
        }
        for (; f < frames; ++f) {
            row[f * L] = finiteOrZero(stream.left[f * stream.stride]);
            row[f * L + 1] = finiteOrZero(stream.right[f * stream.stride]);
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

    // Bank of stream a into lanes 2a and 2a + 1; sections beyond its own pass their input.
    [[gnu::always_inline]] void gather(const ToneProcessor::Bank& bank, std::size_t a, std::size_t sections) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::size_t lane = 2 * a + ch;
            s.amplitude[lane] = bank.amplitude_;
            for (std::size_t k = 0; k < sections; ++k) {
                double* ck = s.coefficients.data() + 5 * L * k + lane;
                double* zk = s.states.data() + 2 * L * k + lane;
                if (k >= bank.activeCount_) {
                    ck[0] = 1;
                    ck[L] = ck[2 * L] = ck[3 * L] = ck[4 * L] = 0;
                    zk[0] = zk[L] = 0;
                    continue;
                }
                const std::size_t section = bank.active_[k];
                const auto& pair = bank.pairs_[section / 2];
                const std::size_t q = (section % 2) * 2 + ch;
                ck[0] = pair.b0[q];
                ck[L] = pair.b1[q];
                ck[2 * L] = pair.b2[q];
                ck[3 * L] = pair.a1[q];
                ck[4 * L] = pair.a2[q];
                zk[0] = pair.z1[q];
                zk[L] = pair.z2[q];
            }
        }
    }

    [[gnu::always_inline]] void scatter(ToneProcessor::Bank& bank, std::size_t a) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::size_t lane = 2 * a + ch;
            for (std::size_t k = 0; k < bank.activeCount_; ++k) {
                const std::size_t section = bank.active_[k];
                auto& pair = bank.pairs_[section / 2];
                const std::size_t q = (section % 2) * 2 + ch;
                pair.z1[q] = s.states[2 * L * k + lane];
                pair.z2[q] = s.states[2 * L * k + L + lane];
            }
        }
    }

    // The peak guard of ToneProcessor (EqualizerPeakGuard::process) on stream a's lanes, and the
    // conversion to float. `overOne` says whether one of its samples exceeds full scale; all are
    // finite. At rest with nothing above full scale, or without a guard, the guard changes no
    // sample: the lanes are only converted.
    [[gnu::always_inline]] void finish(ToneProcessor& tone, const ToneLaneStream& stream, std::size_t a, bool overOne) {
        EqualizerPeakGuard& guard = tone.peakGuard_;
        const bool protects = tone.current_->protectsPeaks_;
        const double* row = s.rows.data() + 2 * a;
        if (protects && (guard.envelope != 1 || overOne)) {
            for (std::size_t f = 0; f < frames; ++f) stream.output[f] = guard.process(row[f * L], row[f * L + 1], true);
            return;
        }
        if (!protects) {
            guard.envelope = 1;
            guard.remainingHold = 0;
        } else if (guard.remainingHold >= 1) {
            guard.remainingHold = std::max<std::int64_t>(guard.remainingHold - static_cast<std::int64_t>(frames), 0);
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const Floats2 out = __builtin_convertvector((Lanes<2>::Doubles)at<2>(row + f * L), Floats2);
            std::memcpy(static_cast<void*>(&stream.output[f]), &out, sizeof out);
        }
    }

    [[gnu::always_inline]] void run(std::span<const ToneLaneStream> streams, ToneProcessor::BlockScratch& redo) {
        const std::size_t count = std::min(streams.size(), streamsPerPass);
        std::size_t sections = 0;
        for (std::size_t a = 0; a < count; ++a) sections = std::max(sections, streams[a].tone->current_->activeCount_);
        for (std::size_t a = 0; a < streamsPerPass; ++a) {
            if (a < count) {
                gather(*streams[a].tone->current_, a, sections);
                convertInput(streams[a], a);
            } else {
                clearLanes(a, sections);
            }
        }
        cascadeOf(sections, std::make_index_sequence<ToneLanes::sectionCapacity + 1>{});

        // Per lane: a sample above full scale anywhere in the block. (`poison` marks the lanes that
        // met a value that is not finite, in the block or a state word.)
        B over{};
        const V one = V{} + 1.0;
        const B magnitude = B{} + 0x7fffffffffffffffLL;
        for (std::size_t f = 0; f < frames; ++f) over |= (V)((B)at<L>(s.rows.data() + f * L) & magnitude) > one;
        for (std::size_t a = 0; a < count; ++a) {
            const ToneLaneStream& stream = streams[a];
            ToneProcessor& tone = *stream.tone;
            if (poison[2 * a] != poison[2 * a] || poison[2 * a + 1] != poison[2 * a + 1]) {
                // The bank still holds its state from before the block: redo it alone.
                const auto redone = tone.processBlock(stream.left, stream.right, stream.stride, frames, redo);
                std::copy(redone.begin(), redone.end(), stream.output);
                continue;
            }
            scatter(*tone.current_, a);
            finish(tone, stream, a, (over[2 * a] | over[2 * a + 1]) != 0);
        }
    }
};

namespace {

#ifdef TESSALY_X86
__attribute__((target("avx512f"))) void processAvx512(std::span<const ToneLaneStream> streams, std::size_t frames,
                                                      ToneLanes::Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    ToneLanePass<8>{scratch, frames}.run(streams, redo);
}

__attribute__((target("avx2"))) void processAvx2(std::span<const ToneLaneStream> streams, std::size_t frames,
                                                 ToneLanes::Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    ToneLanePass<4>{scratch, frames}.run(streams, redo);
}
#endif

void processSse2(std::span<const ToneLaneStream> streams, std::size_t frames, ToneLanes::Scratch& scratch,
                 ToneProcessor::BlockScratch& redo) {
    ToneLanePass<2>{scratch, frames}.run(streams, redo);
}

ApplicationKernel detectFastestKernel() {
#ifdef TESSALY_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return ApplicationKernel::avx512;
    if (__builtin_cpu_supports("avx2")) return ApplicationKernel::avx2;
#endif
    return ApplicationKernel::sse2;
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
    static const ApplicationKernel fastest = narrowedByEnvironment(detectFastestKernel());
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

void ToneLanes::process(ApplicationKernel kernel, std::span<const ToneLaneStream> streams, std::size_t frames,
                        Scratch& scratch, ToneProcessor::BlockScratch& redo) {
    frames = std::min(frames, ToneProcessor::blockFrames);
    if (frames == 0 || streams.empty()) return;
    switch (kernel) {
#ifdef TESSALY_X86
    case ApplicationKernel::avx512: return processAvx512(streams, frames, scratch, redo);
    case ApplicationKernel::avx2: return processAvx2(streams, frames, scratch, redo);
#endif
    default: return processSse2(streams, frames, scratch, redo);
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
