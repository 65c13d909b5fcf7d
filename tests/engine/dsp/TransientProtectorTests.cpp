#include "engine/dsp/TransientProtector.h"

#include "RenderTestBuffers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using test::TestBuffers;
constexpr double rate = 48000;
constexpr std::uint64_t bufferNanoseconds = 10'666'667;  // 512 frames at 48 kHz

// Runs the protector cycle by cycle, with render times one buffer apart.
class ProtectorTest : public ::testing::Test {
protected:
    TestBuffers render(TestBuffers input) {
        now += bufferNanoseconds;
        protectPlaybackTransitions(input.list(), rate, protector, now);
        return input;
    }
    static TestBuffers constant(float value, std::size_t frames = 512) {
        return std::move(TestBuffers::interleaved(2, frames).fillConstant(value));
    }
    static TestBuffers silence(std::size_t frames = 512) { return constant(0, frames); }

    TransientProtector protector;
    std::uint64_t now = 1'000'000'000;
};

TEST_F(ProtectorTest, DelaysByOneBufferAndFadesInAfterPriming) {
    TestBuffers first = TestBuffers::interleaved(2, 512);
    first.fill([](std::size_t f, std::size_t c) { return 0.1 + 0.0001 * static_cast<double>(f) + 0.01 * c; });
    const std::vector<float> firstSamples = first.samples();

    TestBuffers out = render(first);
    for (float x : out.samples()) ASSERT_EQ(x, 0.0f);
    out = render(constant(0.3f));
    for (std::size_t f = 0; f < 512; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
            const float fade = static_cast<float>(f) / 1680.0f;
            ASSERT_FLOAT_EQ(out.at(f, c), firstSamples[f * 2 + c] * fade) << f;
        }
    }
}

// An output taking over streams that were heard on their own outputs until its first cycle plays
// them at once and at their level: a silent priming cycle would be a cycle lost in every stream
// that no longer plays on its output. A step between its buffers is still spread out. The delay
// begins at the first silent buffer: the buffer before it has played already, so the silence
// starts with a fade from its last sample; the silent buffer plays one buffer late, and from then
// on the protection is as any other (a start fades in). Only the first priming counts so.
TEST_F(ProtectorTest, StartedAsHeardPlaysAtOnceUntilItsFirstSilentBuffer) {
    protector.primesAsHeard = true;
    for (int cycle = 0; cycle < 2; ++cycle) {
        TestBuffers out = render(constant(0.3f, 2048));
        for (float x : out.samples()) ASSERT_FLOAT_EQ(x, 0.3f) << "cycle " << cycle;
    }
    EXPECT_FALSE(protector.primesAsHeard);
    TestBuffers stepped = render(constant(-0.3f, 2048));
    EXPECT_FLOAT_EQ(stepped.at(0, 0), 0.3f);
    EXPECT_FLOAT_EQ(stepped.at(287, 1), -0.3f);

    const std::uint64_t countBefore = protector.protectedTransitionCount;
    TestBuffers pause = TestBuffers::interleaved(2, 2048);
    pause.fill([](std::size_t f, std::size_t) { return f == 7 ? 1e-6 : 0.0; });  // silent, not zero
    TestBuffers fade = render(pause);
    for (std::size_t t = 0; t < 384; t += 47) ASSERT_FLOAT_EQ(fade.at(t, 1), -0.3f * (383 - t) / 384.0f) << t;
    for (std::size_t t = 383; t < 2048; ++t) ASSERT_EQ(fade.at(t, 0), 0.0f) << t;
    EXPECT_GT(protector.protectedTransitionCount, countBefore);

    TestBuffers heldBack = render(constant(0.5f, 2048));
    EXPECT_FLOAT_EQ(heldBack.at(7, 0), 1e-6f);
    TestBuffers resumed = render(constant(0.5f, 2048));
    EXPECT_EQ(resumed.at(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(resumed.at(840, 0), 0.25f);

    now += 150'000'000;  // a long pause: primed afresh, from silence
    TestBuffers primed = render(constant(0.3f));
    for (float x : primed.samples()) ASSERT_EQ(x, 0.0f);
}

// Streams given back to their own outputs are played there from the cycle their input here falls
// silent: the buffer the delay holds back then would be heard beside their own next one. Caught up,
// the delayed buffer fades out over the first 8 ms (384 frames) of the next cycle while the incoming
// one fades in, and each buffer after it plays at once. Caught up for good (the output ends with
// the give-back), a silent buffer no longer brings the delay back.
TEST_F(ProtectorTest, CaughtUpBeforeAGiveBackPlaysNothingACycleLate) {
    for (const bool forGood : {false, true}) {
        SCOPED_TRACE(forGood ? "for good" : "once");
        protector = TransientProtector{};
        render(silence(2048));
        for (int cycle = 0; cycle < 3; ++cycle) render(constant(0.3f, 2048));  // delayed, faded in
        protector.catchUp(forGood);
        TestBuffers caughtUp = render(constant(0.1f, 2048));
        for (std::size_t t = 0; t < 384; t += 29) {
            const float in = static_cast<float>(t) / 384.0f;
            ASSERT_FLOAT_EQ(caughtUp.at(t, 1), 0.1f * in + 0.3f * (1 - in)) << t;
        }
        for (std::size_t t = 384; t < 2048; ++t) ASSERT_FLOAT_EQ(caughtUp.at(t, 0), 0.1f) << t;
        TestBuffers next = render(constant(0.1f, 2048));
        for (float x : next.samples()) ASSERT_FLOAT_EQ(x, 0.1f);

        render(silence(2048));  // the stream's input falls silent
        TestBuffers afterSilence = render(constant(0.2f, 2048));
        if (forGood) {
            EXPECT_FLOAT_EQ(afterSilence.at(0, 0), 0.2f) << "played a cycle late again";
        } else {
            EXPECT_EQ(afterSilence.at(0, 0), 0.0f) << "the delay did not come back at the silent buffer";
        }
    }
}

// Started as heard, its first buffers are silent while the streams are still heard on their own
// outputs (each is read from the cycle it leaves there): the sound that then comes in plays at once
// and at its level. Silent for longer than that wait, it primes as any other protection does.
TEST_F(ProtectorTest, StartedAsHeardWaitsInSilenceForTheStreamsStillHeardElsewhere) {
    struct Case {
        int silentBuffers;
        bool playsAtOnce;
    };
    for (const Case c : {Case{1, true}, Case{6, true}, Case{13, false}}) {  // 2048 frames each; the wait is 0.5 s
        SCOPED_TRACE(c.silentBuffers);
        protector = TransientProtector{};
        protector.primesAsHeard = true;
        for (int cycle = 0; cycle < c.silentBuffers; ++cycle) {
            TestBuffers out = render(constant(1e-6f, 2048));
            for (float x : out.samples()) ASSERT_EQ(x, 0.0f);
        }
        TestBuffers first = render(constant(0.3f, 2048));
        TestBuffers second = render(constant(0.3f, 2048));
        if (c.playsAtOnce) {
            for (float x : first.samples()) ASSERT_FLOAT_EQ(x, 0.3f);
            // The delay still begins at the first silent buffer after the sound.
            TestBuffers pause = render(silence(2048));
            EXPECT_FLOAT_EQ(pause.at(0, 0), 0.3f * 383 / 384.0f);
            EXPECT_EQ(pause.at(1000, 0), 0.0f);
            TestBuffers heldBack = render(constant(0.5f, 2048));
            EXPECT_EQ(heldBack.at(100, 0), 0.0f);
        } else {
            EXPECT_LT(std::fabs(first.at(100, 0)), 1e-5f);  // the silent buffer before it, as any priming
            EXPECT_LT(second.at(100, 0), 0.3f * 0.1f);  // fading in
        }
    }
}

TEST_F(ProtectorTest, ResumeFadeRunsAcrossBuffersAndEndsInsideTheFourth) {
    render(silence());
    render(constant(0.5f));  // plays the silent buffer
    const std::uint64_t countBefore = protector.protectedTransitionCount;
    for (int played = 0; played < 4; ++played) {
        TestBuffers out = render(constant(0.5f));
        for (std::size_t f = 0; f < 512; f += 37) {
            const float gain = std::min(static_cast<float>(512 * played + static_cast<int>(f)) / 1680.0f, 1.0f);
            ASSERT_FLOAT_EQ(out.at(f, 0), 0.5f * gain) << "buffer " << played << " frame " << f;
        }
    }
    EXPECT_EQ(protector.resumeFadeRemainingFrames, 0);
    EXPECT_EQ(protector.protectedTransitionCount, countBefore + 1);
}

TEST_F(ProtectorTest, BufferBeforeSilenceEndsWithAnEightMillisecondFade) {
    for (int i = 0; i < 6; ++i) render(constant(0.5f));  // the resume fade is over
    const TestBuffers out = render(silence());
    TestBuffers played = out;
    EXPECT_EQ(played.at(127, 0), 0.5f);
    for (std::size_t j = 0; j < 384; j += 41) {
        EXPECT_FLOAT_EQ(played.at(128 + j, 1), 0.5f * (1 - static_cast<float>(j) / 383.0f));
    }
    EXPECT_EQ(played.at(511, 0), 0.0f);
}

TEST_F(ProtectorTest, LoneAudibleBufferGetsTheFadeInStartAndTheTailFade) {
    render(silence());
    render(silence());
    render(constant(0.5f));
    const std::uint64_t countBefore = protector.protectedTransitionCount;
    TestBuffers out = render(silence());
    EXPECT_EQ(out.at(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(out.at(100, 0), 0.5f * 100 / 1680);
    EXPECT_FLOAT_EQ(out.at(200, 0), 0.5f * 200 / 1680 * (1 - 72.0f / 383));
    EXPECT_EQ(out.at(511, 0), 0.0f);
    // One transition for the buffer itself, one for the silent run that came in with it.
    EXPECT_EQ(protector.protectedTransitionCount, countBefore + 2);
}

TEST_F(ProtectorTest, EverySilentCycleCountsOneSilentRun) {
    render(silence());
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = protector.protectedTransitionCount;
        render(silence());
        EXPECT_EQ(protector.protectedTransitionCount, before + 1);
    }
}

TEST_F(ProtectorTest, StepBetweenAudibleBuffersIsSpreadOverSixMilliseconds) {
    render(constant(0.5f, 2048));
    render(constant(0.5f, 2048));  // its fade-in of 1680 frames ends inside this buffer
    const std::uint64_t before = protector.protectedTransitionCount;
    render(constant(-0.5f, 2048));
    EXPECT_EQ(protector.protectedTransitionCount, before + 1);
    TestBuffers repaired = render(constant(-0.5f, 2048));
    EXPECT_FLOAT_EQ(repaired.at(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(repaired.at(100, 1), -0.5f + (1 - 100.0f / 287));
    EXPECT_FLOAT_EQ(repaired.at(287, 0), -0.5f);
    EXPECT_EQ(repaired.at(1000, 0), -0.5f);
}

TEST_F(ProtectorTest, SmallStepsOnABusySignalAreLeftAlone) {
    TestBuffers delayed = TestBuffers::interleaved(1, 64);
    delayed.fill([](std::size_t f, std::size_t) { return f % 2 == 0 ? 0.2 : -0.2; });  // mean step 0.4
    TestBuffers incoming = TestBuffers::interleaved(1, 64);
    incoming.fill([](std::size_t f, std::size_t) { return f % 2 == 0 ? 0.0 : 0.4; });
    const std::vector<std::vector<float>> pending{delayed.samples()};
    EXPECT_FALSE(repairDiscontinuousBoundary(incoming.list(), pending, rate));
    EXPECT_EQ(incoming.at(0, 0), 0.0f);

    TestBuffers tooShort = TestBuffers::interleaved(1, 18);
    const std::vector<std::vector<float>> shortPending{std::vector<float>(18, 0.9f)};
    EXPECT_FALSE(repairDiscontinuousBoundary(tooShort.list(), shortPending, rate));
}

// A tone played cycle by cycle loses one cycle (its render thread was late under load), so the
// next buffer starts at another phase. The boundary repair smooths that step, but never makes the
// output louder than the tone: a listener's level must not jump because the machine was busy.
TEST_F(ProtectorTest, RepairAfterALostCycleNeverRisesAboveTheTone) {
    constexpr double level = 0.05;
    struct Case {
        double frequency;
        std::size_t frames;
    };
    for (const Case& tone : {Case{440, 1024}, Case{440, 512}, Case{1000, 1024}, Case{220, 256}}) {
        protector = TransientProtector();
        std::size_t frame = 0;  // where in the tone the next buffer starts
        auto next = [&] {
            TestBuffers buffer = TestBuffers::interleaved(2, tone.frames);
            buffer.fill([&](std::size_t f, std::size_t) {
                return level * std::sin(2 * M_PI * tone.frequency * static_cast<double>(frame + f) / rate);
            });
            frame += tone.frames;
            return buffer;
        };
        int repairs = 0;
        for (int cycle = 0; cycle < 60; ++cycle) {
            if (cycle > 8 && cycle % 3 == 0) frame += tone.frames + 37 * static_cast<std::size_t>(cycle);  // lost cycles
            const std::uint64_t before = protector.protectedTransitionCount;
            TestBuffers out = render(next());
            if (cycle > 8 && protector.protectedTransitionCount > before) ++repairs;
            for (float sample : out.samples()) {
                ASSERT_LE(std::fabs(sample), level + 1e-6) << tone.frequency << " Hz, " << tone.frames << " frames, cycle " << cycle;
            }
        }
        EXPECT_GT(repairs, 0) << "no step was repaired at " << tone.frequency << " Hz, " << tone.frames << " frames";
    }
}

TEST(SilenceEdges, GapsInsideABufferFadeOnBothSidesShortOnesAreLeftAlone) {
    TestBuffers buffer = TestBuffers::interleaved(1, 512);
    buffer.fill([](std::size_t f, std::size_t) { return f >= 200 && f < 300 ? 0.0 : 0.5; });
    EXPECT_EQ(smoothInternalSilenceEdges(buffer.list(), rate), 1);
    EXPECT_EQ(buffer.at(0, 0), 0.5f);  // the fade-out is capped at the 200 frames available
    EXPECT_FLOAT_EQ(buffer.at(100, 0), 0.5f * (1 - 100.0f / 199));
    EXPECT_EQ(buffer.at(199, 0), 0.0f);
    EXPECT_EQ(buffer.at(300, 0), 0.0f);
    EXPECT_FLOAT_EQ(buffer.at(400, 0), 0.5f * 100 / 211);
    EXPECT_EQ(buffer.at(511, 0), 0.5f);

    TestBuffers shortGap = TestBuffers::interleaved(2, 512);
    shortGap.fill([](std::size_t f, std::size_t) { return f >= 200 && f < 220 ? 0.0 : 0.5; });
    const std::vector<float> before = shortGap.samples();
    EXPECT_EQ(smoothInternalSilenceEdges(shortGap.list(), rate), 0);
    EXPECT_EQ(shortGap.samples(), before);

    TestBuffers silent = TestBuffers::planar(2, 512);
    EXPECT_EQ(smoothInternalSilenceEdges(silent.list(), rate), 2);  // one run per channel buffer
}

TEST_F(ProtectorTest, LongPauseOrNewShapeReprimes) {
    for (int i = 0; i < 6; ++i) render(constant(0.5f));
    std::uint64_t before = protector.protectedTransitionCount;
    now += 150'000'000 - bufferNanoseconds;  // no protected cycle for 150 ms
    TestBuffers out = render(constant(0.5f));
    EXPECT_EQ(protector.protectedTransitionCount, before + 1);
    for (float x : out.samples()) ASSERT_EQ(x, 0.0f);

    render(constant(0.5f));
    out = render(constant(0.5f, 256));
    for (float x : out.samples()) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(protector.pendingBuffers()[0].size(), 512u);

    // With 8192-frame buffers the limit is four buffers, about 683 ms.
    render(constant(0.5f, 8192));
    now += 600'000'000;
    out = render(constant(0.5f, 8192));
    EXPECT_NE(out.at(4000, 0), 0.0f);
    before = protector.protectedTransitionCount;
    now += 700'000'000;
    out = render(constant(0.5f, 8192));
    EXPECT_EQ(protector.protectedTransitionCount, before + 1);
    EXPECT_EQ(out.at(4000, 0), 0.0f);
}

}  // namespace
}  // namespace tessaly
