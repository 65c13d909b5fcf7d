// What the way through the engine costs a listener and the sound server, over a private,
// headless PipeWire, beside the direct way (no engine):
//
// - Latency: a probe player clicks every 0.25 s and reads the clicks back on the sink's monitor
//   (tessaly_test_latency_probe); the median delay in samples, direct and through the engine's
//   bridge (its global tap takes the probe), at quantum 1024 and 256. `added_samples` is the
//   bridge's median less the direct one. The sudden-change protection is off: it softens a
//   click (what it is for) below what the probe counts, and by design plays each buffer one
//   cycle late, so that it sees the next one before it repairs the boundary.
// - Daemon memory: the PipeWire daemon's resident memory with 8 and 32 tone players playing
//   directly, then all of them tapped by one bridge; `daemon_kib_per_player_direct` and
//   `daemon_kib_per_player_tapped` are the growth per player over the daemon without players.

#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/processes/ProcessLiveness.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

test::PrivatePipeWire* server() { return test::PrivatePipeWire::shared(); }

using test::eventually;

// The median delay of the probe's clicks on the speakers' monitor over 4 s; -1 when none came back.
double probeDelay() {
    std::string output;
    server()->run({TESSALY_TEST_LATENCY_PROBE, test::PrivatePipeWire::speakers, "4"}, &output);
    const std::size_t at = output.find("median=");
    return at == std::string::npos ? -1 : std::stod(output.substr(at + 7));
}

double residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return -1;
}

// The layer, a lifecycle of bridges and the speakers, as the app has them.
struct Engine {
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.bench.route"};
    PipeWireAudioHardware hardware{clock, &notifications, PipeWireAudioHardware::Options{}};
    AudioLifecycleDiagnostics diagnostics{clock};
    SerialExecutor retirement{"local.tessaly.bench.retirement"};
    SerialExecutor owner{"local.tessaly.bench.lifecycle"};
    RestartPlaybackSession::State sessions;
    std::unique_ptr<ProcessTapEnvironment> environment;
    std::unique_ptr<ProcessTapBridgeLifecycle> lifecycle;
    AudioObjectID speakers = 0;

    bool ready() {
        if (!hardware.waitUntilReady(10s)) return false;
        environment = std::make_unique<ProcessTapEnvironment>(
            ProcessTapEnvironment{hardware, clock, SystemProcessLiveness::instance(), diagnostics, retirement});
        environment->pause = [](Duration duration) { std::this_thread::sleep_for(duration); };
        lifecycle = std::make_unique<ProcessTapBridgeLifecycle>(*environment, owner, sessions);
        return eventually([&] {
            for (AudioObjectID device : hardware.property<AudioObjectList>(systemObject, {selector::devices}).value) {
                if (hardware.property<std::string>(device, {selector::deviceUID}).value == test::PrivatePipeWire::speakers) {
                    speakers = device;
                }
            }
            return speakers != 0;
        }, 10s);
    }
    AudioObjectID processOf(pid_t pid) {
        return hardware.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{pid}).value;
    }
    bool bridge(const std::vector<ApplicationTapConfiguration>& applications, bool protection) {
        ProcessTapBridgeRequest request;
        request.outputDeviceID = speakers;
        request.applications = applications;
        request.mixer.transitionProtectionEnabled = protection;
        return lifecycle->replace(request).succeeded();
    }
};

void BM_PipeWireAddedLatency(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto quantum = state.range(0);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)});
    Engine engine;
    if (!engine.ready()) return state.SkipWithError("the layer did not become ready");
    for (auto _ : state) {
        const double direct = probeDelay();
        if (!engine.bridge({}, false)) return state.SkipWithError("no bridge");
        const double tapped = probeDelay();
        engine.lifecycle->stop();
        state.SetIterationTime(1);
        state.counters["direct_samples"] = direct;
        state.counters["tapped_samples"] = tapped;
        state.counters["added_samples"] = tapped - direct;
    }
    state.counters["quantum"] = static_cast<double>(quantum);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
}
BENCHMARK(BM_PipeWireAddedLatency)
    ->Arg(1024)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_PipeWireDaemonMemory(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto players = static_cast<int>(state.range(0));
    Engine engine;
    if (!engine.ready()) return state.SkipWithError("the layer did not become ready");
    const pid_t daemon = server()->serverPid();
    std::this_thread::sleep_for(2s);
    const double empty = residentKiB(daemon);
    std::vector<pid_t> pids;
    std::vector<ApplicationTapConfiguration> applications;
    for (int i = 0; i < players; ++i) {
        pids.push_back(server()->spawn({TESSALY_TEST_TONE, "bench-player-" + std::to_string(i), "bench.player." + std::to_string(i),
                                        std::to_string(200 + 37 * i), "0.01", "-"},
                                       "bench-player"));
    }
    for (pid_t pid : pids) {
        if (!eventually([&] { return engine.processOf(pid) != 0; }, 20s)) return state.SkipWithError("a player was not listed");
        ApplicationTapConfiguration tap;
        tap.bundleID = "bench.player." + std::to_string(pid);
        tap.processObjectIDs = {engine.processOf(pid)};
        applications.push_back(tap);
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(3s);
        const double direct = residentKiB(daemon);
        if (!engine.bridge(applications, true)) return state.SkipWithError("no bridge");
        std::this_thread::sleep_for(3s);
        const double tapped = residentKiB(daemon);
        engine.lifecycle->stop();
        state.SetIterationTime(1);
        state.counters["daemon_kib_empty"] = empty;
        state.counters["daemon_kib_per_player_direct"] = (direct - empty) / players;
        state.counters["daemon_kib_per_player_tapped"] = (tapped - empty) / players;
    }
    for (pid_t pid : pids) server()->end(pid);
}
BENCHMARK(BM_PipeWireDaemonMemory)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
