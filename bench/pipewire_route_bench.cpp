// What the way through the engine costs a listener and the sound server, over a private,
// headless PipeWire, beside the direct way (no engine):
//
// - Latency: two probe players click in the same cycles, one on the left channel and one on the
//   right (tessaly_test_latency_probe); read on the sink's monitor, the right click's median
//   offset behind the left one is the latency the way of the right player adds. The left player
//   always plays directly (the bridge bypasses its process), the right one directly, then through
//   the engine's bridge: its global tap takes it with the sudden-change protection off and on,
//   then a tap of its own with a ten-band equaliser (protection off), at quantum 1024 and 256.
//   The protection plays each buffer one cycle late by design: it needs the next buffer to repair
//   a boundary between two.
// - Cost, 8, 32 and 128 players: the daemon's memory per player and the CPU added over the players
//   played directly, through the app (its own process, as a user runs it, with its helpers) with a
//   ten-band equaliser each and through PipeWire's own filter-chain with the same filters, with
//   the ratios (BM_PipeWireCostBesideFilterChain). Beside the memory, the records the daemon keeps
//   for the ports of client nodes, which are most of it and do not depend on its allocator.

#include "PrivatePipeWire.h"
#include "support/AppUnderBench.h"
#include "support/TenBandTone.h"
#include "support/TestSupport.h"

#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/text/Json.h"
#include "model/tone/ToneEqualizerConfiguration.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/processes/ProcessLiveness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

test::PrivatePipeWire* server() { return test::PrivatePipeWire::shared(); }

using test::eventually;

// The right clicker's median offset behind the left one on the speakers' monitor over 4 s, in
// samples; NaN when no pair of clicks came back.
double clickOffset() {
    std::string output;
    server()->run({TESSALY_TEST_LATENCY_PROBE, "listen", test::PrivatePipeWire::speakers, "4"}, &output);
    const std::size_t at = output.find("median=");
    return at == std::string::npos ? std::nan("") : std::stod(output.substr(at + 7));
}

double residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return -1;
}

// The records the daemon keeps for the ports of client nodes (a stream's, a pw_filter's): one per
// port and one per link end on it, each with room for 64 buffers whatever the port uses (about
// 178 KiB; resident at once on 0.3.65, once the allocator reuses memory on 1.4). Client nodes
// carry a client.id and no factory.name, which the server's own adapters have. NaN when pw-dump
// gives nothing readable.
double clientNodeRecords() {
    std::string dump;
    if (!server()->run({"pw-dump"}, &dump)) return std::nan("");
    const std::optional<Json> objects = json::tryParse(dump);
    if (!objects || !objects->is_array()) return std::nan("");
    auto props = [](const Json& object) {
        const Json* found = &object;
        for (const char* key : {"info", "props"}) {
            if (!found->is_object() || !found->contains(key)) return Json::object();
            found = &(*found)[key];
        }
        return found->is_object() ? *found : Json::object();
    };
    auto typed = [](const Json& object, const std::string& type) {
        return object.is_object() && object.value("type", std::string()).ends_with(":" + type);
    };
    std::set<std::int64_t> clients, ports;
    for (const Json& object : *objects) {
        const Json p = props(object);
        if (typed(object, "Node") && p.contains("client.id") && !p.contains("factory.name")) clients.insert(object.value("id", -1));
    }
    for (const Json& object : *objects) {
        if (typed(object, "Port") && clients.contains(props(object).value("node.id", -1))) ports.insert(object.value("id", -1));
    }
    double records = static_cast<double>(ports.size());
    for (const Json& object : *objects) {
        if (!typed(object, "Link") || !object.contains("info") || !object["info"].is_object()) continue;
        for (const char* end : {"output-port-id", "input-port-id"}) records += ports.contains(object["info"].value(end, -1)) ? 1 : 0;
    }
    return records;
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
    bool bridge(const std::vector<ApplicationTapConfiguration>& applications, bool protection,
                std::vector<AudioObjectID> bypassed = {}) {
        ProcessTapBridgeRequest request;
        request.outputDeviceID = speakers;
        request.applications = applications;
        request.bypassedProcessObjectIDs = std::move(bypassed);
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
    const pid_t left = server()->spawn({TESSALY_TEST_LATENCY_PROBE, "click", "left", "600"}, "probe-left");
    const pid_t right = server()->spawn({TESSALY_TEST_LATENCY_PROBE, "click", "right", "600"}, "probe-right");
    if (!eventually([&] { return engine.processOf(left) != 0 && engine.processOf(right) != 0; }, 10s)) {
        return state.SkipWithError("the clickers did not start");
    }
    const std::vector<AudioObjectID> leftBypassed{engine.processOf(left)};
    for (auto _ : state) {
        const double direct = clickOffset();
        if (!engine.bridge({}, false, leftBypassed)) return state.SkipWithError("no bridge");
        const double tapped = clickOffset();
        engine.lifecycle->stop();
        if (!engine.bridge({}, true, leftBypassed)) return state.SkipWithError("no bridge");
        const double protectedTapped = clickOffset();
        engine.lifecycle->stop();
        // The right player as an application of its own, with a ten-band equaliser, as the app
        // taps what it lists.
        const ApplicationTapConfiguration listed{
            .bundleID = "bench.probe.right", .processObjectIDs = {engine.processOf(right)}, .tone = test::tenBandTone()};
        if (!engine.bridge({listed}, false, leftBypassed)) return state.SkipWithError("no bridge");
        const double listedTapped = clickOffset();
        engine.lifecycle->stop();
        state.SetIterationTime(1);
        state.counters["direct_samples"] = direct;
        state.counters["added_samples"] = tapped;
        state.counters["added_with_protection_samples"] = protectedTapped;
        state.counters["added_own_tap_samples"] = listedTapped;
    }
    server()->end(left);
    server()->end(right);
    state.counters["quantum"] = static_cast<double>(quantum);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
}
BENCHMARK(BM_PipeWireAddedLatency)
    ->Arg(1024)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// PipeWire's own filter-chain doing what the engine does for each player: the ten graphic bands
// as bq_peaking filters on both channels, one filter-chain sink per player, all in one process.
std::string filterChainConfiguration(int players) {
    const ToneParameters tone = test::tenBandTone();
    std::ostringstream conf;
    conf << "context.properties = { log.level = 0 }\n"
            "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }\n"
            "context.modules = [\n"
            "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
            "  { name = libpipewire-module-protocol-native }\n"
            "  { name = libpipewire-module-client-node }\n"
            "  { name = libpipewire-module-adapter }\n";
    for (int player = 0; player < players; ++player) {
        conf << "  { name = libpipewire-module-filter-chain args = {\n"
                "      node.description = \"bench equaliser " << player << "\"\n"
                "      audio.channels = 2 audio.position = [ FL FR ]\n"
                "      filter.graph = { nodes = [\n";
        for (std::size_t band = 0; band < tone.bands.size(); ++band) {
            conf << "        { type = builtin name = eq" << band << " label = bq_peaking control = { \"Freq\" = "
                 << tone.bands[band].frequency << " \"Q\" = " << tone.bands[band].q << " \"Gain\" = " << tone.bands[band].gain
                 << " } }\n";
        }
        conf << "      ] links = [\n";
        for (std::size_t band = 1; band < tone.bands.size(); ++band) {
            conf << "        { output = \"eq" << band - 1 << ":Out\" input = \"eq" << band << ":In\" }\n";
        }
        conf << "      ] }\n"
                "      capture.props = { node.name = \"bench-equaliser-" << player << "\" media.class = Audio/Sink }\n"
                "      playback.props = { node.name = \"bench-equaliser-" << player << "-out\" node.passive = true"
                " target.object = \"" << test::PrivatePipeWire::speakers << "\" }\n"
                "  } }\n";
    }
    conf << "]\n";
    return conf.str();
}

// The app's settings with the ten graphic bands as one preset of the user's, assigned to each of
// `applications`.
std::string settingsEqualising(const std::vector<std::string>& applications) {
    ToneEqualizerConfiguration equaliser = ToneEqualizerConfiguration::systemDefault();
    const TonePreset preset{.id = "6B1D2C3E-0000-4000-8000-00000000BE0C", .name = "bench", .tone = test::tenBandTone()};
    equaliser.presets.insert(equaliser.presets.end() - 1, preset);
    equaliser.enabled = true;
    equaliser.applicationOverridesEnabled = true;
    for (const std::string& application : applications) equaliser.assignments[application] = preset.id;
    return Json{{"hasCompletedPermissionIntroduction", true}, {"toneEqualizerConfiguration", equaliser.normalized().toJsonText()}}.dump();
}

// What N players cost the sound server and whoever filters them, three ways in turn: played
// directly, through the app with a ten-band equaliser each (the app's process and the helpers it
// starts), and each through its own PipeWire filter-chain with the same ten filters (its process
// instead). Memory is the daemon's resident growth per player over the daemon without players;
// CPU is what the daemon and the filtering processes used over a window, less the direct players'
// window.
void BM_PipeWireCostBesideFilterChain(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto players = static_cast<int>(state.range(0));
    constexpr auto window = 10s;
    constexpr auto settle = 3s;
    const pid_t daemon = server()->serverPid();
    std::this_thread::sleep_for(settle);
    const double empty = residentKiB(daemon);
    const double emptyRecords = clientNodeRecords();
    // CPU seconds per second of the daemon and of `filtering` with its children over one window.
    struct Share {
        double daemon = 0, filtering = 0;
        double both() const { return daemon + filtering; }
    };
    auto cpuShare = [&](pid_t filtering) {
        auto used = [&] {
            return Share{bench::cpuSecondsWithChildren(daemon), filtering != 0 ? bench::cpuSecondsWithChildren(filtering) : 0};
        };
        const Share before = used();
        std::this_thread::sleep_for(window);
        const Share after = used();
        const double seconds = std::chrono::duration<double>(window).count();
        return Share{(after.daemon - before.daemon) / seconds, (after.filtering - before.filtering) / seconds};
    };
    std::vector<std::string> names, applications;
    for (int i = 0; i < players; ++i) {
        names.push_back("bench-player-" + std::to_string(i));
        applications.push_back("bench.player." + std::to_string(i));
    }
    auto startPlayers = [&](const std::string& target) {
        std::vector<pid_t> pids;
        for (int i = 0; i < players; ++i) {
            const std::string routed = target.empty() ? "-" : target + std::to_string(i);
            pids.push_back(server()->spawn({TESSALY_TEST_TONE, names[i], applications[i], std::to_string(200 + 37 * i), "0.01", routed},
                                           "bench-player"));
        }
        return pids;
    };
    for (auto _ : state) {
        std::vector<pid_t> pids = startPlayers("");
        std::this_thread::sleep_for(settle);
        const double directKiB = residentKiB(daemon);
        const double directRecords = clientNodeRecords();
        const double directCpu = cpuShare(0).both();

        const pid_t app = bench::startAppHolding(*server(), settingsEqualising(applications), names, 60s);
        if (app == 0) {
            for (pid_t pid : pids) server()->end(pid);
            return state.SkipWithError("the app did not take every player");
        }
        std::this_thread::sleep_for(settle);
        const double tappedKiB = residentKiB(daemon);
        const double tappedRecords = clientNodeRecords();
        const Share tapped = cpuShare(app);
        const double tappedCpu = tapped.both();
        server()->end(app);
        for (pid_t pid : pids) server()->end(pid);

        const std::filesystem::path conf = server()->folder() / "bench-filter-chain.conf";
        std::ofstream(conf) << filterChainConfiguration(players);
        const pid_t chain = server()->spawn({"pipewire", "-c", conf.string()}, "bench-filter-chain");
        if (!eventually([&] { return server()->run({"pw-cli", "info", "bench-equaliser-" + std::to_string(players - 1)}); }, 20s)) {
            return state.SkipWithError("the filter-chain did not start");
        }
        pids = startPlayers("bench-equaliser-");
        std::this_thread::sleep_for(settle);
        const double chainKiB = residentKiB(daemon);
        const double chainCpu = cpuShare(chain).both();
        for (pid_t pid : pids) server()->end(pid);
        server()->end(chain);

        state.SetIterationTime(1);
        state.counters["daemon_kib_empty"] = empty;
        state.counters["daemon_kib_per_player_direct"] = (directKiB - empty) / players;
        state.counters["daemon_kib_per_player_tapped"] = (tappedKiB - empty) / players;
        state.counters["daemon_kib_per_player_filter_chain"] = (chainKiB - empty) / players;
        state.counters["daemon_memory_ratio_tapped_to_direct"] = (tappedKiB - empty) / (directKiB - empty);
        state.counters["cpu_pct_direct"] = 100 * directCpu;
        state.counters["added_cpu_pct_app"] = 100 * (tappedCpu - directCpu);
        state.counters["cpu_pct_app_itself"] = 100 * tapped.filtering;
        // What tapping adds to each player over playing it directly (the players play throughout).
        state.counters["daemon_kib_added_per_tapped_player"] = (tappedKiB - directKiB) / players;
        state.counters["client_node_records_per_player_direct"] = (directRecords - emptyRecords) / players;
        state.counters["client_node_records_added_per_tapped_player"] = (tappedRecords - directRecords) / players;
        state.counters["added_cpu_pct_filter_chain"] = 100 * (chainCpu - directCpu);
        state.counters["cpu_ratio_app_to_filter_chain"] = (tappedCpu - directCpu) / (chainCpu - directCpu);
    }
}
BENCHMARK(BM_PipeWireCostBesideFilterChain)->Arg(8)->Arg(32)->Arg(128)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
