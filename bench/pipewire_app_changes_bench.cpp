// Another application starting and stopping beside one already playing, through the app as a user
// runs it (its own process, offscreen, with its own folders and default settings) over a private,
// headless PipeWire, beside the same starts and stops with no app at all, in one run.
//
// A 1 kHz player plays all along; a 3 kHz player starts, plays 1.5 s and stops (SIGTERM: it ends
// its stream as a program does when it quits), 32 times at quantum 1024 and 32 at 256. The
// sink's monitor is read millisecond by millisecond (the 1 kHz tone's level per block); a start or
// stop counts as disturbed when, from 20 ms before it to 1 s after it, the playing tone's level is
// more than 5 % off its steady level for more than 1 ms (`disturbed_starts`, `disturbed_stops`);
// `silent_starts` and `silent_stops` count those of them in which the tone was gone for 2 ms or
// more (below a tenth of its level): a cycle of the output that ended without it.
// `app_cpu_percent` is the CPU of the app and the helper processes it started (the release
// watcher) over the whole run, in percent of one core.
//
// BM_AppWithManyPlayers plays 32 and 128 players directly and then through the app, and reads
// the cycles the output loses and each player's level error (see there).
//
// Run under bench/realtime-data-threads.sh for the scheduling a desktop gives the data threads.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "support/AppUnderBench.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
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

void BM_AppBesideStartsAndStops(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const bool throughApp = state.range(1) != 0;
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(state.range(0))});
    const pid_t playing = server()->spawn({TESSALY_TEST_TONE, "bench-playing", "bench.playing", std::to_string(playingHz),
                                           std::to_string(playingLevel), "-"},
                                          "bench-playing");
    pid_t app = 0;
    if (throughApp) {
        app = tessaly::bench::startAppHolding(*server(), R"({"hasCompletedPermissionIntroduction": true})", {"bench-playing"});
        if (app == 0) {
            server()->end(playing);
            return state.SkipWithError("the app did not take the player");
        }
    }
    std::this_thread::sleep_for(2s);  // past the app's first capture and its first hand-over
    const double cpuBefore = app != 0 ? tessaly::bench::cpuSecondsWithChildren(app) : 0;
    const auto began = std::chrono::steady_clock::now();

    int disturbedStarts = 0, disturbedStops = 0, silentStarts = 0, silentStops = 0, measured = 0;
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
            // Disturbed; silent too when the output lost the tone whole for two blocks or more (a
            // cycle of 256 frames or more the graph ended without it).
            auto disturbedAround = [&](std::size_t frame, const char* change, int& silentChanges) {
                const TonePhasors window = tone.around(frame, 20, 1000);
                const TonePhasors::Run run = window.longestLevelDisturbance(steadyLevel, 0.05);
                if (run.length <= 1) return false;
                const TonePhasors::Run silent = window.longestSilence(steadyLevel, 0.1);
                std::fprintf(stderr, "round %d: the playing tone off its level for %zu ms, %zu ms into the %s's window; silent for %zu ms\n",
                             round, run.length, run.first, change, silent.length);
                if (silent.length > 1) ++silentChanges;
                return true;
            };
            disturbedStarts += disturbedAround(startedAt, "start", silentStarts) ? 1 : 0;
            disturbedStops += disturbedAround(stoppedAt, "stop", silentStops) ? 1 : 0;
        }
        state.SetIterationTime(1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (app != 0) {
        state.counters["app_cpu_percent"] = 100.0 * (tessaly::bench::cpuSecondsWithChildren(app) - cpuBefore) / seconds;
        server()->end(app);
    }
    server()->end(playing);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
    state.counters["quantum"] = static_cast<double>(state.range(0));
    state.counters["rounds"] = measured;
    state.counters["disturbed_starts"] = disturbedStarts;
    state.counters["disturbed_stops"] = disturbedStops;
    state.counters["silent_starts"] = silentStarts;
    state.counters["silent_stops"] = silentStops;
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

// What the output delivers over a window of 10 s with many players, told apart by where it went
// missing. Each buffer the recording took carries its place on the driver's timeline, so:
// - `silentCycles`: cycles of the output that played next to nothing of the players' sum (below a
//   quarter of the median buffer's level): a cycle the graph ended without what the players, or
//   a bridge between them and the output, should have given it: sound a listener loses;
// - `missingMs`: the driver's clock over the window less the frames recorded: cycles the driver
//   never ran, and buffers that never reached the recording;
// - `unrecordedMs`: of those, the frames the driver's timeline passed that the recording did not
//   get (its own data thread too late for a buffer);
// - `behindWallMs`: the window's time of day less the frames recorded in it, which also counts the
//   bench's own thread reading its marks late (up to a cycle either way).
// And each player's level (the median over 0.1 s blocks).
struct Delivery {
    int silentCycles = 0;
    int cycles = 0;
    double missingMs = 0;
    double unrecordedMs = 0;
    double behindWallMs = 0;
    std::vector<double> levels;
};

std::optional<Delivery> deliveryOf(const std::vector<double>& frequencies) {
    constexpr auto window = 10s;
    double elapsed = 0;
    std::size_t from = 0, delivered = 0;
    std::vector<LevelMeter::Cycle> cycles;
    const std::optional<std::vector<float>> heard = LevelMeter::recordCycles(
        PrivatePipeWire::speakers, window + 2s, 300ms,
        [&](const LevelMeter::RecordedFrames& recorded) {
            from = recorded();
            const auto began = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(window);
            delivered = recorded() - from;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        },
        cycles);
    if (!heard || delivered == 0 || cycles.empty()) return std::nullopt;
    Delivery delivery;
    delivery.behindWallMs = std::max(0.0, 1000 * elapsed - static_cast<double>(delivered) / 48);
    // The buffers that began inside the window, with their samples' place in the recording.
    std::vector<std::pair<const LevelMeter::Cycle*, std::size_t>> inWindow;
    for (std::size_t at = 0, index = 0; index < cycles.size(); at += cycles[index].frames, ++index) {
        if (at >= from && at < from + delivered && at + cycles[index].frames <= heard->size()) inWindow.emplace_back(&cycles[index], at);
    }
    if (inWindow.size() < 2) return std::nullopt;
    std::vector<double> rms;
    for (const auto& [cycle, at] : inWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + cycle->frames; ++i) sum += double((*heard)[i]) * (*heard)[i];
        rms.push_back(cycle->frames > 0 ? std::sqrt(sum / cycle->frames) : 0);
    }
    std::vector<double> sorted = rms;
    std::ranges::sort(sorted);
    const double median = sorted[sorted.size() / 2];
    delivery.cycles = static_cast<int>(rms.size());
    delivery.silentCycles = static_cast<int>(std::ranges::count_if(rms, [&](double level) { return level < 0.25 * median; }));
    const LevelMeter::Cycle& first = *inWindow.front().first;
    const LevelMeter::Cycle& last = *inWindow.back().first;
    std::uint64_t recordedFrames = 0;
    for (std::size_t i = 0; i + 1 < inWindow.size(); ++i) recordedFrames += inWindow[i].first->frames;
    const double recordedMs = static_cast<double>(recordedFrames) / 48;
    delivery.unrecordedMs = std::max(0.0, static_cast<double>(last.ticks - first.ticks) / 48 - recordedMs);
    delivery.missingMs = std::max(0.0, static_cast<double>(last.cycleNs - first.cycleNs) / 1e6 - recordedMs);
    delivery.levels = LevelMeter::levels(*heard, frequencies);
    return delivery;
}

// N players (each a client of its own, application "bench.many.K" at 200 + 30 K Hz, so that every
// tone has whole periods in the meter's 0.1 s blocks and none leaks into another's) played
// directly, then through the app with each application at volume 0.5 (a tap of its own, a gain
// of 0.25), at quantum 1024. Beside each other: the output's silent cycles and missing
// milliseconds over 10 s (see `deliveryOf`), and the players' level error through the app (each level against a
// quarter of its direct level: the median and the worst, in percent); the app's CPU with its
// helpers over the window.
void BM_AppWithManyPlayers(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const int players = static_cast<int>(state.range(0));
    constexpr double level = 0.004, gain = 0.25;
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "1024"});
    std::vector<pid_t> pids;
    std::vector<std::string> names;
    std::vector<double> frequencies;
    std::string volumes;
    for (int k = 0; k < players; ++k) {
        names.push_back("bench-many-" + std::to_string(k));
        frequencies.push_back(200 + 30 * k);
        const std::string application = "bench.many." + std::to_string(k);
        pids.push_back(server()->spawn({TESSALY_TEST_TONE, names.back(), application, std::to_string(frequencies.back()),
                                        std::to_string(level), "-"},
                                       "bench-many"));
        volumes += (k == 0 ? "\"" : ", \"") + application + "\": 0.5";
    }
    auto endAll = [&](pid_t app) {
        if (app != 0) server()->end(app);
        for (pid_t pid : pids) server()->end(pid);
        server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
    };
    for (auto _ : state) {
        std::this_thread::sleep_for(3s);  // every player linked and past its first buffers
        const std::optional<Delivery> direct = deliveryOf(frequencies);
        const pid_t app = tessaly::bench::startAppHolding(
            *server(), R"({"hasCompletedPermissionIntroduction": true, "applicationVolumes": {)" + volumes + "}}", names, 60s);
        if (!direct || app == 0) {
            endAll(app);
            return state.SkipWithError(!direct ? "nothing recorded" : "the app did not take every player");
        }
        std::this_thread::sleep_for(3s);  // past the app's captures settling
        const double cpuBefore = tessaly::bench::cpuSecondsWithChildren(app);
        const auto began = std::chrono::steady_clock::now();
        const std::optional<Delivery> through = deliveryOf(frequencies);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.counters["app_cpu_percent"] = 100.0 * (tessaly::bench::cpuSecondsWithChildren(app) - cpuBefore) / seconds;
        endAll(app);
        if (!through) return state.SkipWithError("nothing recorded through the app");
        std::vector<double> errors;
        for (int k = 0; k < players; ++k) {
            const double expected = gain * direct->levels[k];
            errors.push_back(expected > 0 ? 100 * std::abs(through->levels[k] / expected - 1) : 100);
        }
        std::ranges::sort(errors);
        state.SetIterationTime(1);
        for (const auto& [prefix, delivery] : {std::pair{"direct_", &*direct}, {"app_", &*through}}) {
            const std::string name = prefix;
            state.counters[name + "silent_cycles"] = delivery->silentCycles;
            state.counters[name + "missing_ms"] = delivery->missingMs;
            state.counters[name + "unrecorded_ms"] = delivery->unrecordedMs;
            state.counters[name + "behind_wall_ms"] = delivery->behindWallMs;
        }
        state.counters["cycles"] = through->cycles;
        state.counters["level_error_median_pct"] = errors[errors.size() / 2];
        state.counters["level_error_worst_pct"] = errors.back();
    }
    state.counters["players"] = players;
}
BENCHMARK(BM_AppWithManyPlayers)->ArgName("players")->Arg(32)->Arg(128)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
