// The realtime promise over PipeWire: once warmed up, PipeWire's data thread allocates and frees
// nothing of ours, neither in the layer's process callback nor in the engine's mixer it calls. The
// test program's global allocation functions count while a thread has counting switched on; the
// IO block switches it on for the data thread and leaves it on.

#include "PipeWireFixture.h"

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "foundation/text/Uuid.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t releases = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (counting) ++allocations;
    if (size == 0) size = 1;
    void* memory = alignment > alignof(std::max_align_t)
                       ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                       : std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void release(void* memory) {
    if (memory == nullptr) return;
    if (counting) ++releases;
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

namespace tessaly::test {
namespace {

ToneParameters tenBands() {
    ToneParameters tone;
    for (std::size_t i = 0; i < ToneParameters::graphicBandCount; ++i) {
        tone.bands.push_back(EqualizerBand{.frequency = ToneParameters::graphicFrequencies[i],
                                           .gain = (i % 2 == 0 ? 4.0 : -3.0), .q = ToneParameters::graphicQ});
    }
    return tone;
}

TEST_F(PipeWireTest, TheDataThreadAllocatesNothingOnceWarmedUp) {
    const std::vector<pid_t> players = {play("tessaly-alto", "test.alto", 440, 0.2), play("tessaly-bass", "test.bass", 1000, 0.4)};
    MixerConfiguration configuration;
    configuration.outputDeviceID = speakers;
    configuration.settings.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.transitionProtectionEnabled = true;
    configuration.settings.outputProcessing.nightModeEnabled = true;
    configuration.settings.outputProcessing.volumeBoost = 2;
    configuration.settings.outputProcessing.tone = tenBands();
    AudioDictionary taps = AudioDictionary::array();
    for (pid_t player : players) {
        ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, 10s));
        TapDescription tap = TapDescription::stereoMixdownOf({processOf(player)});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        ASSERT_TRUE(hardware->createProcessTap(tap).ok());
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
    std::atomic<std::size_t> counted{0};
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList& input, AudioBufferList& output,
                                                            const AudioTimeStamp& time) {
        if (cycles.fetch_add(1) == warmUp) {
            allocations = releases = 0;
            counting = true;  // from here on, for every cycle and what the layer does around it
        }
        engine(input, output, time);
        if (counting) counted.store(allocations + releases);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    EXPECT_TRUE(eventually([&] { return cycles.load() > warmUp + 100; }, 30s)) << "the data thread ran " << cycles.load() << " cycles";
    EXPECT_EQ(hardware->stopDevice(aggregate.value, proc.value), status::ok);
    EXPECT_EQ(counted.load(), 0u);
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
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {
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
        ASSERT_TRUE(eventually([&] { return calls.load() > before && inside.load(); }, 10s));
        ASSERT_EQ(hardware->stopDevice(aggregate.value, proc.value), status::ok);
        EXPECT_FALSE(inside.load()) << "round " << round;
    }
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    ASSERT_TRUE(eventually([&] { return inside.load(); }, 10s));
    EXPECT_EQ(hardware->destroyIOProc(aggregate.value, proc.value), status::ok);
    EXPECT_FALSE(inside.load());
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate.value), status::ok);
}

}  // namespace
}  // namespace tessaly::test
