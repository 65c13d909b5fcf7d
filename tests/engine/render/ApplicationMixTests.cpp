// The applications side by side give the mix of the applications one after the other within
// 1e-6 of full scale, while they play and in the silence tails: the side-by-side path fuses
// multiply-adds, sums the applications in double precision and flushes only denormals where the
// one-by-one path flushes filter states below 1e-25 to 0; float roundings of the sum remain.
#include "engine/render/RenderCycle.h"

#include "MixerHarness.h"

#include "RenderKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tessaly {
namespace {

using test::MixerHarness;
using test::TestBuffers;

ToneParameters randomTone(std::mt19937& random) {
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    ToneParameters tone;
    if (uniform(0, 1) < 0.15) return tone;  // flat
    const bool graphic = uniform(0, 1) < 0.6;
    const int bands = graphic ? 10 : std::uniform_int_distribution<int>(1, 10)(random);
    for (int b = 0; b < bands; ++b) {
        EqualizerBand band;
        if (graphic) {
            band.frequency = ToneParameters::graphicFrequencies[static_cast<std::size_t>(b)];
            band.q = ToneParameters::graphicQ;
            band.gain = uniform(0, 1) < 0.3 ? 0.0 : std::round(uniform(-12, 12));
        } else {
            band.type = static_cast<EqualizerFilterType>(std::uniform_int_distribution<int>(0, 4)(random));
            band.frequency = std::exp(uniform(std::log(30.0), std::log(16000.0)));
            band.gain = uniform(-15, 15);
            band.q = uniform(0.4, 6);
        }
        tone.bands.push_back(band);
    }
    tone.preamp = uniform(0, 1) < 0.5 ? 0.0 : uniform(-6, 9);
    tone.automaticHeadroom = uniform(0, 1) < 0.8;
    return tone;
}

MixerConfiguration randomConfiguration(std::mt19937& random, std::size_t applications) {
    MixerConfiguration configuration;
    configuration.includesOtherAudio = true;
    configuration.settings.outputProcessing.tone = randomTone(random);  // the other applications' tone
    for (std::size_t i = 0; i < applications; ++i) {
        const float gain = std::uniform_real_distribution<float>(0.2f, 1.0f)(random);
        configuration.applications.push_back(test::tapOf("app." + std::to_string(i), gain, randomTone(random)));
    }
    return configuration;
}

class ApplicationMixEquivalence : public ::testing::TestWithParam<ApplicationKernel> {};

TEST_P(ApplicationMixEquivalence, SideBySideMixesAsOneAfterTheOther) {
    constexpr std::size_t applications = 11;  // with the other applications: passes of every width
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        const MixerConfiguration configuration = randomConfiguration(random, applications);
        MixerHarness reference(configuration);
        MixerHarness candidate(configuration);
        reference.mixer->withState([](MixerState& s) { s.applicationKernel = ApplicationKernel::perApplication; });
        candidate.mixer->withState([&](MixerState& s) { s.applicationKernel = GetParam(); });

        // Cycles of several shapes: block-sized, odd and long buffers, stereo, mono and
        // three-channel captures, one capture without data, interleaved and planar outputs, two
        // inputs beyond the taps (which share the unassigned tone) in one cycle; tones and gains
        // change at cycle 4 (crossfades and ramps) and everything falls silent from cycle 8 on.
        const std::size_t frameCounts[] = {512, 128, 300, 2048, 512, 7, 256, 1024};
        double level = 0;
        for (std::size_t cycle = 0; cycle < 40; ++cycle) {
            const std::size_t frames = frameCounts[cycle % std::size(frameCounts)];
            const bool silent = cycle >= 8;
            const bool extraInputs = cycle == 2;
            std::vector<TestBuffers> inputs;
            for (std::size_t i = 0; i < applications + 1 + (extraInputs ? 2 : 0); ++i) {
                const std::size_t channels = i == 3 ? 1 : (i == 5 ? 3 : 2);
                TestBuffers input = TestBuffers::interleaved(channels, frames);
                std::normal_distribution<float> noise(0, i % 3 == 0 ? 0.8f : 0.25f);
                if (!silent) input.fill([&](std::size_t, std::size_t) { return noise(random); });
                if (i == 7 && cycle % 2 == 1) input.dropData(0);
                inputs.push_back(std::move(input));
            }
            std::vector<TestBuffers*> list;
            for (TestBuffers& input : inputs) list.push_back(&input);
            if (cycle == 4) {
                std::vector<AudioBackendApplicationGain> gains;
                for (std::size_t i = 0; i < applications; i += 2) {
                    gains.push_back(test::gainOf("app." + std::to_string(i),
                                                 std::uniform_real_distribution<float>(0, 1)(random), randomTone(random)));
                }
                reference.mixer->setApplicationGains(gains);
                candidate.mixer->setApplicationGains(gains);
            }
            const bool planar = cycle % 3 == 1;
            auto output = [&] { return planar ? TestBuffers::planar(2, frames) : TestBuffers::interleaved(2, frames); };
            TestBuffers expected = reference.render(list, output());
            TestBuffers got = candidate.render(list, output());
            // Denormals are flushed inside the application stage only: the thread's mode is back.
            volatile double smallest = std::numeric_limits<double>::min();
            ASSERT_GT(smallest * 0.5, 0.0);
            for (std::size_t f = 0; f < frames; ++f) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const float want = expected.at(f, c);
                    level = std::max(level, static_cast<double>(std::fabs(want)));
                    ASSERT_NEAR(got.at(f, c), want, 1e-6) << "seed " << seed << " cycle " << cycle << " frame " << f << "/" << c;
                }
            }
            ASSERT_EQ(candidate.mixer->status().lastSignal, reference.mixer->status().lastSignal) << "cycle " << cycle;
        }
        EXPECT_GT(level, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ApplicationMixEquivalence, ::testing::ValuesIn(test::runnableKernels()),
                         test::kernelName);

}  // namespace
}  // namespace tessaly
