// The realtime promise over PipeWire: once warmed up, PipeWire's data thread allocates and frees
// nothing of ours and never waits on a lock, neither in the layer's process callback nor in the
// engine's mixer it calls, nor in the changes the control threads hand it between cycles. The test
// program's global allocation functions and pthread_mutex_lock count while a thread has counting
// switched on; the IO block switches it on for the data thread and leaves it on.

#include "PipeWireFixture.h"
#include "support/CountingAllocator.h"
#include "support/CountingMutexWaits.h"
#include "support/TenBandTone.h"

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "foundation/text/Uuid.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

using namespace tessaly::test::allocationCount;

namespace tessaly::test {
namespace {

ToneParameters tenBands() { return test::tenBandTone(); }

TEST_F(PipeWireTest, TheDataThreadAllocatesAndWaitsOnNothingWhileTheMixerIsChanged) {
    const std::vector<pid_t> players = {play("tessaly-alto", "test.alto", 440, 0.2), play("tessaly-bass", "test.bass", 1000, 0.4)};
    MixerConfiguration configuration;
    configuration.outputDeviceID = speakers;
    configuration.settings.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.nightModeEnabled = true;
    configuration.settings.outputProcessing.volumeBoost = 2;
    configuration.settings.outputProcessing.tone = tenBands();
    AudioDictionary taps = AudioDictionary::array();
    std::vector<AudioObjectID> tapIDs;
    for (pid_t player : players) {
        ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, PrivatePipeWire::eventDeadline));
        TapDescription tap = TapDescription::stereoMixdownOf({processOf(player)});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        auto created = hardware->createProcessTap(tap);
        ASSERT_TRUE(created.ok());
        tapIDs.push_back(created.value);
        taps.push_back(AudioDictionary{{aggregateKey::subUID, tap.uuid}});
        configuration.applications.push_back(
            ApplicationTapConfiguration{.bundleID = "player." + std::to_string(player), .processObjectIDs = {processOf(player)},
                                        .gain = 0.8f, .tone = tenBands()});
    }
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-allocation-test";
    description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
    description[aggregateKey::subDevices] =
        AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
    description[aggregateKey::taps] = std::move(taps);
    auto aggregate = hardware->createAggregateDevice(description);
    ASSERT_TRUE(aggregate.ok());

    auto mixer = std::make_shared<ProcessTapMixer>(configuration, hardware->hostClock(), clock);
    mixer->prepare(48000);
    mixer->reserveRenderCapacity(2, 8192);
    const AudioIOBlock engine = ProcessTapAudioBridge::renderCallback(mixer);
    constexpr std::size_t warmUp = 20;
    std::atomic<std::size_t> cycles{0};
    std::atomic<std::size_t> counted{0}, waited{0};
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList& input, AudioBufferList& output,
                                                            const AudioTimeStamp& time) {
        if (cycles.fetch_add(1) == warmUp) {
            allocations = releases = 0;
            mutexWaits::waits = 0;
            // From here on, for every cycle, what the layer does around it and the changes run between cycles.
            counting = mutexWaits::counting = true;
        }
        engine(input, output, time);
        if (counting) {
            counted.store(allocations + releases);
            waited.store(mutexWaits::waits);
        }
    });
    ASSERT_TRUE(proc.ok());
    const AudioObjectID device = aggregate.value;
    mixer->setRenderGate([&](const std::function<void()>& change) { hardware->performBetweenCycles(device, change); });
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);

    // A control thread moves sliders and equalisers as fast as it can meanwhile, and now and then
    // the second player leaves the running aggregate and joins it again.
    std::atomic<bool> changing{true};
    std::size_t changes = 0, tapListChanges = 0;
    std::thread control([&] {
        const ToneParameters flat = ToneParameters::flat();
        for (; changing.load(); ++changes) {
            if (changes % 50 == 49) {
                const bool both = tapListChanges++ % 2 == 1;
                std::vector<ApplicationTapConfiguration> applications = configuration.applications;
                AudioObjectList list = tapIDs;
                if (!both) {
                    applications.pop_back();
                    list.pop_back();
                }
                mixer->beginApplicationChange(applications);
                if (hardware->setPropertyData(device, {selector::aggregateTapList}, list) == status::ok) {
                    mixer->commitApplicationChange();
                } else {
                    mixer->abandonApplicationChange();
                }
            }
            std::vector<AudioBackendApplicationGain> gains;
            for (const ApplicationTapConfiguration& application : configuration.applications) {
                gains.push_back({.bundleID = application.bundleID, .gain = changes % 2 ? 0.7f : 0.8f,
                                 .tone = changes % 3 ? tenBands() : flat});
            }
            mixer->setApplicationGains(gains);
            mixer->setVolume(changes % 2 ? 0.9f : 1.0f);
        }
    });
    EXPECT_TRUE(eventually([&] { return cycles.load() > warmUp + 100; }, 30s)) << "the data thread ran " << cycles.load() << " cycles";
    changing = false;
    control.join();
    EXPECT_EQ(hardware->stopDevice(aggregate.value, proc.value), status::ok);
    EXPECT_GT(changes, 100u);
    EXPECT_GT(tapListChanges, 1u);
    EXPECT_EQ(counted.load(), 0u);
    if (mutexWaits::available) {
        EXPECT_EQ(waited.load(), 0u) << "the data thread waited on a lock";
    }
    EXPECT_EQ(hardware->destroyIOProc(aggregate.value, proc.value), status::ok);
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate.value), status::ok);
}

// stopDevice and destroyIOProc return only once no call of the block is running, however long a
// cycle takes: the block spins for a while each cycle and is stopped at many points of it.
TEST_F(PipeWireTest, StoppingReturnsOnlyOnceNoCallOfTheBlockRuns) {
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-barrier-test";
    description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
    description[aggregateKey::subDevices] =
        AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
    auto aggregate = hardware->createAggregateDevice(description);
    ASSERT_TRUE(aggregate.ok());
    std::atomic<bool> inside{false};
    std::atomic<std::size_t> calls{0};
    // How far ahead of the host clock the output time stamps are (ns): on the graph clock, which is
    // the host clock's base, from the cycle's start (up to a quantum before the block runs, when a
    // null sink reports no delay, and later still when a loaded machine runs the block late) to a
    // few quanta ahead. A stamp on another clock or in other units is off by far more.
    std::atomic<std::int64_t> leastLead{INT64_MAX}, mostLead{INT64_MIN};
    const HostClock& host = hardware->hostClock();
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp& time) {
        if (time.hasHostTime()) {
            const auto lead = static_cast<std::int64_t>(host.hostTimeToNanoseconds(time.hostTime)) -
                              static_cast<std::int64_t>(host.currentNanoseconds());
            if (lead < leastLead.load()) leastLead.store(lead);
            if (lead > mostLead.load()) mostLead.store(lead);
        }
        inside = true;
        const auto until = std::chrono::steady_clock::now() + 2ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        calls.fetch_add(1);
        inside = false;
    });
    ASSERT_TRUE(proc.ok());
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
        const std::size_t before = calls.load();
        ASSERT_TRUE(eventually([&] { return calls.load() > before && inside.load(); }, PrivatePipeWire::eventDeadline));
        ASSERT_EQ(hardware->stopDevice(aggregate.value, proc.value), status::ok);
        EXPECT_FALSE(inside.load()) << "round " << round;
    }
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    ASSERT_TRUE(eventually([&] { return inside.load(); }, PrivatePipeWire::eventDeadline));
    EXPECT_EQ(hardware->destroyIOProc(aggregate.value, proc.value), status::ok);
    EXPECT_FALSE(inside.load());
    EXPECT_GT(leastLead.load(), -1'000'000'000) << "an output time stamp a second in the past: not on the host clock";
    EXPECT_LT(mostLead.load(), 200'000'000) << "an output time stamp far ahead";
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate.value), status::ok);
}

}  // namespace
}  // namespace tessaly::test
