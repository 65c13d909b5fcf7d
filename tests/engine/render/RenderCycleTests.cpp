/*
 * Runs whole render cycles through the mixer and checks both the mix that comes out and the state
 * left behind. Inputs are matched to applications by position and weighted by their gains, and the
 * master gain, boost and limiter shape the result. Gains and ramps live in the mixer between
 * cycles, so tests that render several times depend on the order of those calls. What the samples
 * cannot show is read through withState.
 */
#include "engine/render/RenderCycle.h"

#include "MixerHarness.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::constantStereo;
using test::MixerHarness;
using test::tapOf;
using test::TestBuffers;

// The order of the taps matters, because inputs are matched to them by position. With other audio
// included, input 0 is that audio and the taps start at input 1.
MixerConfiguration applications(std::vector<ApplicationTapConfiguration> taps, bool includesOtherAudio = false) {
    MixerConfiguration configuration;
    configuration.applications = std::move(taps);
    configuration.includesOtherAudio = includesOtherAudio;
    return configuration;
}

TEST(RenderCycle, ApplicationsSumAtTheirSquaredVolumesAndUnknownInputsAtUnity) {
    // Volume 0.5 gives a gain of 0.5 * 0.5 = 0.25, and volume 1 stays at 1.
    MixerHarness harness(applications({tapOf("a", 0.5f), tapOf("b", 1)}));
    TestBuffers a = TestBuffers::interleaved(2, 512);
    // The slope over frames and the offset between channels make a shifted frame or a swapped
    // channel visible. At frame 51, channel 1, this is 0.051 - 0.2 = -0.149, and the mix is
    // -0.03725 + 0.15 = 0.11275.
    a.fill([](std::size_t f, std::size_t c) { return 0.001 * static_cast<double>(f) - 0.2 * c; });
    TestBuffers b = constantStereo(0.1f);
    TestBuffers extra = constantStereo(0.05f);  // a third input: no bundle, plays at unity
    TestBuffers out = harness.render({&a, &b, &extra}, TestBuffers::interleaved(2, 512));
    for (std::size_t f = 0; f < 512; f += 51) {
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_FLOAT_EQ(out.at(f, c), 0.25f * a.at(f, c) + 0.1f + 0.05f) << f << "/" << c;
        }
    }
}

TEST(RenderCycle, ApplicationRampFollowsTheGainStateAcrossBuffers) {
    MixerHarness harness(applications({tapOf("a", 1)}));
    harness.mixer->setApplicationGains({test::gainOf("a", 0)});
    TestBuffers input = constantStereo(1);
    const TestBuffers first = harness.render({&input}, TestBuffers::interleaved(2, 512));
    // The ramp from 1 to 0 lasts 720 frames, 15 ms at 48 kHz, so after 512 of them the gain is
    // about 0.289.
    const float end = 1 - 512.0f / 720;
    TestBuffers firstOut = first;
    EXPECT_EQ(firstOut.at(0, 0), 1.0f);
    // Inside a buffer the gain follows a straight line over 511 steps, from the start value at
    // frame 0 to the end value at frame 511. The next buffer begins with that same end value, so
    // the two join without a jump.
    EXPECT_FLOAT_EQ(firstOut.at(255, 1), 1 + (end - 1) * 255 / 511);
    EXPECT_FLOAT_EQ(firstOut.at(511, 0), end);
    TestBuffers second = harness.render({&input}, TestBuffers::interleaved(2, 512));
    EXPECT_FLOAT_EQ(second.at(0, 0), end);
    // Just 208 frames of the ramp were left, so the second buffer ends at exactly 0.
    EXPECT_EQ(second.at(511, 1), 0.0f);
}

TEST(RenderCycle, ChannelsBeyondTheStereoPairPassRawAndMonoFeedsBothSides) {
    MixerHarness harness(applications({tapOf("surround", 1, test::gainTone(2)), tapOf("mono", 1, test::gainTone(2))}));
    TestBuffers three = TestBuffers::interleaved(3, 64);
    three.fill([](std::size_t, std::size_t c) { return 0.1 * static_cast<double>(c + 1); });
    // Silence fills the second position, so both applications have their input while just the
    // three-channel one is heard.
    TestBuffers silentMono = TestBuffers::interleaved(1, 64);
    TestBuffers out = harness.render({&three, &silentMono}, TestBuffers::interleaved(4, 64));
    EXPECT_FLOAT_EQ(out.at(10, 0), 0.2f);   // processed
    EXPECT_FLOAT_EQ(out.at(10, 1), 0.4f);   // processed
    EXPECT_FLOAT_EQ(out.at(10, 2), 0.3f);   // raw
    EXPECT_EQ(out.at(10, 3), 0.0f);         // untouched

    TestBuffers silentThree = TestBuffers::interleaved(3, 64);
    TestBuffers mono = TestBuffers::interleaved(1, 64);
    mono.fillConstant(0.15f);
    // 0.15 doubled by the tone is 0.3 on both sides. The silent first input keeps the mono buffer
    // matched to the second application.
    for (TestBuffers layout : {TestBuffers::interleaved(2, 64), TestBuffers::planar(2, 64)}) {
        out = harness.render({&silentThree, &mono}, layout);
        EXPECT_FLOAT_EQ(out.at(10, 0), 0.3f);
        EXPECT_FLOAT_EQ(out.at(10, 1), 0.3f);
    }
}

TEST(RenderCycle, MasterFadeWaitsForTheFirstAudibleBuffer) {
    MixerConfiguration configuration = applications({tapOf("a")});
    configuration.settings.fadeInDuration = 0.1;
    // Passing false leaves the opening master fade in place: 0.1 s, or 4800 frames at 48 kHz.
    MixerHarness harness(configuration, false);
    TestBuffers silence = constantStereo(0);
    for (int i = 0; i < 3; ++i) harness.render({&silence}, TestBuffers::interleaved(2, 512));
    const GainState waiting = harness.mixer->withState([](MixerState& s) { return s.master; });
    EXPECT_EQ(waiting.current, 0.0f);
    // Three silent buffers have used none of the fade. The first audible one starts at 0 and
    // reaches 512 / 4800 of full level at its last frame.
    EXPECT_EQ(waiting.remainingFrames, 4800);

    TestBuffers tone = constantStereo(0.5f);
    TestBuffers out = harness.render({&tone}, TestBuffers::interleaved(2, 512));
    EXPECT_EQ(out.at(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(out.at(511, 0), 0.5f * 512 / 4800);
}

TEST(RenderCycle, OutputLongerThanTheCycleKeepsTheMasterRampEndValue) {
    MixerHarness harness(applications({tapOf("a")}));
    harness.mixer->setVolume(0.5f);  // 1 -> 0.25 over 720 frames
    // The cycle's frame count comes from the first input; a longer second input fills the rest.
    TestBuffers shortInput = constantStereo(0, 256);
    TestBuffers longInput = constantStereo(0.5f, 512);
    TestBuffers out = harness.render({&shortInput, &longInput}, TestBuffers::interleaved(2, 512));
    // The master moves through 256 of its 720 frames: 1 - 0.75 * 256 / 720 is about 0.733. The
    // rest of the longer input is held at that value, and the stored gain stops there too, so the
    // next cycle can go on from it.
    const float end = 1 + (0.25f - 1) * 256 / 720;
    EXPECT_FLOAT_EQ(out.at(255, 0), 0.5f * end);
    for (std::size_t f : {256u, 400u, 511u}) EXPECT_FLOAT_EQ(out.at(f, 1), 0.5f * end) << f;
    const GainState master = harness.mixer->withState([](MixerState& s) { return s.master; });
    EXPECT_FLOAT_EQ(master.current, end);
}

TEST(RenderCycle, EmptyInputListEndsTheMasterRampAndStillCountsTheCallback) {
    MixerHarness harness(applications({tapOf("a")}));
    harness.mixer->setVolume(0.5f);
    harness.render({}, TestBuffers::interleaved(2, 512));
    const GainState master = harness.mixer->withState([](MixerState& s) { return s.master; });
    // With no input there is no frame count to ramp over, so the gain goes straight to its target
    // of 0.5 * 0.5 = 0.25.
    EXPECT_EQ(master.current, 0.25f);
    EXPECT_EQ(harness.mixer->callbackHealth().callbackCount, 1u);
}

TEST(RenderCycle, BoostedFullScaleSineStaysUnderTheLimiterCeiling) {
    MixerConfiguration configuration = applications({tapOf("a")});
    configuration.settings.outputProcessing.volumeBoost = 2;
    MixerHarness harness(configuration);
    float loudest = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        TestBuffers sine = TestBuffers::interleaved(2, 512);
        // The offset carries the phase on from the previous buffer; starting each buffer at 0
        // would put jumps into the sine.
        sine.fillSine(997, MixerHarness::rate, 1.0, static_cast<std::size_t>(cycle) * 512);
        TestBuffers out = harness.render({&sine}, TestBuffers::interleaved(2, 512));
        for (float x : out.samples()) loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_LE(loudest, 0.98f);
    // Boosted by 2, the sine would peak near 2. The lower bound shows that the limiter holds the
    // level close to its ceiling and does not merely turn the sound down.
    EXPECT_GT(loudest, 0.97f);
}

TEST(RenderCycle, RecordsSignalTimesLeadAndHealth) {
    MixerHarness harness(applications({tapOf("a"), tapOf("b")}, true));
    TestBuffers other = constantStereo(0.5f);
    TestBuffers audible = constantStereo(0.5f);
    TestBuffers silent = constantStereo(0);
    const std::uint64_t renderedAt = harness.hostNow();
    harness.render({&other, &audible, &silent}, TestBuffers::interleaved(2, 512));
    // Input 0 is the other audio and has no bundle, so "a" is input 1 and "b" is input 2. The
    // silent "b" keeps a signal time of 0.
    const auto signal = harness.mixer->lastApplicationSignal();
    EXPECT_EQ(signal.at("a"), renderedAt);
    EXPECT_EQ(signal.at("b"), 0u);
    const RenderStatus status = harness.mixer->status();
    EXPECT_TRUE(status.hasOutputTimestamp);
    EXPECT_EQ(status.bufferFrameCount, 512);
    EXPECT_EQ(harness.mixer->callbackHealth().lastCallbackAt, renderedAt);
    harness.mixer->withState([&](MixerState& s) {
        EXPECT_EQ(s.outputLeadNanoseconds, 20'000'000u);
        EXPECT_EQ(s.inputBundleID(0), std::nullopt);
        EXPECT_EQ(s.inputBundleID(2), "b");
    });
}

TEST(RenderCycle, OutputTimeStampsAreConvertedFromHostTicks) {
    ManualClock clock;
    const HostClock hostClock(clock);  // 24 MHz ticks
    ProcessTapMixer mixer(applications({tapOf("a")}), hostClock, clock);
    TestBuffers input = constantStereo(0.5f);
    TestBuffers output = TestBuffers::interleaved(2, 512);
    const AudioBufferList inputs = input.audioList();
    AudioBufferList outputs = output.audioList();
    AudioTimeStamp stamp;
    stamp.hostTime = hostClock.nanosecondsToHostTime(monotonicNanoseconds(clock.now()) + 20'000'000);
    stamp.flags = AudioTimeStamp::hostTimeValid;
    mixer.render(inputs, outputs, stamp);
    const std::uint64_t lead = mixer.withState([](MixerState& s) { return s.outputLeadNanoseconds; });
    // A 24 MHz tick is about 41.7 ns, so going to ticks and back can lose a little, and 100 ns
    // leaves room for that. Ticks mistaken for nanoseconds would miss by far more.
    EXPECT_NEAR(static_cast<double>(lead), 20'000'000.0, 100.0);
}

}  // namespace
}  // namespace tessaly
