// Another application starting and stopping beside one already playing, through the app as a user
// runs it (its own process, offscreen, with its own folders and default settings) over a private,
// headless PipeWire, beside the same starts and stops with no app at all, in one run.
//
// A 1 kHz player plays all along; a 3 kHz player starts, plays 1.5 s and stops (SIGTERM: it ends
// its stream as a program does when it quits), 32 times at quantum 1024 and 32 at 256. The
// sink's monitor is read millisecond by millisecond (the 1 kHz tone's level per block); a start or
// stop counts as disturbed when, from 20 ms before it to 1 s after it, the playing tone's level is
// more than 5 % off its steady level for more than 1 ms (`disturbed_starts`, `disturbed_stops`).
// `app_cpu_percent` is the CPU of the app and the helper processes it started (the release
// watcher) over the whole run, in percent of one core.
//
// Run under bench/realtime-data-threads.sh for the scheduling a desktop gives the data threads.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessaly::test::LevelMeter;
using tessaly::test::PrivatePipeWire;
using tessaly::test::TonePhasors;

PrivatePipeWire* server() { return PrivatePipeWire::shared(); }

constexpr double playingHz = 1000, playingLevel = 0.3;
constexpr double joinerHz = 3000, joinerLevel = 0.1;
constexpr int rounds = 32;

// utime + stime of `pid` and of every process whose parent it is, in clock ticks.
long long cpuTicksWithChildren(pid_t pid) {
    long long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long parent = 0, skip = 0, user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> user >> system;
        const pid_t self = static_cast<pid_t>(std::atoll(entry.path().filename().c_str()));
        if (self == pid || parent == pid) total += user + system;
    }
    return total;
}

// Whether the node named `player` plays into one of our holding nodes.
bool held(const std::string& player) {
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    return graph && graph->feedsAHoldingNode(player);
}

void BM_AppBesideStartsAndStops(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const bool throughApp = state.range(1) != 0;
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(state.range(0))});
    const pid_t playing = server()->spawn({TESSALY_TEST_TONE, "bench-playing", "bench.playing", std::to_string(playingHz),
                                           std::to_string(playingLevel), "-"},
                                          "bench-playing");
    pid_t app = 0;
    const std::filesystem::path home = server()->folder() / "bench-app-home";
    if (throughApp) {
        std::filesystem::remove_all(home);
        for (const char* folder : {"config/tessaly", "data", "cache"}) std::filesystem::create_directories(home / folder);
        std::ofstream(home / "config" / "tessaly" / "settings.json") << R"({"hasCompletedPermissionIntroduction": true})";
        app = server()->spawn({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "TESSALY_AUDIO",
                               "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(), "QT_QPA_PLATFORM=offscreen", TESSALY_APP_PROGRAM},
                              "bench-app");
        if (!tessaly::test::eventually([] { return held("bench-playing"); }, 30s)) {
            server()->end(app);
            server()->end(playing);
            return state.SkipWithError("the app did not take the player");
        }
    }
    std::this_thread::sleep_for(2s);  // past the app's first capture and its first hand-over
    const long long cpuBefore = app != 0 ? cpuTicksWithChildren(app) : 0;
    const auto began = std::chrono::steady_clock::now();

    int disturbedStarts = 0, disturbedStops = 0, measured = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::size_t startedAt = 0, stoppedAt = 0;
            const std::optional<std::vector<float>> heard = LevelMeter::recordMarking(
                PrivatePipeWire::speakers, 3200ms, 300ms, [&](const LevelMeter::RecordedFrames& recorded) {
                    std::this_thread::sleep_for(300ms);
                    startedAt = recorded();
                    const pid_t joiner = server()->spawn({TESSALY_TEST_TONE, "bench-joiner", "bench.joiner", std::to_string(joinerHz),
                                                          std::to_string(joinerLevel), "-"},
                                                         "bench-joiner");
                    std::this_thread::sleep_for(1500ms);
                    stoppedAt = recorded();
                    server()->end(joiner);
                });
            if (!heard || stoppedAt == 0) continue;
            ++measured;
            const TonePhasors tone = TonePhasors::of(*heard, playingHz);
            const double steadyLevel = tone.steadyLevel();
            auto disturbedAround = [&](std::size_t frame, const char* change) {
                constexpr std::size_t framesPerBlock = 48, before = 20, after = 1000;
                const std::size_t from = std::min(frame / framesPerBlock - std::min(frame / framesPerBlock, before), tone.blocks.size());
                const std::size_t to = std::min(frame / framesPerBlock + after, tone.blocks.size());
                TonePhasors part;
                part.blocks.assign(tone.blocks.begin() + static_cast<std::ptrdiff_t>(from), tone.blocks.begin() + static_cast<std::ptrdiff_t>(to));
                const TonePhasors::Run run = part.longestLevelDisturbance(steadyLevel, 0.05);
                if (run.length > 1) {
                    std::fprintf(stderr, "round %d: the playing tone off its level for %zu ms, %zu ms into the %s's window\n", round,
                                 run.length, run.first, change);
                }
                return run.length > 1;
            };
            disturbedStarts += disturbedAround(startedAt, "start") ? 1 : 0;
            disturbedStops += disturbedAround(stoppedAt, "stop") ? 1 : 0;
        }
        state.SetIterationTime(1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (app != 0) {
        state.counters["app_cpu_percent"] =
            100.0 * static_cast<double>(cpuTicksWithChildren(app) - cpuBefore) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        server()->end(app);
    }
    server()->end(playing);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
    state.counters["quantum"] = static_cast<double>(state.range(0));
    state.counters["rounds"] = measured;
    state.counters["disturbed_starts"] = disturbedStarts;
    state.counters["disturbed_stops"] = disturbedStops;
}
BENCHMARK(BM_AppBesideStartsAndStops)
    ->ArgNames({"quantum", "app"})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
