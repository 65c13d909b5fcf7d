// The engine's IO block on PipeWire's data thread over a private, headless PipeWire: 8 and 32
// tapped players, each with a ten-band equaliser, mixed onto a null sink for 10 s. Reports the
// block's time per quantum (mean and worst) and this program's CPU over those 10 s.

#include "PrivatePipeWire.h"
#include "support/TenBandTone.h"

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/text/Uuid.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

test::PrivatePipeWire* server() { return test::PrivatePipeWire::shared(); }

ToneParameters tenBands() { return test::tenBandTone(); }

// User plus system time of this process over all its threads, PipeWire's data thread included.
// RUSAGE_SELF leaves out child processes, so the players' own work is not in it. Seconds and
// microseconds are summed apart: 1 s + 500000 us user and 0 s + 250000 us system give 1.75.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PipeWireIOBlockTappedPlayers(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto players = static_cast<int>(state.range(0));
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.bench.pipewire-io"};
    // The layer is handed the clock and the executor's address, so both are declared before it and
    // outlive it.
    PipeWireAudioHardware hardware(clock, &notifications, PipeWireAudioHardware::Options{});
    if (!hardware.waitUntilReady(10s)) return state.SkipWithError("the layer did not become ready");

    std::vector<pid_t> pids;
    for (int i = 0; i < players; ++i) {
        // Each player gets its own pitch, 37 Hz apart: player 0 plays 200 Hz, player 7 plays 459
        // Hz.
        pids.push_back(server()->spawn({TESSALY_TEST_TONE, "bench-player-" + std::to_string(i), "bench.player." + std::to_string(i),
                                        std::to_string(200 + 37 * i), "0.01"},
                                       "bench-player"));
    }
    MixerConfiguration configuration;
    AudioDictionary taps = AudioDictionary::array();
    // One deadline for all players together, not 20 s for each. Once it has passed, a player not
    // yet looked up keeps process 0 and the benchmark is skipped.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (pid_t pid : pids) {
        AudioObjectID process = 0;
        while (process == 0 && std::chrono::steady_clock::now() < deadline) {
            process = hardware.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{pid}).value;
            if (process == 0) std::this_thread::sleep_for(10ms);
        }
        TapDescription tap = TapDescription::stereoMixdownOf({process});
        // The UUID ties the tap to the aggregate: the same string goes into the aggregate's tap
        // list below. Tap list and mixer configuration grow in the same pass, so entry i of both
        // is the same player.
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        if (process == 0 || !hardware.createProcessTap(tap).ok()) return state.SkipWithError("a player could not be tapped");
        taps.push_back(AudioDictionary{{aggregateKey::subUID, tap.uuid}});
        configuration.applications.push_back(
            ApplicationTapConfiguration{.bundleID = "bench.player." + std::to_string(pid), .processObjectIDs = {process}, .tone = tenBands()});
    }
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-bench-aggregate-" + std::to_string(players);
    description[aggregateKey::mainSubDevice] = test::PrivatePipeWire::speakers;
    description[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, test::PrivatePipeWire::speakers}}});
    description[aggregateKey::taps] = std::move(taps);
    AudioResult<AudioObjectID> aggregate = hardware.createAggregateDevice(description);
    if (!aggregate.ok()) return state.SkipWithError("no aggregate device");

    auto mixer = std::make_shared<ProcessTapMixer>(configuration, hardware.hostClock(), clock);
    // Done before startDevice, so none of this preparation falls into a timed cycle.
    mixer->prepare(48000);
    mixer->reserveRenderCapacity(2, 8192);
    const AudioIOBlock engine = ProcessTapAudioBridge::renderCallback(mixer);
    // Written by the IO block and read by the benchmark's thread, hence atomic. The block captures
    // them by reference, so IO has to end before they go out of scope.
    std::atomic<std::uint64_t> cycles{0}, totalNanoseconds{0}, worstNanoseconds{0}, frames{0};
    auto proc = hardware.createIOProc(aggregate.value, [&](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& time) {
        const auto begin = std::chrono::steady_clock::now();
        engine(input, output, time);
        const auto spent = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
        // After a second of warming up.
        if (cycles.fetch_add(1) < 50) return;
        // fetch_add returns the count before adding, so the first 50 cycles are counted but not
        // timed. At 1024 frames and 48 kHz that is 50 * 21.3 ms, about 1.07 s.
        totalNanoseconds += spent;
        frames.store(output.frameCount());
        if (spent > worstNanoseconds.load()) worstNanoseconds.store(spent);
    });
    if (!proc.ok() || hardware.startDevice(aggregate.value, proc.value) != status::ok) return state.SkipWithError("no IO");
    // Lets the warm-up pass before the first reading: an untimed cycle inside the window would
    // raise the cycle count without adding time and pull the mean down.
    std::this_thread::sleep_for(1500ms);

    for (auto _ : state) {
        const std::uint64_t cyclesBefore = cycles.load();
        const std::uint64_t spentBefore = totalNanoseconds.load();
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double measured = static_cast<double>(cycles.load() - cyclesBefore);
        state.SetIterationTime(wall);
        // Both totals are differences over the window. For example, 46.9 ms spent in 469 cycles is
        // 100 us per quantum; with no cycle at all it reports 0 instead of dividing by zero.
        state.counters["block_us_per_quantum"] = measured > 0 ? static_cast<double>(totalNanoseconds.load() - spentBefore) / measured / 1e3 : 0;
        // The worst cycle since the warm-up ended, which can lie before this window.
        state.counters["block_us_worst"] = static_cast<double>(worstNanoseconds.load()) / 1e3;
        state.counters["quantum_frames"] = static_cast<double>(frames.load());
        // Relative to one core: 0.5 CPU seconds in 10 s is 5, and several busy threads can exceed
        // 100.
        state.counters["app_cpu_percent_10s"] = 100 * (cpuSeconds() - cpuBefore) / wall;
    }
    // IO stops first, then the block and the aggregate go, and the players end last, so their taps
    // keep a source while IO is running.
    hardware.stopDevice(aggregate.value, proc.value);
    hardware.destroyIOProc(aggregate.value, proc.value);
    hardware.destroyAggregateDevice(aggregate.value);
    for (pid_t pid : pids) server()->end(pid);
}
// One iteration is one 10 s window, and fixing the count keeps the library from repeating the
// costly set-up to find its own. The time reported is the wall time given to SetIterationTime,
// without the set-up.
BENCHMARK(BM_PipeWireIOBlockTappedPlayers)->Arg(8)->Arg(32)->Arg(128)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
