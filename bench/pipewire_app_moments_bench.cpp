// What a user hears at the app's moments, through the app as a user runs it (its own process,
// offscreen, with its own folders) over a private, headless PipeWire: what the suite cases hold
// to a bound, read here as figures.
//
// Three players on the default output: a melody (440 Hz at 0.2) the settings turn down to 0.5
// (0.05 heard), a chatter (1 kHz at 0.4) the settings mute, and a plain player (2 kHz at 0.15) the
// app does not touch. The output's monitor is read in 25 ms blocks (a whole number of periods of
// every tone).
// - `starts`: the app started 10 times (each ended with SIGTERM once it held the players):
//   the plain player's and the melody's longest dip below half their level (`plain_dip_ms`,
//   `melody_dip_ms`, the worst of the 10) and how long the chatter was heard once it had first
//   been silent (`muted_heard_ms`, the sum).
// - `stop`: the app stopped (SIGSTOP) for 5 s and continued, 3 times: the melody's longest
//   silence after SIGCONT (`silence_after_continue_ms`, the worst) and the chatter heard then;
//   `muted_windowed_peak` is the chatter's highest reading in 200 ms Hann windows through the
//   stop, where the neighbours' steps leak at most about 0.001 and 1 ms of the chatter reads 0.004.
//   The blocks that read it heard are printed with what tells its tone from a neighbour's step.
// - For both: how long the plain player read above 1.5 times its level in 5 ms blocks
//   (`plain_doubled_ms`, the sum, and `doubled_rounds`): heard on its output and through the app at once.
// - `quit`: the app quit 10 times once it held the players, by SIGTERM (a logout: it gives the
//   players back itself) or as the menu quits (its quit service takes them over, blends to their
//   own levels and gives them back): each player's longest dip across the quit, the worst of the
//   10 (`plain_dip_ms`, `melody_dip_ms` below half of the lower of its two levels, `chatter_dip_ms`
//   once it was first heard at its own level).
// - `quit after a pause`: as the SIGTERM quit, with the melody and the chatter muted, so that the
//   app plays nothing for a while (transition protection then plays a cycle late), and the plain
//   player and an echo (1.5 kHz at 0.15, whole periods in a cycle of 256 to 2048 frames and in
//   10 ms) started once the app holds them, each an application with a tap of its own: each one's
//   highest level in 10 ms blocks across the quit over its own (`echo_peak_ratio`,
//   `plain_peak_ratio`, the worst of 10; about 2 where a cycle of it is heard twice in step, as
//   the echo is when played a cycle late, and either when played twice in the same cycle) and the
//   quits in which either rose above 1.4 times its own (`heard_twice`).
// A stop or quit round whose app does not hold the melody and the chatter within 30 s is left
// out, counted (`unheld_rounds`) and printed with where they play; the next round starts afresh.
// Each also counts the runs of digital silence on the output from the moment on, 2 ms or longer
// (`silent_runs`, the sum, and `longest_silent_run_ms`): a lost cycle is exactly one cycle of it,
// whichever players it cost; blocks below half a level also catch what fades.
//
// Run under bench/realtime-data-threads.sh for the scheduling a desktop gives the data threads.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include "handoff/core/KillPoints.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessaly::test::LevelMeter;
using tessaly::test::PrivatePipeWire;
using tessaly::test::TonePhasors;

PrivatePipeWire* server() { return PrivatePipeWire::shared(); }

constexpr double melodyHz = 440, melodyLevel = 0.2, melodySet = melodyLevel * 0.25;
constexpr double chatterHz = 1000, chatterLevel = 0.4, plainHz = 2000, plainLevel = 0.15;
constexpr std::size_t blockFrames = 1200;  // 25 ms
constexpr std::size_t fineFrames = 240;  // 5 ms
constexpr double blockMs = 25, mutedHeard = 0.001;  // -60 dB

const char* settings = R"({"hasCompletedPermissionIntroduction": true,
    "applicationVolumes": {"org.example.Melody": 0.5}, "applicationMuted": {"org.example.Chatter": true}})";
const char* everythingMuted = R"({"hasCompletedPermissionIntroduction": true,
    "applicationMuted": {"org.example.Melody": true, "org.example.Chatter": true}})";
constexpr double echoHz = 1500, echoLevel = 0.15;
constexpr std::size_t tenMsFrames = 480;  // whole periods of the echo and the plain player

// The tone's highest level in blocks of `frames` from `fromFrame` on.
double highestLevel(const std::vector<float>& heard, std::size_t fromFrame, double hz, std::size_t frames) {
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors tone = TonePhasors::of(part, hz, frames);
    double highest = 0;
    for (const auto& block : tone.blocks) highest = std::max(highest, std::abs(block));
    return highest;
}

// The longest run of blocks (of `frames`), from `fromFrame` on, in which the tone played below
// `below`, in ms.
double longestBelow(const std::vector<float>& heard, std::size_t fromFrame, double hz, double below, std::size_t frames = blockFrames) {
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors tone = TonePhasors::of(part, hz, frames);
    return static_cast<double>(frames) / 48 *
           static_cast<double>(tone.longestRun([&](std::complex<double> block) { return std::abs(block) < below; }).length);
}

// How long, from `fromFrame` on, the tone played above `above` in blocks of `frames`, in ms: a
// player heard both on its own output and through the app reads up to twice its level.
double heardAbove(const std::vector<float>& heard, std::size_t fromFrame, double hz, double above, std::size_t frames) {
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors tone = TonePhasors::of(part, hz, frames);
    return static_cast<double>(frames) / 48 *
           static_cast<double>(std::ranges::count_if(tone.blocks, [&](std::complex<double> block) { return std::abs(block) > above; }));
}

struct SilentRun {
    double startMs;  // after `fromFrame`
    double lengthMs;
};

// The runs of digital silence, from `fromFrame` on, of 2 ms or longer.
std::vector<SilentRun> silentRuns(const std::vector<float>& heard, std::size_t fromFrame) {
    constexpr std::size_t shortest = 96;
    std::vector<SilentRun> runs;
    std::size_t run = 0;
    for (std::size_t i = fromFrame; i <= heard.size(); ++i) {
        if (i < heard.size() && std::abs(heard[i]) < 1e-5f) {
            ++run;
            continue;
        }
        if (run >= shortest) runs.push_back({static_cast<double>(i - run - fromFrame) / 48.0, static_cast<double>(run) / 48.0});
        run = 0;
    }
    return runs;
}

// How long, from `fromFrame` on and once it had first been silent, the tone was heard, in ms.
double heardOnceSilent(const std::vector<float>& heard, std::size_t fromFrame, double hz) {
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors tone = TonePhasors::of(part, hz, blockFrames);
    bool silent = false;
    double heardMs = 0;
    for (const auto& block : tone.blocks) {
        silent = silent || std::abs(block) < mutedHeard;
        if (silent && std::abs(block) >= mutedHeard) heardMs += blockMs;
    }
    return heardMs;
}

// The first frame, from `fromFrame` on, of a block in which the tone reached `level`.
std::size_t firstHeardAt(const std::vector<float>& heard, std::size_t fromFrame, double hz, double level) {
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors tone = TonePhasors::of(part, hz, blockFrames);
    const auto first = std::ranges::find_if(tone.blocks, [&](std::complex<double> block) { return std::abs(block) >= level; });
    return fromFrame + static_cast<std::size_t>(first - tone.blocks.begin()) * blockFrames;
}

// The tone's level in a Hann window of `frames` centred on `centre`: its sidelobes fall fast, so a
// neighbour's step leaks into it far less than into a 25 ms block, while the tone itself heard for
// even a few ms reads tens of times more than that leak.
double windowedLevel(const std::vector<float>& heard, std::size_t centre, double hz, std::size_t frames) {
    const std::size_t first = centre > frames / 2 ? centre - frames / 2 : 0;
    const std::size_t end = std::min(heard.size(), first + frames);
    const double step = 2 * std::numbers::pi * hz / 48000;
    std::complex<double> sum;
    double weights = 0;
    for (std::size_t i = first; i < end; ++i) {
        const double weight = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - first) / static_cast<double>(frames));
        sum += weight * static_cast<double>(heard[i]) * std::polar(1.0, step * static_cast<double>(i));
        weights += weight;
    }
    return weights > 0 ? 2 * std::abs(sum) / weights : 0;
}

// Prints each block, from `fromFrame` on and once the chatter had first been silent, that reads the
// chatter heard, beside what tells its own tone from a neighbour's step: the chatter in a 200 ms
// Hann window, a tone nobody plays (`ghostHz`, about as far from the others) in the same block, the other
// tones in the blocks around it and the block's digitally silent frames. Returns the chatter's highest
// windowed reading through the stop.
double printChatterHeardBlocks(const std::vector<float>& heard, std::size_t fromFrame, int round) {
    constexpr double ghostHz = 1200;  // 30 periods in a block; 760 and 800 Hz from the melody and the plain player
    constexpr std::size_t hannFrames = 9600;
    const std::vector<float> part(heard.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, heard.size())), heard.end());
    const TonePhasors chatter = TonePhasors::of(part, chatterHz, blockFrames), ghost = TonePhasors::of(part, ghostHz, blockFrames);
    const TonePhasors melody = TonePhasors::of(part, melodyHz, blockFrames), plain = TonePhasors::of(part, plainHz, blockFrames);
    const auto around = [](const TonePhasors& tone, std::size_t block) {
        std::string levels;
        for (std::size_t b = block == 0 ? 0 : block - 1; b <= block + 1 && b < tone.blocks.size(); ++b)
            levels += (levels.empty() ? "" : "/") + std::to_string(std::abs(tone.blocks[b])).substr(0, 6);
        return levels;
    };
    // The chatter's highest windowed reading over the whole recording (from before SIGSTOP) and
    // from `fromFrame` on: a few ms of it at its own level read about 0.02 there.
    double highest = 0, highestAfter = 0;
    for (std::size_t centre = hannFrames / 2; centre + hannFrames / 2 <= heard.size(); centre += blockFrames) {
        const double level = windowedLevel(heard, centre, chatterHz, hannFrames);
        highest = std::max(highest, level);
        if (centre >= fromFrame) highestAfter = std::max(highestAfter, level);
    }
    std::cout << "stop " << round << ": chatter in 200 ms Hann windows at most " << highest << " through the stop, " << highestAfter
              << " after SIGCONT; the melody at SIGCONT " << (melody.blocks.empty() ? 0.0 : std::abs(melody.blocks.front())) << "\n";
    bool silent = false;
    for (std::size_t block = 0; block < chatter.blocks.size(); ++block) {
        const double level = std::abs(chatter.blocks[block]);
        silent = silent || level < mutedHeard;
        if (!silent || level < mutedHeard) continue;
        const std::size_t at = block * blockFrames;
        const auto zeros = std::count_if(part.begin() + static_cast<std::ptrdiff_t>(at), part.begin() + static_cast<std::ptrdiff_t>(at + blockFrames),
                                         [](float sample) { return std::abs(sample) < 1e-5f; });
        std::cout << "stop " << round << ": chatter read heard at +" << static_cast<double>(at) / 48 << " ms: 25 ms block " << level
                  << ", 200 ms Hann " << windowedLevel(heard, fromFrame + at + blockFrames / 2, chatterHz, hannFrames) << ", ghost "
                  << ghostHz << " Hz " << std::abs(ghost.blocks[block]) << " (Hann "
                  << windowedLevel(heard, fromFrame + at + blockFrames / 2, ghostHz, hannFrames) << "); melody " << around(melody, block) << ", plain "
                  << around(plain, block) << " (blocks before/this/after); " << zeros << " silent frames\n";
    }
    return highest;
}

pid_t startApp(const std::filesystem::path& home) {
    // A menu quit hands the players over only when its preparation beats 1.5 s: the deadline is
    // held here (the file that would let it go never exists), as in the app's suite.
    return server()->spawn({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "TESSALY_AUDIO",
                            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                            "XDG_CACHE_HOME=" + (home / "cache").string(), "QT_QPA_PLATFORM=offscreen",
                            std::string(tessaly::killpoint::pauseVariable) + "=" + std::string(tessaly::killpoint::quitDeadline),
                            std::string(tessaly::killpoint::pauseReleaseVariable) + "=" + (home / "deadlines-never-run-out").string(),
                            TESSALY_APP_PROGRAM},
                           "bench-app");
}

// Whether `pid` (a child not yet collected) has ended.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t fields = text.rfind(')');
    return fields == std::string::npos || fields + 2 >= text.size() || text[fields + 2] == 'Z' || text[fields + 2] == 'X';
}

// Asks the app to quit: SIGTERM, or as the menu does (again while its question about the muted
// application is open, which answers it "continue"). Waits at most 30 s for its end.
void quitApp(pid_t app, bool byMenu) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    ::kill(app, byMenu ? SIGUSR1 : SIGTERM);
    while (!ended(app) && std::chrono::steady_clock::now() < until) {
        if (byMenu && !tessaly::test::eventually([&] { return ended(app); }, 250ms)) ::kill(app, SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
}

bool heldByTheApp() {
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    return graph && graph->feedsAHoldingNode("Melody") && graph->feedsAHoldingNode("Chatter");
}

// Where the melody and the chatter play now, by the names of the nodes they feed.
std::string wherePlayersPlay() {
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    if (!graph) return "the server does not answer";
    std::string where;
    for (const char* player : {"Melody", "Chatter"}) {
        where += std::string(where.empty() ? "" : "; ") + player + " into";
        for (const auto& [name, node] : graph->nodes) {
            if (graph->feeds(player, name)) where += " " + name;
        }
    }
    return where;
}

void BM_AppMoments(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    enum Moment { appStarts, appStops, quitsByTerm, quitsByMenu, quitsAfterAPause };
    const auto moment = static_cast<Moment>(state.range(0));
    const bool afterAPause = moment == quitsAfterAPause;
    const bool stops = moment == appStops, quits = moment == quitsByTerm || moment == quitsByMenu || afterAPause;
    std::vector<pid_t> players;
    for (const auto& [name, hz, level] : {std::tuple{"Melody", melodyHz, melodyLevel}, std::tuple{"Chatter", chatterHz, chatterLevel},
                                          std::tuple{"Plain", plainHz, plainLevel}}) {
        if (afterAPause && name == std::string("Plain")) continue;  // started in each round
        players.push_back(server()->spawn({TESSALY_TEST_TONE, name, std::string("org.example.") + name, std::to_string(hz),
                                           std::to_string(level), "-"}, name));
    }
    const std::filesystem::path home = server()->folder() / "bench-moments-home";
    std::filesystem::remove_all(home);
    for (const char* folder : {"config/tessaly", "data", "cache"}) std::filesystem::create_directories(home / folder);
    std::ofstream(home / "config" / "tessaly" / "settings.json") << (afterAPause ? everythingMuted : settings);
    std::this_thread::sleep_for(1s);  // the players linked and heard

    double plainDip = 0, melodyDip = 0, chatterDip = 0, mutedMs = 0, mutedWindowedPeak = 0, longestSilentRun = 0;
    double echoPeakRatio = 0, plainPeakRatio = 0, plainDoubledMs = 0;
    int measured = 0, unheld = 0, silentRunCount = 0, heardTwice = 0, doubledRounds = 0;
    for (auto _ : state) {
        for (int round = 0; round < (stops ? 3 : 10); ++round) {
            pid_t app = 0;
            if (stops || quits) {
                app = startApp(home);
                if (!tessaly::test::eventually(heldByTheApp, 30s)) {
                    // Counted and left out; the next round starts a fresh app.
                    ++unheld;
                    std::cout << "round " << round << ": the app did not hold the players within 30 s (" << wherePlayersPlay() << ")\n";
                    server()->end(app);
                    std::this_thread::sleep_for(2s);
                    continue;
                }
                std::this_thread::sleep_for(2s);  // past its first hand-over
            }
            pid_t echo = 0, plain = 0;
            if (afterAPause) {
                echo = server()->spawn({TESSALY_TEST_TONE, "Echo", "org.example.Echo", std::to_string(echoHz), std::to_string(echoLevel)}, "echo");
                plain = server()->spawn({TESSALY_TEST_TONE, "Plain", "org.example.Plain", std::to_string(plainHz), std::to_string(plainLevel)}, "plain");
                const bool held = tessaly::test::eventually([] {
                    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
                    return graph && graph->feedsAHoldingNode("Echo") && graph->feedsAHoldingNode("Plain");
                }, 30s);
                if (!held) {
                    ++unheld;
                    std::cout << "round " << round << ": the app did not hold the echo and the plain player within 30 s\n";
                    for (pid_t pid : {echo, plain, app}) server()->end(pid);
                    std::this_thread::sleep_for(2s);
                    continue;
                }
                std::this_thread::sleep_for(1s);
            }
            std::size_t markedAt = 0;
            const std::optional<std::vector<float>> heard = LevelMeter::recordMarking(
                PrivatePipeWire::speakers, stops ? 9000ms : moment == quitsByMenu ? 10000ms : 6000ms, 300ms,
                [&](const LevelMeter::RecordedFrames& recorded) {
                    std::this_thread::sleep_for(300ms);
                    if (quits) {
                        markedAt = recorded();
                        quitApp(app, moment == quitsByMenu);
                    } else if (stops) {
                        ::kill(app, SIGSTOP);
                        std::this_thread::sleep_for(5s);
                        markedAt = recorded();
                        ::kill(app, SIGCONT);
                    } else {
                        markedAt = recorded();
                        app = startApp(home);
                    }
                });
            if (app != 0) server()->end(app);
            for (pid_t player : {echo, plain}) {
                if (player != 0) server()->end(player);
            }
            std::this_thread::sleep_for(2s);  // every player back on its own
            if (!heard || markedAt == 0) continue;
            ++measured;
            if (afterAPause) {
                const double echoRatio = highestLevel(*heard, markedAt, echoHz, tenMsFrames) / echoLevel;
                const double plainRatio = highestLevel(*heard, markedAt, plainHz, tenMsFrames) / plainLevel;
                std::cout << "quit " << round << ": at most " << echoRatio << " times its level (echo), " << plainRatio << " (plain)\n";
                echoPeakRatio = std::max(echoPeakRatio, echoRatio);
                plainPeakRatio = std::max(plainPeakRatio, plainRatio);
                heardTwice += std::max(echoRatio, plainRatio) > 1.4 ? 1 : 0;
                continue;
            }
            melodyDip = std::max(melodyDip, longestBelow(*heard, markedAt, melodyHz, melodySet / 2));
            if (quits) {
                // The plain player and the chatter in 5 ms blocks (whole periods of both): a quit's
                // gap is a cycle or a few.
                const double plain = longestBelow(*heard, markedAt, plainHz, plainLevel / 2, fineFrames);
                const std::size_t chatterBack = firstHeardAt(*heard, markedAt, chatterHz, chatterLevel / 2);
                const double chatter = longestBelow(*heard, chatterBack, chatterHz, chatterLevel / 2, fineFrames);
                std::cout << "quit " << round << ": dips plain " << plain << " ms, melody "
                          << longestBelow(*heard, markedAt, melodyHz, melodySet / 2) << " ms, chatter " << chatter << " ms\n";
                plainDip = std::max(plainDip, plain);
                chatterDip = std::max(chatterDip, chatter);
            } else {
                // In 5 ms blocks: a player taken over while still linked to its output is heard
                // twice for the cycle or so in between.
                const double doubled = heardAbove(*heard, markedAt, plainHz, plainLevel * 1.5, fineFrames);
                std::cout << (stops ? "stop " : "start ") << round << ": plain above 1.5 times its level for " << doubled << " ms\n";
                plainDoubledMs += doubled;
                doubledRounds += doubled > 0 ? 1 : 0;
                if (!stops) plainDip = std::max(plainDip, longestBelow(*heard, markedAt, plainHz, plainLevel / 2));
                mutedMs += heardOnceSilent(*heard, markedAt, chatterHz);
                if (stops) mutedWindowedPeak = std::max(mutedWindowedPeak, printChatterHeardBlocks(*heard, markedAt, round));
            }
            std::string runsSeen;
            for (const SilentRun& run : silentRuns(*heard, markedAt)) {
                ++silentRunCount;
                longestSilentRun = std::max(longestSilentRun, run.lengthMs);
                runsSeen += " " + std::to_string(static_cast<int>(run.lengthMs)) + " ms at +" + std::to_string(static_cast<int>(run.startMs)) + " ms";
            }
            if (!runsSeen.empty()) std::cout << "round " << round << ": output silent" << runsSeen << "\n";
        }
        state.SetIterationTime(1);
    }
    for (pid_t player : players) server()->end(player);
    state.counters["rounds"] = measured;
    if (stops || quits) state.counters["unheld_rounds"] = unheld;
    if (afterAPause) {
        state.counters["echo_peak_ratio"] = echoPeakRatio;
        state.counters["plain_peak_ratio"] = plainPeakRatio;
        state.counters["heard_twice"] = heardTwice;
        return;
    }
    state.counters[stops ? "silence_after_continue_ms" : "melody_dip_ms"] = melodyDip;
    if (!stops) state.counters["plain_dip_ms"] = plainDip;
    if (quits) {
        state.counters["chatter_dip_ms"] = chatterDip;
    } else {
        state.counters["muted_heard_ms"] = mutedMs;
        state.counters["plain_doubled_ms"] = plainDoubledMs;
        state.counters["doubled_rounds"] = doubledRounds;
        if (stops) state.counters["muted_windowed_peak"] = mutedWindowedPeak;
    }
    state.counters["silent_runs"] = silentRunCount;
    state.counters["longest_silent_run_ms"] = longestSilentRun;
}
// 0: starts, 1: stops, 2: quits by SIGTERM, 3: quits as the menu quits, 4: quits by SIGTERM after a pause.
BENCHMARK(BM_AppMoments)->ArgNames({"moment"})->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
