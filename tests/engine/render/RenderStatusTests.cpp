// What the main thread reads of a mixer: the status the render thread publishes after each cycle,
// read without waiting for a cycle in progress.

#include "engine/bridge/ProcessTapMixer.h"

#include "MixerHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;

// A manual uptime clock that, once armed, stops the next thread that reads it until released:
// the render cycle reads it first thing, under the mixer lock.
class StallingClock final : public Clock {
public:
    MonotonicTime now() const override {
        if (armed_.exchange(false)) {
            inside_.set_value();
            release_.wait();
        }
        return clock_.now();
    }
    WallTime wallNow() const override { return clock_.wallNow(); }

    void arm() { armed_ = true; }
    std::future<void> entered() { return inside_.get_future(); }
    void release() { releasePromise_.set_value(); }

private:
    ManualClock clock_;
    mutable std::atomic<bool> armed_{false};
    mutable std::promise<void> inside_;
    std::promise<void> releasePromise_;
    std::shared_future<void> release_ = releasePromise_.get_future().share();
};

MixerConfiguration twoApplications() {
    MixerConfiguration configuration;
    configuration.applications = {tapOf("a"), tapOf("b")};
    return configuration;
}

TEST(RenderStatus, MainThreadReadsWhileTheRenderThreadIsInsideACycle) {
    StallingClock uptime;
    const HostClock hostClock{uptime, HostTickRatio{1, 1}};
    ProcessTapMixer mixer(twoApplications(), hostClock, uptime);
    mixer.prepare(44100);
    mixer.globalEqualizerAnalysis(true);

    TestBuffers audible = constantStereo(0.5f);
    TestBuffers silent = constantStereo(0);
    std::vector<AudioBuffer> inputs{audible.list()[0], silent.list()[0]};
    const AudioBufferList input{inputs.data(), 2};
    TestBuffers output = TestBuffers::interleaved(2, 512);
    AudioBufferList outputList = output.audioList();
    AudioTimeStamp stamp;
    stamp.hostTime = monotonicNanoseconds(uptime.now()) + 20'000'000;
    stamp.flags = AudioTimeStamp::hostTimeValid;
    const std::uint64_t firstCycleAt = monotonicNanoseconds(uptime.now());
    mixer.render(input, outputList, stamp);  // one whole cycle, published

    std::future<void> inside = uptime.entered();
    uptime.arm();
    std::thread renderThread([&] { mixer.render(input, outputList, stamp); });
    ASSERT_EQ(inside.wait_for(30s), std::future_status::ready);

    // Every read runs while the cycle holds the mixer lock; none may wait for it.
    struct Seen {
        RenderStatus status;
        ProcessTapCallbackHealth health;
        std::map<std::string, std::uint64_t> signal;
        std::optional<EqualizerAnalysis> analysis;
        double sampleRate = 0;
    };
    std::future<Seen> reads = std::async(std::launch::async, [&mixer] {
        return Seen{mixer.status(), mixer.callbackHealth(), mixer.lastApplicationSignal(),
                    mixer.globalEqualizerAnalysis(true), mixer.sampleRate()};
    });
    const bool readWithoutWaiting = reads.wait_for(30s) == std::future_status::ready;
    uptime.release();
    renderThread.join();
    ASSERT_TRUE(readWithoutWaiting);

    const Seen seen = reads.get();  // the first cycle's status
    EXPECT_EQ(seen.status.bufferFrameCount, 512);
    EXPECT_TRUE(seen.status.hasOutputTimestamp);
    EXPECT_EQ(seen.health.callbackCount, 1u);
    EXPECT_EQ(seen.health.lastCallbackAt, firstCycleAt);
    EXPECT_EQ(seen.signal, (std::map<std::string, std::uint64_t>{{"a", firstCycleAt}, {"b", 0}}));
    ASSERT_TRUE(seen.analysis);
    EXPECT_EQ(seen.analysis->sequence, 512u);
    EXPECT_EQ(seen.analysis->sampleRate, 44100);
    EXPECT_EQ(seen.sampleRate, 44100);
    EXPECT_EQ(mixer.callbackHealth().callbackCount, 2u);  // and the second once it is done
}

// A fresh preparation starts the callback counts again, although the last status published
// before it still holds the old ones.
TEST(RenderStatus, ResetCallbackHealthHidesTheCountsPublishedBeforeIt) {
    MixerHarness harness(twoApplications());
    TestBuffers input = constantStereo(0.5f);
    harness.render({&input}, TestBuffers::interleaved(2, 512));
    harness.mixer->setCallbacksExpected(true);
    ASSERT_EQ(harness.mixer->callbackHealth().callbackCount, 1u);

    harness.mixer->resetCallbackHealth();
    const ProcessTapCallbackHealth reset = harness.mixer->callbackHealth();
    EXPECT_EQ(reset.callbackCount, 0u);
    EXPECT_EQ(reset.lastCallbackAt, std::nullopt);
    EXPECT_EQ(reset.expectedSince, std::nullopt);
    EXPECT_EQ(reset.startedAt, harness.hostNow());

    harness.render({&input}, TestBuffers::interleaved(2, 512));
    EXPECT_EQ(harness.mixer->callbackHealth().callbackCount, 1u);
}

}  // namespace
}  // namespace tessaly::test
