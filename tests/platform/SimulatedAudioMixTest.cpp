// What taps carry, what the speakers play, time stamps, and the running app's render threads.

#include "AudioWorldFixture.h"
#include "foundation/concurrency/Executor.h"

#include <condition_variable>
#include <functional>

namespace tessaly::test {
namespace {

// Copies the first input buffer (interleaved stereo) of each cycle.
AudioIOBlock captureFirstInput(std::vector<float>& captured) {
    // The vector is held by reference, so it must stay in place while cycles run. `assign`
    // replaces what was there: after two cycles of 256 stereo frames it holds 512 samples, those
    // of the second cycle. A cycle without input fails the assertion and leaves the earlier
    // samples.
    return [&captured](const AudioBufferList& input, AudioBufferList&, const AudioTimeStamp&) {
        ASSERT_GE(input.count, 1u);
        captured.assign(input[0].data, input[0].data + input[0].sampleCount());
    };
}

// Writes `gain` times the first input buffer into an interleaved stereo output.
AudioIOBlock writeScaledInput(float gain) {
    return [gain](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp&) {
        // The output's sample count bounds the loop, so the input buffer must be at least as long.
        // A stereo tap beside an interleaved stereo device meets this.
        for (std::uint32_t i = 0; i < output[0].sampleCount(); ++i) output[0].data[i] = gain * input[0].data[i];
    };
}

// A row is built when the suite is registered, before there is a world, so it holds functions
// instead of finished values.
struct TapCase {
    const char* name;
    // The IDs are passed in at run time because the objects they name belong to the running test's
    // world.
    std::function<TapDescription(AudioObjectID low, AudioObjectID high, AudioObjectID headsetApp)> description;
    // Counts frames from the device's sample time 0, not from the start of the captured cycle. One
    // value serves both channels.
    std::function<float(std::uint64_t frame)> expected;
};

// The base fixture is already a gtest `Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class TapContentTest : public AudioWorldTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapContentTest, CarriesTheSumOfTheProcessesItCoversWhereverTheyPlay) {
    AudioObjectID tap = createTap(GetParam().description(low, high, headsetApp));
    std::vector<float> captured;
    startIO(createAggregate("speakers", {tap}), captureFirstInput(captured));

    // Two cycles, so the second shows the signal continuing from the device's sample time.
    ASSERT_EQ(hardware.renderCycle(speakers, 256), status::ok);
    ASSERT_EQ(hardware.renderCycle(speakers, 256), status::ok);

    // Two channels of 256 frames, from the second cycle alone.
    ASSERT_EQ(captured.size(), 512u);
    for (std::uint64_t f = 0; f < 256; ++f) {
        // The second cycle starts at sample time 256, so its frame 0 must equal `expected(256)`.
        // Signals that started again with each cycle would give `expected(0)` here.
        float expected = GetParam().expected(256 + f);
        ASSERT_NEAR(captured[2 * f], expected, 1e-5f) << "frame " << f;
        ASSERT_NEAR(captured[2 * f + 1], expected, 1e-5f) << "frame " << f;
    }
}

// Takes and returns the description by value, so a row can name a device for a factory's result
// within one expression.
TapDescription onDevice(TapDescription description, const char* deviceUID) {
    description.deviceUID = deviceUID;
    return description;
}

// The constant 0.125 is the headset application's share, so it appears in a row's sum exactly when
// the tap covers that process. Excluding the high sine, for example, leaves the low sine plus
// 0.125, although the application plays on another device than the one named.
INSTANTIATE_TEST_SUITE_P(
    Taps, TapContentTest,
    ::testing::Values(
        TapCase{"MixdownOfTwoSines",
                [](auto low, auto high, auto) { return onDevice(TapDescription::stereoMixdownOf({low, high}), "speakers"); },
                [](auto f) { return AudioWorldTest::lowAt(f) + AudioWorldTest::highAt(f); }},
        TapCase{"GlobalTapExcludingOne",
                [](auto, auto high, auto) { return onDevice(TapDescription::stereoGlobalTapExcluding({high}), "speakers"); },
                [](auto f) { return AudioWorldTest::lowAt(f) + 0.125f; }},
        TapCase{"MadeOnAnotherDevice",
                [](auto low, auto, auto headsetApp) {
                    // The named device does not select the processes: the low sine plays on the
                    // speakers and is still carried by a tap made on the headset.
                    return onDevice(TapDescription::stereoMixdownOf({low, headsetApp}), "headset");
                },
                [](auto f) { return AudioWorldTest::lowAt(f) + 0.125f; }},
        TapCase{"EveryDeviceWithoutADeviceUID",
                [](auto, auto, auto) { return TapDescription::stereoGlobalTapExcluding({}); },
                [](auto f) { return AudioWorldTest::lowAt(f) + AudioWorldTest::highAt(f) + 0.125f; }},
        TapCase{"ByBundleIdentifier",
                [](auto, auto, auto) {
                    // The list of process objects stays empty, so the bundle identifier alone must
                    // bring in the high sine.
                    TapDescription description = TapDescription::stereoMixdownOf({});
                    description.bundleIDs = {"test.high"};
                    return onDevice(description, "speakers");
                },
                [](auto f) { return AudioWorldTest::highAt(f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A muting tap silences its processes on whatever output they play, and follows one that moves;
// a tap whose device is gone covers nothing.
TEST_F(AudioWorldTest, MutingTapFollowsItsProcessesToAnyOutputUntilItsDeviceGoes) {
    // Only a tap is made, with no aggregate and no IO proc, so the silence that follows comes from
    // the tap's existence and not from anyone reading it.
    auto mutingTap = [&](std::vector<AudioObjectID> processes, const char* deviceUID) {
        TapDescription description = onDevice(TapDescription::stereoMixdownOf(std::move(processes)), deviceUID);
        description.muteBehavior = TapMuteBehavior::muted;
        return createTap(description);
    };
    // `EXPECT_EQ` is needed here because gtest's `ASSERT` macros return without a value, which a
    // lambda returning the peak cannot do. The peak is that of the cycle just rendered.
    auto peakOf = [&](AudioObjectID device) {
        EXPECT_EQ(hardware.renderCycle(device, 256), status::ok);
        return hardware.speakerOutput(device).peak();
    };
    // The headset application plays on the headset, though the tap names the speakers. Unmuted it
    // would give a peak of 0.0625 there: 0.125 at a channel volume of 0.5.
    mutingTap({low, headsetApp}, "speakers");
    EXPECT_EQ(peakOf(headset), 0.0f);
    EXPECT_NEAR(peakOf(speakers), 0.5f, 1e-6f);  // the high sine alone
    // The low sine now plays on the headset, which must stay silent: the mute belongs to the
    // process and not to the output it had when the tap was made.
    ASSERT_EQ(hardware.setProcessDevice(low, headset), status::ok);
    EXPECT_EQ(peakOf(headset), 0.0f);
    ASSERT_EQ(hardware.setProcessDevice(low, 0), status::ok);

    // The first tap still holds the low sine, so muting the high one takes the last sound from the
    // speakers, again through a tap made on the other device.
    mutingTap({high}, "headset");
    EXPECT_EQ(peakOf(speakers), 0.0f);
    // Only the second tap loses its device. The high sine comes back at 0.5, while the first tap,
    // made on the speakers, keeps its own processes muted.
    ASSERT_EQ(hardware.removeOutputDevice(headset), status::ok);
    EXPECT_NEAR(peakOf(speakers), 0.5f, 1e-6f);
}

struct MuteCase {
    const char* name;
    TapMuteBehavior behavior;
    // Separates a tap that merely exists from one whose aggregate is running, the difference on
    // which `mutedWhenTapped` turns.
    bool ioStarted;
    float directLow;  // how much of the process the device still plays itself
};

class MutingTapTest : public AudioWorldTest, public ::testing::WithParamInterface<MuteCase> {};

// The IO proc writes half of the tap's input; the speaker carries the unmuted processes plus that.
TEST_P(MutingTapTest, SpeakerCarriesUnmutedProcessesPlusWhatTheIOProcWrote) {
    const MuteCase& row = GetParam();
    // Only the low sine is tapped. The high one must come through unchanged in every row, which
    // shows that muting stays with the tapped process.
    TapDescription description = onDevice(TapDescription::stereoMixdownOf({low}), "speakers");
    description.muteBehavior = row.behavior;
    AudioObjectID aggregate = createAggregate("speakers", {createTap(description)});
    // The proc is created in every row but started only in some. In the `MutedWhenTappedIdle` row
    // its mere presence must not count as reading the tap.
    AudioIOProcID proc = hardware.createIOProc(aggregate, writeScaledInput(0.5f)).value;
    if (row.ioStarted) {
        ASSERT_EQ(hardware.startDevice(aggregate, proc), status::ok);
    }

    ASSERT_EQ(hardware.renderCycle(speakers, 512), status::ok);

    SpeakerOutput speaker = hardware.speakerOutput(speakers);
    ASSERT_EQ(speaker.frames, 512u);
    // The same gain that was given to `writeScaledInput`; a proc that was not started adds
    // nothing.
    float written = row.ioStarted ? 0.5f : 0.0f;
    for (std::uint32_t f = 0; f < 512; ++f) {
        // The device's own share and the proc's share add up: `UnmutedRead` gives 1 + 0.5 = 1.5
        // times the low sine, `MutedReadCarriesExactlyHalf` 0 + 0.5. The tap's input is therefore
        // at full level even while its process is muted. This is the first cycle, so `f` is the
        // sample time itself.
        float expected = highAt(f) + (row.directLow + written) * lowAt(f);
        ASSERT_NEAR(speaker.sample(f, 0), expected, 1e-6f) << "frame " << f;
        ASSERT_NEAR(speaker.sample(f, 1), expected, 1e-6f) << "frame " << f;
    }
}

// Only `mutedWhenTapped` changes its direct share with the IO state, from 1 when idle to 0 when
// read. The other two behaviors keep theirs in both states.
INSTANTIATE_TEST_SUITE_P(Behaviors, MutingTapTest,
                         ::testing::Values(MuteCase{"UnmutedIdle", TapMuteBehavior::unmuted, false, 1},
                                           MuteCase{"UnmutedRead", TapMuteBehavior::unmuted, true, 1},
                                           MuteCase{"MutedIdle", TapMuteBehavior::muted, false, 0},
                                           MuteCase{"MutedReadCarriesExactlyHalf", TapMuteBehavior::muted, true, 0},
                                           MuteCase{"MutedWhenTappedIdle", TapMuteBehavior::mutedWhenTapped, false, 1},
                                           MuteCase{"MutedWhenTappedRead", TapMuteBehavior::mutedWhenTapped, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioWorldTest, SpeakerFollowsNativeVolumeAndMute) {
    ASSERT_EQ(hardware.setExternalPropertyData(speakers, {selector::volumeScalar, scope::output, 0}, 0.5f), status::ok);
    hardware.renderCycle(speakers, 64);
    EXPECT_NEAR(hardware.speakerOutput(speakers).sample(10, 0), 0.5f * (lowAt(10) + highAt(10)), 1e-6f);

    // The volume is still 0.5 from above, so the silence has to come from the mute control alone.
    ASSERT_EQ(hardware.setExternalPropertyData(speakers, {selector::mute, scope::output, 0}, 1u), status::ok);
    hardware.renderCycle(speakers, 64);
    EXPECT_EQ(hardware.speakerOutput(speakers).peak(), 0.0f);

    // The headset's channel volumes (0.5 each) scale its one-buffer-per-channel output.
    hardware.renderCycle(headset, 64);
    SpeakerOutput headsetSpeaker = hardware.speakerOutput(headset);
    // The application's constant 0.125 times 0.5. The speakers are still muted at this point, so
    // this also shows that their mute does not reach the headset.
    EXPECT_FLOAT_EQ(headsetSpeaker.sample(3, 0), 0.0625f);
    EXPECT_FLOAT_EQ(headsetSpeaker.sample(3, 1), 0.0625f);
}

TEST_F(AudioWorldTest, PerChannelDeviceGivesIOProcsOneBufferPerChannel) {
    std::uint32_t buffers = 0;
    // Without taps the aggregate has no input, which is why the proc expects an input count of 0.
    AudioObjectID aggregate = createAggregate("headset", {});
    startIO(aggregate, [&](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp&) {
        buffers = output.count;
        EXPECT_EQ(input.count, 0u);
        for (std::uint32_t c = 0; c < output.count; ++c) {
            EXPECT_EQ(output[c].channels, 1u);
            // Opposite signs show up channels that are swapped or mixed. With one channel per
            // buffer, the frame number is also the sample's index.
            for (std::uint32_t f = 0; f < output[c].frameCount(); ++f) output[c].data[f] = c == 0 ? 0.25f : -0.25f;
        }
    });
    // Otherwise the application's 0.125 would be added to both channels, giving 0.1875 and -0.0625
    // instead of the values below.
    hardware.setProcessRunningOutput(headsetApp, false);

    hardware.renderCycle(headset, 32);

    EXPECT_EQ(buffers, 2u);
    SpeakerOutput speaker = hardware.speakerOutput(headset);
    EXPECT_FLOAT_EQ(speaker.sample(7, 0), 0.125f);  // channel volume 0.5
    EXPECT_FLOAT_EQ(speaker.sample(7, 1), -0.125f);
}

TEST_F(AudioWorldTest, DeadDeviceRendersNothingAndCallsNoIOProc) {
    int callbacks = 0;
    AudioObjectID aggregate = createAggregate("speakers", {});
    startIO(aggregate, [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) { ++callbacks; });
    hardware.renderCycle(speakers, 64);
    // Proves that the proc is connected, so that an unchanged count after the device dies means
    // something.
    ASSERT_EQ(callbacks, 1);

    hardware.setDeviceAlive(speakers, false);
    hardware.renderCycle(speakers, 64);

    EXPECT_EQ(callbacks, 1);
    // The cycle before had sound in it, so the dead device must not go on showing its last output.
    EXPECT_EQ(hardware.speakerOutput(speakers).peak(), 0.0f);
    // The speakers were marked dead, but the question goes to the aggregate: it must report the
    // state of the device it is built on.
    EXPECT_EQ(hardware.property<std::uint32_t>(aggregate, {selector::deviceIsAlive}).value, 0u);
}

TEST_F(AudioWorldTest, OutputTimeStampLeadsTheHostClockAndTheCycleAdvancesIt) {
    std::vector<AudioTimeStamp> stamps;
    startIO(createAggregate("speakers", {}),
            [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp& time) { stamps.push_back(time); });
    const HostClock& host = hardware.hostClock();
    // Later times are compared with this reading, so the test does not depend on where the clock
    // starts.
    std::uint64_t start = host.currentNanoseconds();
    hardware.setOutputLead(std::chrono::milliseconds(7));

    hardware.renderCycle(speakers, 480);  // 10 ms at 48 kHz
    hardware.setOutputTimeStampsValid(false);
    hardware.renderCycle(speakers, 480);

    ASSERT_EQ(stamps.size(), 2u);
    // Two cycles of 480 frames at 48 kHz are 2 x 10 ms. The 7 ms lead moves the stamps only, not
    // the clock.
    EXPECT_EQ(host.currentNanoseconds() - start, 20'000'000u);
    EXPECT_TRUE(stamps[0].hasHostTime());
    // The tolerance of 50 ns leaves room for one tick of a 24 MHz counter, about 41.7 ns, lost in
    // converting to host time and back.
    EXPECT_NEAR(static_cast<double>(host.hostTimeToNanoseconds(stamps[0].hostTime)), start + 7'000'000.0, 50.0);
    // The second cycle starts 10 ms later and has the same lead of 7 ms. The number is still
    // filled in, so a reader must ask `hasHostTime()` before using it.
    EXPECT_NEAR(static_cast<double>(host.hostTimeToNanoseconds(stamps[1].hostTime)), start + 17'000'000.0, 50.0);
    EXPECT_FALSE(stamps[1].hasHostTime());
    // Sample time goes on counting frames, 480 after the first cycle, whether or not the host time
    // is valid.
    EXPECT_EQ(stamps[1].sampleTime, 480.0);
}

TEST(HostClockTest, ConvertsTicksAtItsRatio) {
    ManualClock clock;
    HostClock host(clock);
    EXPECT_EQ(host.nanosecondsToHostTime(1'000'000'000), 24'000'000u);  // a 24 MHz counter
    EXPECT_EQ(host.hostTimeToNanoseconds(24'000'000), 1'000'000'000u);
    std::uint64_t before = host.currentHostTime();
    clock.advance(std::chrono::milliseconds(1));
    // The host clock reads the clock it was given: 1 ms at 24 ticks per microsecond is 24,000
    // ticks.
    EXPECT_EQ(host.currentHostTime() - before, 24'000u);
}

// The running app: a render thread calls IO procs on its own; stopping returns only once no
// callback runs, and a stopped proc is never called again.
TEST(SimulatedAudioRunningTest, RenderThreadCallsIOProcsUntilStopped) {
    SimulatedAudioHardware::Options options;
    // At 48 kHz a buffer of 64 frames lasts about 1.3 ms, so three callbacks need only a few
    // milliseconds.
    options.bufferFrames = 64;
    const SystemClock clock;
    // Declared before the hardware, as are the clock and the options, so that they are destroyed
    // after it.
    SerialExecutor notifications(identity::hardwareNotificationsQueue);
    auto hardware = SimulatedAudioHardware::running(worldFile::parseText(testWorldText), clock, notifications, options);
    AudioObjectID aggregate =
        hardware
            ->createAggregateDevice(AudioDictionary{{"uid", "running.aggregate"},
                                                    {"master", "speakers"},
                                                    {"subdevices", AudioDictionary::array({AudioDictionary{{"uid", "speakers"}}})}})
            .value;
    std::mutex mutex;
    std::condition_variable called;
    int callbacks = 0;
    // Written on the render thread and read by the test without the mutex, hence atomic.
    std::atomic<bool> inside{false};
    AudioIOProcID proc = hardware
                             ->createIOProc(aggregate,
                                            [&](const AudioBufferList&, AudioBufferList& output, const AudioTimeStamp&) {
                                                inside = true;
                                                output[0].data[0] = 0.5f;
                                                {
                                                    // The waiting test reads the count under this mutex.
                                                    // The block ends before `notify_all`, so the woken
                                                    // thread can take the lock at once.
                                                    std::lock_guard lock(mutex);
                                                    ++callbacks;
                                                }
                                                called.notify_all();
                                                // Cleared last, so that a stop returning while a
                                                // callback was still at work could be seen from
                                                // outside.
                                                inside = false;
                                            })
                             .value;
    ASSERT_EQ(hardware->startDevice(aggregate, proc), status::ok);
    EXPECT_EQ(hardware->property<std::uint32_t>(aggregate, {selector::deviceIsRunning}).value, 1u);
    {
        // This scope must end before `stopDevice`. A callback waiting for the mutex could not
        // finish while the test held it, and the stop waits for the callback.
        std::unique_lock lock(mutex);
        // Three calls show that the thread repeats its cycle by itself. The ten seconds only limit
        // how long a failing run hangs.
        ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return callbacks >= 3; }));
    }

    ASSERT_EQ(hardware->stopDevice(aggregate, proc), status::ok);
    EXPECT_FALSE(inside);
    int afterStop;
    {
        // Taken after the stop has returned, so this count is final; the last line compares
        // against it after several more calls to the hardware.
        std::lock_guard lock(mutex);
        afterStop = callbacks;
    }
    EXPECT_EQ(hardware->property<std::uint32_t>(aggregate, {selector::deviceIsRunning}).value, 0u);
    EXPECT_EQ(hardware->speakerOutput(hardware->deviceID("speakers")).frames, 64u);
    EXPECT_EQ(hardware->destroyIOProc(aggregate, proc), status::ok);
    std::lock_guard lock(mutex);
    EXPECT_EQ(callbacks, afterStop);
}

}  // namespace
}  // namespace tessaly::test
