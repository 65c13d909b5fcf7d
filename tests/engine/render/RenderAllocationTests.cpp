// Proves the render path's realtime promise: once warmed up, a render cycle allocates and frees
// nothing, whatever the mixer is doing. The whole test program's global allocation functions
// count while a thread has counting switched on.
#include "engine/bridge/ProcessTapMixer.h"
#include "handoff/core/QuitAudioHandoff.h"

#include "MixerHarness.h"
#include "support/CountingAllocator.h"
#include "support/TenBandTone.h"
#include "support/TestSupport.h"

#include "RenderKernels.h"

#include <gtest/gtest.h>


using namespace tessaly::test::allocationCount;

namespace tessaly {
namespace {

using test::MixerHarness;
using test::TestBuffers;

struct Counted {
    std::size_t allocations = 0;
    std::size_t releases = 0;
};

ToneParameters tenBands() { return test::tenBandTone(); }

// Everything on: eight applications with ten-band tones plus other audio, protection, night mode,
// balance, mono, boost and the spectrum tap.
MixerConfiguration fullChain(bool quitStandby = false) {
    MixerConfiguration configuration;
    configuration.includesOtherAudio = true;
    configuration.quitStandby = quitStandby;
    for (int i = 0; i < 8; ++i) configuration.applications.push_back(test::tapOf("app." + std::to_string(i), 0.8f, tenBands()));
    configuration.settings.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.nightModeEnabled = true;
    configuration.settings.outputProcessing.channelBalance = 0.2f;
    configuration.settings.outputProcessing.monoOutputEnabled = true;
    configuration.settings.outputProcessing.volumeBoost = 2;
    configuration.settings.outputProcessing.tone = tenBands();
    return configuration;
}

// Run on every path the render cycle has: one application after the other and each side-by-side
// kernel this processor runs.
class RenderAllocationTest : public ::testing::TestWithParam<ApplicationKernel> {
protected:
    MixerHarness& onKernel(MixerHarness& harness) {
        harness.mixer->withState([kernel = GetParam()](MixerState& s) { s.applicationKernel = kernel; });
        return harness;
    }

    void SetUp() override {
        for (int i = 0; i < 9; ++i) {
            inputs.push_back(TestBuffers::interleaved(2, 512));
            inputs.back().fillSine(220.0 * (i + 1), MixerHarness::rate, 0.3);
        }
    }
    // Renders `cycles` cycles and counts what they allocated and freed on this thread.
    Counted renderCounted(MixerHarness& harness, int cycles, std::size_t outputFrames = 512) {
        std::vector<AudioBuffer> buffers;
        for (TestBuffers& input : inputs) buffers.push_back(input.list()[0]);
        const AudioBufferList list{buffers.data(), static_cast<std::uint32_t>(buffers.size())};
        TestBuffers output = TestBuffers::interleaved(2, outputFrames);
        AudioBufferList outputList = output.audioList();
        AudioTimeStamp stamp;
        stamp.flags = AudioTimeStamp::hostTimeValid;
        allocations = releases = 0;
        counting = true;
        for (int i = 0; i < cycles; ++i) {
            stamp.hostTime = harness.outputTime;
            harness.mixer->render(list, outputList, stamp);
            harness.outputTime += 10'666'666;
            harness.clock.advance(std::chrono::nanoseconds(10'666'666));
        }
        counting = false;
        return {allocations, releases};
    }

    std::vector<TestBuffers> inputs;
    test::TemporaryDirectory folder;
};

TEST_P(RenderAllocationTest, PrimingProtectionAllocatesOnlyBeyondTheReservedShape) {
    MixerHarness usual(fullChain());
    onKernel(usual);
    const Counted first = renderCounted(usual, 1);
    EXPECT_EQ(first.allocations, 0u);
    EXPECT_EQ(first.releases, 0u);

    // 4096 interleaved stereo frames exceed the default room; the counter sees the render path.
    MixerHarness large(fullChain());
    onKernel(large);
    EXPECT_GT(renderCounted(large, 1, 4096).allocations, 0u);
    MixerHarness reserved(fullChain());
    onKernel(reserved);
    reserved.mixer->reserveRenderCapacity(1, 8192);
    EXPECT_EQ(renderCounted(reserved, 1, 4096).allocations, 0u);
}

TEST_P(RenderAllocationTest, SteadyCyclesAllocateNothingEvenWhileTonesChangeAndHandoffsRun) {
    MixerHarness app(fullChain());
    onKernel(app);
    app.mixer->globalEqualizerAnalysis(true);
    renderCounted(app, 4);  // warm-up: the protector primes its delayed buffer
    Counted steady = renderCounted(app, 50);
    EXPECT_EQ(steady.allocations, 0u);
    EXPECT_EQ(steady.releases, 0u);

    // A tone hand-over: the render thread crossfades and switches banks by pointer only.
    std::vector<AudioBackendApplicationGain> gains;
    for (int i = 0; i < 8; ++i) gains.push_back(test::gainOf("app." + std::to_string(i), 0.5f, ToneParameters::flat()));
    app.mixer->setApplicationGains(gains);
    Counted fading = renderCounted(app, 10);
    EXPECT_EQ(fading.allocations, 0u);
    EXPECT_EQ(fading.releases, 0u);

    // The quit handoff: the app bridge fades out while the service bridge takes over and blends.
    MixerHarness service(fullChain(true));
    onKernel(service);
    auto clock = std::make_shared<QuitAudioHandoff>(folder / "handoff.clock", true, app.clock);
    service.outputTime = app.outputTime;
    clock->commit(app.outputTime + 5'000'000);
    app.mixer->armQuitHandoff(clock);
    service.mixer->armQuitHandoff(clock);
    renderCounted(service, 2);  // the service primes its protector before its blend starts
    Counted handingOver = renderCounted(app, 10);
    Counted takingOver = renderCounted(service, 20);
    EXPECT_EQ(handingOver.allocations + takingOver.allocations, 0u);
    EXPECT_EQ(handingOver.releases + takingOver.releases, 0u);
    EXPECT_TRUE(service.mixer->withState([](MixerState& s) { return s.quitBlend.has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(EveryPath, RenderAllocationTest, ::testing::ValuesIn(test::runnableKernels(true)),
                         test::kernelName);

}  // namespace
}  // namespace tessaly
