#include "foundation/text/Uuid.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <benchmark/benchmark.h>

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
void BM_RenderCycle(benchmark::State& state) {
    ManualClock clock;
    SimulatedAudioHardware hardware(benchWorld(), clock);
    AudioObjectID device = hardware.deviceID("speakers");
    if (state.range(0) != 0) {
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

}  // namespace

BENCHMARK_MAIN();
