#include "engine/dsp/ToneLanes.h"

#include "RenderKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace tessaly {
namespace {

constexpr double rate = 48000;

// A seeded random tone: 0 to 10 bands of every type, some of exactly 0 dB, a preamp, with or
// without the peak guard, now and then bypassed.
ToneParameters randomTone(std::mt19937& random) {
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    ToneParameters tone;
    const int bands = std::uniform_int_distribution<int>(0, 10)(random);
    for (int b = 0; b < bands; ++b) {
        EqualizerBand band;
        band.type = static_cast<EqualizerFilterType>(std::uniform_int_distribution<int>(0, 4)(random));
        band.frequency = std::exp(uniform(std::log(20.0), std::log(20000.0)));
        band.gain = uniform(0, 1) < 0.3 ? 0.0 : uniform(-24, 24);
        band.q = uniform(0.3, 8);
        band.enabled = uniform(0, 1) > 0.1;
        tone.bands.push_back(band);
    }
    tone.preamp = uniform(0, 1) < 0.5 ? 0.0 : uniform(-12, 12);
    tone.automaticHeadroom = uniform(0, 1) < 0.7;
    tone.bypass = uniform(0, 1) < 0.05;
    return tone;
}

// One application's stream: its processor for the side-by-side kernel, a bank (frame by frame,
// bit for bit its wavefront) and a processor that run it alone as the reference, and its input.
struct Stream {
    ToneParameters tone;
    std::unique_ptr<ToneProcessor> lanes;
    std::unique_ptr<ToneProcessor> alone;
    std::unique_ptr<ToneProcessor::Bank> bank;
    std::size_t channels = 2;
    std::vector<float> samples;
    double level = 0;  // the largest reference output so far
};

// Within 1e-9 of full scale (of the stream's level, where that is above full scale): the wide
// kernels fuse multiply-adds, and the reference flushes filter states below 1e-25 to 0.
constexpr double tolerance = 1e-9;
double allowedError(double level) { return tolerance * std::max(1.0, level); }
::testing::AssertionResult closeDoubles(double a, double b, double level) {
    if (std::fabs(a - b) <= allowedError(level)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b << " at level " << level << ", off by " << std::fabs(a - b);
}

class ToneLanesEquivalence : public ::testing::TestWithParam<ApplicationKernel> {};

// The kernel's double-precision output keeps within the tolerance of each bank run alone, and
// its frames (or, for streams it mixes, the mix) of the processor run alone, over random tones,
// levels above full scale (where the peak guard takes a stream out of the mix), non-finite input
// (where the stream is redone alone), mono and three-channel captures, gain ramps, blocks of
// every size and a long silence tail.
TEST_P(ToneLanesEquivalence, KeepsWithinToleranceOfEachApplicationRunAlone) {
    const ApplicationKernel kernel = GetParam();
    const std::size_t width = applicationsPerPass(kernel);
    auto scratch = std::make_unique<ToneLanes::Scratch>();
    ToneProcessor::BlockScratch redo;
    ToneProcessor::BlockScratch aloneScratch;
    std::vector<StereoLanes> referenceInput(ToneProcessor::blockFrames), referenceOutput(ToneProcessor::blockFrames);
    std::vector<std::vector<StereoFrame>> frames(width, std::vector<StereoFrame>(ToneProcessor::blockFrames));
    std::vector<float> mixed(2 * ToneProcessor::blockFrames);
    std::vector<double> wantedMix(2 * ToneProcessor::blockFrames), mixBound(2 * ToneProcessor::blockFrames);
    std::size_t mixedBlocks = 0, keptApartBlocks = 0;

    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const std::size_t count = 1 + seed % width;
        const bool mixes = seed % 2 == 0;
        std::vector<Stream> streams(count);
        const std::size_t signalFrames = 3000, totalFrames = 45000;
        for (std::size_t a = 0; a < count; ++a) {
            Stream& s = streams[a];
            s.tone = randomTone(random);
            if (a > 0 && seed % 3 == 0) s.tone = streams[0].tone;  // the same number of sections
            s.lanes = std::make_unique<ToneProcessor>(s.tone, rate);
            s.alone = std::make_unique<ToneProcessor>(s.tone, rate);
            s.bank = ToneProcessor::prepare(s.tone, rate).bank;
            s.channels = (seed + a) % 5 == 0 ? 1 : ((seed + a) % 7 == 0 ? 3 : 2);
            s.samples.assign(totalFrames * s.channels, 0.0f);
            std::normal_distribution<float> noise(0, a % 2 == 0 ? 0.3f : 1.2f);
            for (std::size_t i = 0; i < signalFrames * s.channels; ++i) s.samples[i] = noise(random);
            s.samples[(700 + a) * s.channels] = std::numeric_limits<float>::quiet_NaN();
            s.samples[(900 + a) * s.channels] = std::numeric_limits<float>::infinity();
        }

        std::uniform_int_distribution<std::size_t> blockSize(1, ToneProcessor::blockFrames);
        for (std::size_t start = 0; start < totalFrames;) {
            const std::size_t n = std::min(start < signalFrames + 600 ? blockSize(random) : ToneProcessor::blockFrames,
                                           totalFrames - start);
            std::vector<ToneLaneStream> lanes;
            for (std::size_t a = 0; a < count; ++a) {
                Stream& s = streams[a];
                const float* first = s.samples.data() + start * s.channels;
                lanes.push_back({s.lanes.get(), first, s.channels >= 2 ? first + 1 : first, s.channels, frames[a].data()});
                lanes.back().mixes = mixes;
                lanes.back().gainEnd = 0.25 + 0.5 * static_cast<double>(a);
                lanes.back().gainStep = a % 2 == 0 ? 0.0 : -1e-4;
                lanes.back().framesToEnd = 300;
            }
            ToneLanes::process(kernel, lanes, n, *scratch, redo);
            std::fill(mixed.begin(), mixed.end(), 0.0f);
            ToneLanes::addMixTo(kernel, *scratch, n, mixed.data(), mixed.data() + 1, 2);
            std::fill(wantedMix.begin(), wantedMix.end(), 0.0);
            std::fill(mixBound.begin(), mixBound.end(), 0.0);
            const std::size_t laneCount = scratch->lanes;
            for (std::size_t a = 0; a < count; ++a) {
                Stream& s = streams[a];
                const ToneLaneStream& in = lanes[a];
                for (std::size_t f = 0; f < n; ++f) {
                    const float left = in.left[f * in.stride], right = in.right[f * in.stride];
                    referenceInput[f] = StereoLanes{std::isfinite(left) ? left : 0.0f, std::isfinite(right) ? right : 0.0f};
                }
                for (std::size_t f = 0; f < n; ++f) referenceOutput[f] = s.bank->process(referenceInput[f]);
                const auto expected = s.alone->processBlock(in.left, in.right, in.stride, n, aloneScratch);
                for (std::size_t f = 0; f < n; ++f) {
                    for (std::size_t c = 0; c < 2; ++c) {
                        const double reference = referenceOutput[f][c];
                        s.level = std::max(s.level, std::fabs(reference));
                        ASSERT_TRUE(closeDoubles(scratch->rows[f * laneCount + 2 * a + c], reference, s.level))
                            << "seed " << seed << " stream " << a << " frame " << start + f << " channel " << c;
                        // The frames: the same conversion and peak guard, so at most a rounding apart.
                        const float wanted = c == 0 ? expected[f].left : expected[f].right;
                        if (lanes[a].mixed) {
                            const double gain = lanes[a].gainEnd - lanes[a].gainStep * (300 - static_cast<double>(f));
                            wantedMix[2 * f + c] += gain * wanted;
                            mixBound[2 * f + c] += gain * (1.2e-7 * std::fabs(wanted) + allowedError(s.level));
                            continue;
                        }
                        const float got = c == 0 ? frames[a][f].left : frames[a][f].right;
                        ASSERT_LE(std::fabs(got - wanted), 1.2e-7 * std::fabs(wanted) + allowedError(s.level))
                            << "seed " << seed << " stream " << a << " frame " << start + f << " channel " << c;
                    }
                }
                // Only streams that were asked to are mixed; a limited stream never is.
                if (lanes[a].mixed) ++mixedBlocks;
                ASSERT_TRUE(!lanes[a].mixed || mixes);
                if (mixes && !lanes[a].mixed) ++keptApartBlocks;
            }
            // The mix: the sum of the mixed streams' frames at their gains, rounded once.
            for (std::size_t i = 0; i < 2 * n; ++i) {
                ASSERT_LE(std::fabs(mixed[i] - wantedMix[i]), mixBound[i] + 6e-8 * std::fabs(wantedMix[i]))
                    << "seed " << seed << " frame " << start + i / 2 << " channel " << i % 2;
            }
            start += n;
        }
    }
    EXPECT_GT(mixedBlocks, 100u);
    EXPECT_GT(keptApartBlocks, 0u);
}

// 0 dB bands are left out of the kernel, so a tone of only 0 dB bells runs as its preamp alone
// and keeps every state word at 0.
TEST_P(ToneLanesEquivalence, ZeroDecibelBandsPassTheirInputExactly) {
    ToneParameters tone;
    for (double frequency : {100.0, 1000.0, 8000.0}) tone.bands.push_back(EqualizerBand{.frequency = frequency, .gain = 0});
    tone.bands.push_back(EqualizerBand{.type = EqualizerFilterType::lowShelf, .frequency = 200, .gain = 0});
    tone.bands.push_back(EqualizerBand{.type = EqualizerFilterType::highShelf, .frequency = 5000, .gain = 0});
    ToneProcessor processor(tone, rate);
    EXPECT_EQ(ToneLanes::sectionsOf(processor), 0u);

    auto scratch = std::make_unique<ToneLanes::Scratch>();
    ToneProcessor::BlockScratch redo;
    std::vector<float> samples(2 * 200);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    std::vector<StereoFrame> out(200);
    ToneLaneStream stream{&processor, samples.data(), samples.data() + 1, 2, out.data()};
    ToneLanes::process(GetParam(), std::span(&stream, 1), 200, *scratch, redo);
    for (std::size_t f = 0; f < 200; ++f) EXPECT_EQ(out[f], (StereoFrame{samples[2 * f], samples[2 * f + 1]})) << f;

    // The same tone with a cut: the cut runs, the 0 dB bands still pass untouched around it.
    tone.bands.push_back(EqualizerBand{.type = EqualizerFilterType::lowCut, .frequency = 80, .gain = 0});
    ToneProcessor withCut(tone, rate);
    EXPECT_EQ(ToneLanes::sectionsOf(withCut), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ToneLanesEquivalence, ::testing::ValuesIn(test::runnableKernels()),
                         test::kernelName);

TEST(DenormalsFlushed, FlushesInsideItsScopeOnlyAndRestoresTheMode) {
    volatile double tiny = std::numeric_limits<double>::min();
    volatile double half = 0.5;
    EXPECT_GT(tiny * half, 0.0);
    {
        const DenormalsFlushed flushed;
#if defined(__x86_64__) || defined(__i386__)
        EXPECT_EQ(tiny * half, 0.0);
#endif
    }
    EXPECT_GT(tiny * half, 0.0);
}

}  // namespace
}  // namespace tessaly
