#include "foundation/text/Uuid.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using namespace tessaly;

constexpr std::uint32_t frames = 512;
constexpr double sampleRate = 48000;
constexpr int applications = 32;

WorldDefinition benchWorld() {
    WorldDefinition world;
    DeviceDefinition speakers;
    speakers.uid = "speakers";
    speakers.name = "Speakers";
    speakers.sampleRate = sampleRate;
    world.devices.push_back(speakers);
    world.defaultOutputUID = "speakers";
    for (int i = 0; i < applications; ++i) {
        ApplicationDefinition application;
        application.process.bundleID = "bench.app" + std::to_string(i);
        application.process.signal = SignalDefinition::sine(110.0 * (i + 1), 0.02f);
        world.applications.push_back(application);
    }
    return world;
}

// One render cycle of the simulated layer alone: 32 playing processes, 512 frames at 48 kHz.
// With taps, the layout the engine builds: a global tap plus one muting tap per application, all
// read by one aggregate device whose IO callback does nothing. "budget_share" is the share of the
// buffer's real-time budget (10.67 ms) one cycle takes.
// The engine's layout on `hardware`: a global tap plus one muting tap per application, read by
// one aggregate device on the speakers whose IO callback does nothing.
void buildEngineLayout(SimulatedAudioHardware& hardware) {
    {
        auto tap = [&](TapDescription description) {
            description.uuid = uuid::makeV4();
            description.deviceUID = "speakers";
            description.muteBehavior = TapMuteBehavior::muted;
            hardware.createProcessTap(description);
            return description.uuid;
        };
        std::vector<AudioObjectID> all;
        for (int i = 0; i < applications; ++i) all.push_back(hardware.processObjects("bench.app" + std::to_string(i)).front());
        AudioDictionary taps = AudioDictionary::array();
        taps.push_back({{"uid", tap(TapDescription::stereoGlobalTapExcluding(all))}});
        for (AudioObjectID process : all) taps.push_back({{"uid", tap(TapDescription::stereoMixdownOf({process}))}});
        AudioObjectID aggregate =
            hardware.createAggregateDevice(AudioDictionary{{"uid", "bench.aggregate"},
                                                           {"master", "speakers"},
                                                           {"subdevices", AudioDictionary::array({{{"uid", "speakers"}}})},
                                                           {"taps", taps}})
                .value;
        AudioIOProcID proc = hardware.createIOProc(aggregate, [](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {}).value;
        hardware.startDevice(aggregate, proc);
    }
}

void BM_RenderCycle(benchmark::State& state) {
    ManualClock clock;
    SimulatedAudioHardware hardware(benchWorld(), clock);
    AudioObjectID device = hardware.deviceID("speakers");
    if (state.range(0) != 0) buildEngineLayout(hardware);
    hardware.setCallLogEnabled(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hardware.renderCycle(device, frames));
    }
    const double budgetSeconds = frames / sampleRate;
    state.counters["budget_us"] = budgetSeconds * 1e6;
    state.counters["budget_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * budgetSeconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderCycle)->ArgName("taps")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same cycle on a shared world, rendered by two renderers (two attachments, each with the
// engine's layout and its own render thread), released and waited for as a stepped test does: to
// compare with BM_RenderCycle/taps:1 (the target is at most twice that).
void BM_SharedWorldCycle(benchmark::State& state) {
    SharedAudioWorld::Options options;
    options.stepped = true;
    auto world = SharedAudioWorld::inMemory(benchWorld(), options);
    ManualClock clock;
    auto first = SimulatedAudioHardware::attach(*world, clock, "bench");
    auto second = SimulatedAudioHardware::attach(*world, clock, "bench");
    buildEngineLayout(*first);
    buildEngineLayout(*second);
    first->setCallLogEnabled(false);
    AudioObjectID device = first->deviceID("speakers");
    for (auto _ : state) {
        benchmark::DoNotOptimize(first->renderCycle(device, frames));
    }
    const double budgetSeconds = frames / sampleRate;
    state.counters["budget_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * budgetSeconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SharedWorldCycle)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From one attachment's volume write to another attachment's listener: the journal append, the
// futex wake and the notification thread's delivery.
void BM_SharedWorldListenerLatency(benchmark::State& state) {
    auto world = SharedAudioWorld::inMemory(benchWorld(), {});
    ManualClock clock;
    auto writer = SimulatedAudioHardware::attach(*world, clock, "writer");
    auto listener = SimulatedAudioHardware::attach(*world, clock, "listener");
    writer->setCallLogEnabled(false);
    const AudioObjectID device = writer->deviceID("speakers");
    const PropertyAddress volume{selector::volumeScalar, scope::output};
    std::atomic<int> heard{0};
    listener->addPropertyListener(device, volume, nullptr,
                                  [&](AudioObjectID, std::span<const PropertyAddress>) { heard.fetch_add(1); });
    float value = 0.5f;
    for (auto _ : state) {
        const int before = heard.load();
        value = value == 0.5f ? 0.25f : 0.5f;
        const auto start = std::chrono::steady_clock::now();
        writer->setPropertyData(device, volume, value);
        while (heard.load() == before) {
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_SharedWorldListenerLatency)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
