/*
 * Follows the sound as it passes from an app's mixer to a standby service mixer. Both can read one
 * shared clock: after the commit time set on it, the app fades out and the service fades in along
 * the same 40 ms curve, and the service then blends slowly from its processed level to the raw
 * capture. The tests work out the curve on their own and compare single frames with it. A mixer
 * has to be armed with the clock before it renders, since a standby mixer without one puts out
 * silence.
 */
#include "engine/render/RenderCycle.h"
#include "handoff/core/quit/QuitAudioHandoff.h"

#include "MixerHarness.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::constantStereo;
using test::MixerHarness;
using test::TestBuffers;
constexpr std::uint64_t millisecond = 1'000'000;

// The 40 ms handoff curve at frame f of a buffer starting at `start`, for a commit at `commit`.
float handoffCurve(std::uint64_t start, std::size_t f, std::uint64_t commit) {
    // Frame f lies f / 48000 s after the buffer start. With a commit 5 ms in, frame 240 falls
    // exactly on it and gives 0, and frame 241 is the first with a weight above 0.
    const std::uint64_t t = start + static_cast<std::uint64_t>(static_cast<double>(f) * 1e9 / 48000);
    if (t <= commit) return 0;
    // The time since the commit is capped at 40 ms, so x stops at 1 and the curve stays there.
    // After 20 ms x is 0.5 and so is the weight.
    const float x = static_cast<float>(std::min<std::uint64_t>(t - commit, 40 * millisecond)) / 40'000'000.0f;
    return x * x * (3 - 2 * x);
}

MixerConfiguration appBridge(float volume = 1) {
    MixerConfiguration configuration;
    configuration.settings.initialVolume = volume;
    configuration.applications = {test::tapOf("a")};
    return configuration;
}

MixerConfiguration serviceBridge(float volume = 1, bool restartPlayback = false) {
    MixerConfiguration configuration;
    configuration.settings.initialVolume = volume;
    configuration.includesOtherAudio = true;
    configuration.quitStandby = true;
    configuration.restartPlayback = restartPlayback;
    return configuration;
}

class RenderHandoffTest : public ::testing::Test {
protected:
    // Makes a clock with a file of its own, sets the commit relative to the harness's output time
    // and arms the mixer. An offset of 0 means no commit at all, which leaves a standby mixer
    // waiting. The clock is returned so that a test can arm a second mixer with it or send it a
    // request.
    std::shared_ptr<QuitAudioHandoff> armedClock(MixerHarness& harness, std::uint64_t commitOffset) {
        auto clock = std::make_shared<QuitAudioHandoff>(folder / ("handoff" + std::to_string(++clocks) + ".clock"),
                                                        true, harness.clock);
        if (commitOffset != 0) clock->commit(harness.outputTime + commitOffset);
        harness.mixer->armQuitHandoff(clock);
        return clock;
    }

    test::TemporaryDirectory folder;
    int clocks = 0;
};

TEST_F(RenderHandoffTest, AppAndServiceBridgesCrossOverAlongTheCurveAfterTheCommit) {
    MixerHarness app(appBridge());
    MixerHarness service(serviceBridge());
    // The commit is one absolute time, so both harnesses must start at the same output time for
    // the expected frames to agree.
    ASSERT_EQ(app.outputTime, service.outputTime);
    const std::uint64_t commit = app.outputTime + 5 * millisecond;
    service.mixer->armQuitHandoff(armedClock(app, 5 * millisecond));  // both read one clock

    const std::uint64_t start = app.outputTime;
    TestBuffers input = constantStereo(0.5f);
    TestBuffers fading = app.render({&input}, TestBuffers::interleaved(2, 512));
    TestBuffers rising = service.render({&input}, TestBuffers::interleaved(2, 512));
    // 5 ms are 240 frames, and frame 240 itself still has weight 0, so the app plays in full and
    // the service is silent.
    for (std::size_t f : {0u, 100u, 240u}) {
        EXPECT_EQ(fading.at(f, 0), 0.5f) << f;
        EXPECT_EQ(rising.at(f, 0), 0.0f) << f;
    }
    for (std::size_t f : {241u, 300u, 511u}) {
        const float s = handoffCurve(start, f, commit);
        ASSERT_GT(s, 0.0f);
        // The weights are 1 - s and s, so with equal inputs the two outputs add up to a steady
        // 0.5.
        EXPECT_FLOAT_EQ(fading.at(f, 1), 0.5f * (1 - s)) << f;
        EXPECT_FLOAT_EQ(rising.at(f, 1), 0.5f * s) << f;
    }

    // The service switches to its quit blend in the first cycle whose switch frame lies inside it:
    // commit + 40 ms falls 113 frames into the fifth buffer.
    for (int cycle = 1; cycle < 4; ++cycle) {
        // These are buffers two to four, which end at frame 2048, while the switch is due 45 ms
        // after the start, at about frame 2160.
        service.render({&input}, TestBuffers::interleaved(2, 512));
        EXPECT_FALSE(service.mixer->withState([](MixerState& s) { return s.quitHandoffRendered; }));
    }
    service.render({&input}, TestBuffers::interleaved(2, 512));
    service.mixer->withState([](MixerState& s) {
        EXPECT_TRUE(s.quitHandoffRendered);
        ASSERT_TRUE(s.quitBlend.has_value());
        // Just the 399 frames after the switch count toward the blend, not the whole buffer.
        EXPECT_EQ(s.quitBlend->fade.renderedFrames, 512 - 113);
        EXPECT_FALSE(s.quitBlend->holdsLevel);
    });

    // Long after the commit the app bridge is silent; after a return time it comes back.
    for (int cycle = 1; cycle < 5; ++cycle) app.render({&input}, TestBuffers::interleaved(2, 512));
    // The sixth buffer starts at frame 2560, about 53 ms in, and the app's fade ended at 45 ms.
    TestBuffers silent = app.render({&input}, TestBuffers::interleaved(2, 512));
    EXPECT_EQ(silent.at(0, 0), 0.0f);
    // The return time is the start of the next buffer. Five buffers, about 53 ms, pass before the
    // level is checked again.
    app.mixer->withState([&](MixerState& s) { s.quitHandoff->setReturnTime(app.outputTime); });
    for (int cycle = 0; cycle < 5; ++cycle) app.render({&input}, TestBuffers::interleaved(2, 512));
    EXPECT_EQ(app.render({&input}, TestBuffers::interleaved(2, 512)).at(0, 0), 0.5f);
}

class StandbyIntentTest : public RenderHandoffTest, public ::testing::WithParamInterface<QuitAudioHandoff::Intent> {};

TEST_P(StandbyIntentTest, AnyRequestSilencesTheServiceAndFreezesItsProcessing) {
    MixerHarness service(serviceBridge(), false);  // master still ramping from 0
    // No commit is set, so the service has a clock but goes on waiting.
    auto clock = armedClock(service, 0);
    TestBuffers input = constantStereo(0.5f);
    service.render({&input}, TestBuffers::interleaved(2, 512));
    const GainState before = service.mixer->withState([](MixerState& s) { return s.master; });
    EXPECT_GT(before.current, 0.0f);  // processing runs while it waits, silently

    clock->request(GetParam());
    TestBuffers out = service.render({&input}, TestBuffers::interleaved(2, 512));
    for (float x : out.samples()) ASSERT_EQ(x, 0.0f);
    service.mixer->withState([&](MixerState& s) {
        // The gain and its remaining frames must both stand still, because a ramp that went on
        // unheard would have moved them. The callback is still counted, which shows that the cycle
        // ran.
        EXPECT_EQ(s.master.current, before.current);
        EXPECT_EQ(s.master.remainingFrames, before.remainingFrames);
        EXPECT_EQ(s.callbacks.count, 2u);
    });
}

INSTANTIATE_TEST_SUITE_P(Intents, StandbyIntentTest,
                         ::testing::Values(QuitAudioHandoff::Intent::protect,
                                           QuitAudioHandoff::Intent::systemTermination,
                                           QuitAudioHandoff::Intent::release));

TEST_F(RenderHandoffTest, ServiceWithoutAClockStaysSilent) {
    MixerHarness service(serviceBridge());
    TestBuffers input = constantStereo(0.5f);
    TestBuffers out = service.render({&input}, TestBuffers::interleaved(2, 512));
    // With no clock armed there is no commit to follow, so the output is exactly 0 although the
    // input is audible.
    for (float x : out.samples()) ASSERT_EQ(x, 0.0f);
}

TEST_F(RenderHandoffTest, RestartPlaybackHoldsTheProcessedLevelUntilReleased) {
    MixerHarness service(serviceBridge(0.5f, true));  // processed level: a quarter of the capture
    // The switch is due at 1 + 40 = 41 ms, inside the fourth buffer, so after five buffers the
    // blend exists and is on hold.
    armedClock(service, 1 * millisecond);
    TestBuffers input = constantStereo(0.8f);
    for (int cycle = 0; cycle < 5; ++cycle) service.render({&input}, TestBuffers::interleaved(2, 512));
    TestBuffers held = service.render({&input}, TestBuffers::interleaved(2, 512));
    // 0.8 * 0.5 * 0.5 = 0.2. While the level is held, the fade stays at 0 rendered frames.
    EXPECT_FLOAT_EQ(held.at(511, 0), 0.2f);
    EXPECT_EQ(service.mixer->withState([](MixerState& s) { return s.quitBlend->fade.renderedFrames; }), 0);

    service.mixer->withState([](MixerState& s) {
        // Both flags are cleared: one belongs to the mixer state, the other to the blend that has
        // already begun.
        s.restartPlayback = false;
        s.quitBlend->holdsLevel = false;
    });
    TestBuffers fading = service.render({&input}, TestBuffers::interleaved(2, 512));
    // The fade starts from the held level, so releasing it makes no jump.
    EXPECT_FLOAT_EQ(fading.at(0, 0), 0.2f);
    EXPECT_GT(fading.at(511, 0), 0.2f);  // moving toward the raw capture
    EXPECT_EQ(service.mixer->withState([](MixerState& s) { return s.quitBlend->fade.renderedFrames; }), 512);

    // Once the blend has fully run, the output is the raw capture and unity is recorded.
    for (int cycle = 0; cycle < 190; ++cycle) service.render({&input}, TestBuffers::interleaved(2, 512));
    // The blend's fade lasts two seconds, 96000 frames at 48 kHz. The 191 buffers since the
    // release make 97792, so it is over by now.
    TestBuffers raw = service.render({&input}, TestBuffers::interleaved(2, 512));
    EXPECT_FLOAT_EQ(raw.at(100, 1), 0.8f);
    EXPECT_TRUE(service.mixer->withState([](MixerState& s) { return s.quitBlend->unityPresentedAt.has_value(); }));
}

TEST_F(RenderHandoffTest, WithoutTimeStampsTheAppBridgeCountsFromTheHostClock) {
    MixerHarness app(appBridge());
    auto clock = std::make_shared<QuitAudioHandoff>(folder / "host.clock", true, app.clock);
    // The commit is taken from the host clock and not from the output time, because the renders
    // below pass false and carry no time stamp.
    const std::uint64_t commit = app.hostNow() + 5 * millisecond;
    clock->commit(commit);
    app.mixer->armQuitHandoff(clock);
    TestBuffers input = constantStereo(0.5f);
    const std::uint64_t start = app.hostNow();
    TestBuffers during = app.render({&input}, TestBuffers::interleaved(2, 512), false);
    EXPECT_EQ(during.at(240, 0), 0.5f);
    // Frame 400 is 8.33 ms in, 3.33 ms after the commit: x is about 0.083, the weight about 0.0197
    // and the output about 0.490.
    EXPECT_FLOAT_EQ(during.at(400, 0), 0.5f * (1 - handoffCurve(start, 400, commit)));
    TestBuffers after = app.render({&input}, TestBuffers::interleaved(2, 512), false);
    for (float x : after.samples()) ASSERT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace tessaly
