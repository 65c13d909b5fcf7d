/*
 * Exercises the setters of a ProcessTapMixer by calling them, sometimes rendering 512-frame blocks
 * through a harness, then reading the resulting state through withState or the rendered samples.
 * Volumes are stored as squares, so expected targets are squared inputs, and ramp lengths are
 * seconds times the sample rate, 48000 unless a test prepares another. Order matters within a
 * test: setters act on what earlier calls and renders left behind. The last tests link two mixers
 * and check what a parent hands to the child registered for output 73.
 */
#include "engine/bridge/ProcessTapMixer.h"

#include "MixerHarness.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace tessaly {
namespace {

using test::constantStereo;
using test::gainOf;
using test::MixerHarness;
using test::tapOf;
using test::TestBuffers;

// Returns a copy, so a GainState held by a test does not follow later setter calls; read it again
// after each change.
GainState masterOf(ProcessTapMixer& mixer) {
    return mixer.withState([](MixerState& s) { return s.master; });
}

// The bundle ID must belong to a configured application: the lookup yields a null pointer for an
// unknown one, and it is dereferenced here.
GainState gainStateOf(ProcessTapMixer& mixer, const std::string& bundleID) {
    return mixer.withState([&](MixerState& s) { return s.application(bundleID)->gain; });
}

// Both start at gain 1, so sending gain 1 again counts as a repeat, while 0.5 moves the target to
// 0.25.
MixerConfiguration twoApplications() {
    MixerConfiguration configuration;
    configuration.applications = {tapOf("a", 1), tapOf("b", 1)};
    return configuration;
}

TEST(MixerSetters, MasterVolumeStoresItsSquareAndIgnoresRepeats) {
    struct Case {
        float volume;
        float target;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Out-of-range volumes are clamped before squaring, so 1.7 gives 1 and -0.2 gives 0, but
    // non-finite ones give silence: infinity ends at 0, not at 1. Each case starts from 0.3, a
    // stored 0.09, which equals none of the expected targets, so a call that did nothing would
    // fail.
    for (const Case& c : {Case{0.5f, 0.25f}, Case{1.7f, 1}, Case{-0.2f, 0}, Case{nan, 0}, Case{inf, 0}}) {
        MixerConfiguration configuration;
        configuration.settings.initialVolume = 0.3f;
        MixerHarness harness(configuration);
        harness.mixer->setVolume(c.volume);
        EXPECT_EQ(masterOf(*harness.mixer).target, c.target) << c.volume;
    }

    MixerHarness harness(MixerConfiguration{});
    harness.mixer->setVolume(0.5f, 0.1);
    GainState master = masterOf(*harness.mixer);
    EXPECT_EQ(master.rampLengthFrames, 4800);
    EXPECT_EQ(master.remainingFrames, 4800);
    // 0.5000005 squared is about 0.2500005, only 0.0000005 away from 0.25. Had the call been
    // taken, its 2 seconds would have made the ramp 96000 frames instead of 4800.
    harness.mixer->setVolume(0.5000005f, 2.0);  // within 0.000001 of the stored square
    EXPECT_EQ(masterOf(*harness.mixer).rampLengthFrames, 4800);
}

TEST(MixerSetters, ApplicationGainsUpdateKnownApplicationsOnlyAndHandOverNewTones) {
    MixerHarness harness(twoApplications());
    // Entries are matched by ID, not position: the list runs in another order than the
    // configuration and begins with an ID the mixer does not hold. The 720 frames expected for b
    // are 15 ms at 48000.
    harness.mixer->setApplicationGains({gainOf("unknown", 0.2f), gainOf("b", 0.5f, test::gainTone(2)), gainOf("a", 1)});
    EXPECT_EQ(gainStateOf(*harness.mixer, "b").target, 0.25f);
    EXPECT_EQ(gainStateOf(*harness.mixer, "b").remainingFrames, 720);
    EXPECT_EQ(gainStateOf(*harness.mixer, "a").remainingFrames, 0);  // unchanged target: no ramp
    harness.mixer->withState([](MixerState& s) {
        EXPECT_EQ(s.application("unknown"), nullptr);
        EXPECT_EQ(s.applications.size(), 2u);
        EXPECT_TRUE(s.application("b")->tone->isFading());
        EXPECT_FALSE(s.application("a")->tone->isFading());
    });
}

// Applications joining and leaving a running mixer: each cycle is mixed by the layout of the
// inputs it delivers (the one before the change until the aggregate delivers the new one), an
// application joins at its own gain, and an abandoned change leaves the layout as it was.
TEST(MixerSetters, AnApplicationChangeTakesEffectInTheCycleThatDeliversTheNewInputs) {
    MixerConfiguration configuration;
    configuration.includesOtherAudio = true;
    configuration.applications = {tapOf("a", 1)};
    MixerHarness harness(configuration);
    ProcessTapMixer& mixer = *harness.mixer;
    // The levels lie a factor of ten apart, so the sum shows which inputs were mixed and at what
    // gain. With b at its own gain the total is 0.001 + 0.01 + 0.025 = 0.036; taken as other
    // audio, b would make it 0.111.
    TestBuffers other = constantStereo(0.001f), a = constantStereo(0.01f), b = constantStereo(0.1f);
    // Inputs are passed with the other audio first, then the applications in configuration order.
    // Every call renders a whole block, so it also moves the mixer on by one cycle.
    auto level = [&](std::vector<TestBuffers*> inputs) {
        return harness.render(inputs, TestBuffers::interleaved(2, 512)).at(100, 0);
    };
    const float bAtItsGain = 0.1f * 0.25f;  // gain 0.5, squared

    EXPECT_NEAR(level({&other, &a}), 0.011f, 1e-6f);
    ASSERT_TRUE(mixer.canTakeApplications({tapOf("a", 1), tapOf("b", 0.5f)}));
    mixer.beginApplicationChange({tapOf("a", 1), tapOf("b", 0.5f)});
    EXPECT_NEAR(level({&other, &a}), 0.011f, 1e-6f) << "the old layout until the new one arrives";
    EXPECT_NEAR(level({&other, &a, &b}), 0.011f + bAtItsGain, 1e-6f) << "b at its own gain, not as other audio";
    mixer.commitApplicationChange();
    EXPECT_NEAR(level({&other, &a, &b}), 0.011f + bAtItsGain, 1e-6f);

    mixer.beginApplicationChange({tapOf("b", 0.5f)});  // a leaves
    EXPECT_NEAR(level({&other, &a, &b}), 0.011f + bAtItsGain, 1e-6f);
    // Gains follow the application, not the slot: 0.001 + 0.025 = 0.026. If b had taken over the
    // gain of 1 that belonged to the slot a left, the result would be 0.101.
    EXPECT_NEAR(level({&other, &b}), 0.001f + bAtItsGain, 1e-6f) << "b's input moved up, its gain with it";
    mixer.commitApplicationChange();
    EXPECT_EQ(mixer.applications(), (std::vector<ApplicationTapConfiguration>{tapOf("b", 0.5f)}));

    mixer.beginApplicationChange({tapOf("b", 0.5f), tapOf("c", 0)});
    mixer.abandonApplicationChange();
    EXPECT_NEAR(level({&other, &b}), 0.001f + bAtItsGain, 1e-6f);
    EXPECT_EQ(mixer.applications(), (std::vector<ApplicationTapConfiguration>{tapOf("b", 0.5f)}));
    // The map still lists a, which has left, and c, whose change was abandoned before any cycle
    // delivered it.
    const std::map<std::string, std::uint64_t> signal = mixer.lastApplicationSignal();
    EXPECT_TRUE(signal.contains("a") && signal.contains("b") && signal.contains("c")) << "entries are kept for good";
    EXPECT_GT(signal.at("b"), 0u);
}

TEST(MixerSetters, PrepareKeepsTargetsAndResetsRampLengths) {
    MixerConfiguration configuration = twoApplications();
    configuration.settings.fadeInDuration = 0.5;
    configuration.settings.initialVolume = 0.5f;
    const SystemClock systemClock;
    const HostClock hostClock(systemClock);
    ProcessTapMixer mixer(configuration, hostClock, systemClock);
    // The volume is set before prepare on purpose. Its target, 0.8 squared = 0.64, must survive
    // instead of falling back to the initial 0.25, while its 1 second ramp gives way to the
    // configured fade-in: 0.5 s at 44100 is 22050 frames.
    mixer.setVolume(0.8f, 1.0);
    mixer.prepare(44100);
    mixer.withState([](MixerState& s) {
        EXPECT_EQ(s.sampleRate, 44100);
        EXPECT_FLOAT_EQ(s.master.target, 0.64f);
        EXPECT_EQ(s.master.rampLengthFrames, 22050);
        EXPECT_EQ(s.master.remainingFrames, 22050);
        EXPECT_EQ(s.application("a")->gain.rampLengthFrames, 22050);
        EXPECT_EQ(s.application("a")->tone->sampleRate(), 44100);
        EXPECT_EQ(s.globalTone->sampleRate(), 44100);
    });
}

// The fade changes where the gain starts and how long it ramps, not where it ends: current drops
// to 0, 0.3 s at 48000 gives 14400 frames, and the target stays at 0.64.
TEST(MixerSetters, DeviceSwitchFadeRestartsFromSilenceUnlessRestartingOrStandingBy) {
    MixerHarness harness(MixerConfiguration{});
    harness.mixer->setVolume(0.8f);
    harness.mixer->beginDeviceSwitchFade(0.3);
    GainState master = masterOf(*harness.mixer);
    EXPECT_EQ(master.current, 0.0f);
    EXPECT_EQ(master.remainingFrames, 14400);
    EXPECT_EQ(master.rampLengthFrames, 14400);
    EXPECT_TRUE(master.waitsForAudibleStart);
    EXPECT_TRUE(master.isStartupFade);
    EXPECT_FLOAT_EQ(master.target, 0.64f);

    // Zero, negative and NaN durations start no fade; current staying at 1 shows it, since a fade
    // would have put it at 0.
    for (double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        MixerHarness other(MixerConfiguration{});
        other.mixer->beginDeviceSwitchFade(duration);
        EXPECT_EQ(masterOf(*other.mixer).current, 1.0f);
    }
    // Loops over pointers to members so that each flag is tested alone; either one is enough to
    // suppress the fade.
    for (auto flag : {&MixerConfiguration::restartPlayback, &MixerConfiguration::quitStandby}) {
        MixerConfiguration configuration;
        configuration.*flag = true;
        MixerHarness other(configuration);
        other.mixer->beginDeviceSwitchFade(0.3);
        EXPECT_EQ(masterOf(*other.mixer).current, 1.0f);
    }
}

TEST(MixerSetters, NightModeSwitchResetsTheBalancerButARepeatDoesNot) {
    MixerHarness harness(MixerConfiguration{});
    OutputProcessingConfiguration night;
    night.nightModeEnabled = true;
    harness.mixer->setDefaultOutputProcessing(night);
    TestBuffers input = constantStereo(0.5f);
    harness.render({&input}, TestBuffers::interleaved(2, 512));
    auto envelope = [&] { return harness.mixer->withState([](MixerState& s) { return s.loudnessBalancer.envelope; }); };
    // Without a non-zero envelope here, the zero expected at the end would prove nothing. Nothing
    // is rendered after this point, so only the setter calls can change it.
    ASSERT_GT(envelope(), 0.0f);
    harness.mixer->setDefaultOutputProcessing(night);
    EXPECT_GT(envelope(), 0.0f);
    harness.mixer->setDefaultOutputProcessing(OutputProcessingConfiguration{});
    EXPECT_EQ(envelope(), 0.0f);
}

TEST(MixerSetters, ProtectionSwitchResetsTheProtectorButKeepsItsCount) {
    MixerHarness harness(MixerConfiguration{});
    harness.mixer->setTransitionProtectionEnabled(true);
    TestBuffers silence = constantStereo(0);
    for (int i = 0; i < 3; ++i) harness.render({&silence}, TestBuffers::interleaved(2, 512));
    const std::uint64_t count =
        harness.mixer->withState([](MixerState& s) { return s.transientProtector.protectedTransitionCount; });
    ASSERT_GT(count, 0u);
    // Protection has to go off and on again, as the reset belongs to the switch. It clears the
    // primed flag and the last render time, while the running count carries over.
    harness.mixer->setTransitionProtectionEnabled(false);
    harness.mixer->setTransitionProtectionEnabled(true);
    harness.mixer->withState([&](MixerState& s) {
        EXPECT_FALSE(s.transientProtector.isPrimed);
        EXPECT_FALSE(s.transientProtector.lastRenderAt.has_value());
        EXPECT_EQ(s.transientProtector.protectedTransitionCount, count);
    });
}

TEST(MixerSetters, SpectrumTapReportsThePeakOnceAndIsAbsentWhenOff) {
    MixerHarness harness(MixerConfiguration{});
    EXPECT_FALSE(harness.mixer->globalEqualizerAnalysis(false).has_value());
    // Asking with true turns the tap on, so this call must come before the render for the block to
    // be captured; its result is not needed.
    harness.mixer->globalEqualizerAnalysis(true);
    TestBuffers input = constantStereo(0.5f);
    harness.render({&input}, TestBuffers::interleaved(2, 512));
    const auto first = harness.mixer->globalEqualizerAnalysis(true);
    EXPECT_EQ(first->peak, 0.5f);
    EXPECT_EQ(first->sequence, 512u);
    // Reading takes the peak away: with no render in between, the second read gives 0 instead of
    // 0.5.
    EXPECT_EQ(harness.mixer->globalEqualizerAnalysis(true)->peak, 0.0f);
    EXPECT_FALSE(harness.mixer->independentEqualizerAnalysis(73, true).has_value());
    EXPECT_FALSE(harness.mixer->independentEqualizerSampleRate(73).has_value());
}

// A parent bridge's mixer with one routed child for output 73.
class RoutedMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MixerConfiguration childConfiguration;
        childConfiguration.outputDeviceID = 73;
        childConfiguration.settings.initialVolume = 0.3f;
        childConfiguration.applications = {tapOf("routed")};
        child = std::make_unique<MixerHarness>(childConfiguration);
        parent = std::make_unique<MixerHarness>(twoApplications());
        // The parent receives a plain pointer, and the child harness keeps ownership of the mixer.
        parent->mixer->setRoutedMixers({{73, child->mixer.get()}});
    }
    // Protection is set on the child first because it decides which ramp the volume change gets.
    // The entry's outputVolume drives the child's master gain, while its own gain of 0.5 goes to
    // the routed application.
    std::int64_t rampAfterRouting(bool protection, float outputVolume) {
        child->mixer->setTransitionProtectionEnabled(protection);
        AudioBackendApplicationGain routed = gainOf("routed", 0.5f);
        routed.outputDeviceID = 73;
        routed.outputVolume = outputVolume;
        parent->mixer->setApplicationGains({gainOf("a", 1), routed});
        return masterOf(*child->mixer).rampLengthFrames;
    }

    std::unique_ptr<MixerHarness> child;
    std::unique_ptr<MixerHarness> parent;
};

TEST_F(RoutedMixerTest, RoutedOutputVolumeRampsSlowlyOnlyForLargeRisesUnderProtection) {
    struct Case {
        bool protection;
        float volume;
        std::int64_t rampFrames;
    };
    // The child starts at 0.3, stored as 0.09. Under protection the rise to 0.64 takes 21600
    // frames, 0.45 s at 48000, while the smaller rise to 0.2025 and the drop to 0.01 keep the
    // usual 720. Without protection even the large rise takes 720.
    for (const Case& c : {Case{true, 0.8f, 21600}, Case{true, 0.45f, 720}, Case{true, 0.1f, 720},
                          Case{false, 0.8f, 720}}) {
        // Rebuilds both mixers for each case, although the framework has already run this once.
        // Otherwise 0.45 would follow 0.8 and be a drop from 0.64 instead of a rise.
        SetUp();
        EXPECT_EQ(rampAfterRouting(c.protection, c.volume), c.rampFrames) << c.protection << " " << c.volume;
        EXPECT_FLOAT_EQ(masterOf(*child->mixer).target, c.volume * c.volume);
        EXPECT_EQ(gainStateOf(*child->mixer, "routed").target, 0.25f);  // the child gets the whole list
    }
}

TEST_F(RoutedMixerTest, RoutedOutputsGetTheirShareOfTheProcessingAndTheirOwnSpectrum) {
    OutputProcessingConfiguration processing;
    // Boosts are keyed by the output's ID written as text. The child for 73 takes the entry as its
    // own volumeBoost, and the parent's stays unset.
    processing.routedVolumeBoosts = OutputProcessingConfiguration::RoutedVolumeBoosts{{"73", 2.0f}};
    parent->mixer->setRoutedOutputProcessing(processing);
    EXPECT_EQ(child->mixer->withState([](MixerState& s) { return s.outputProcessing.volumeBoost; }), 2.0f);
    EXPECT_FALSE(parent->mixer->withState([](MixerState& s) { return s.outputProcessing.volumeBoost; }));

    // The parent answers for output 73 out of its routed child; a mixer without one returns no
    // value for the same ID.
    EXPECT_EQ(parent->mixer->independentEqualizerSampleRate(73), 48000);
    EXPECT_FALSE(parent->mixer->independentEqualizerAnalysis(73, false).has_value());
    EXPECT_TRUE(parent->mixer->independentEqualizerAnalysis(73, true).has_value());
}

}  // namespace
}  // namespace tessaly
