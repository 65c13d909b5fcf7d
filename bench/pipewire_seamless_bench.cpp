// A player joining and leaving beside one already playing, over a private, headless PipeWire: the
// engine's lifecycle takes each change (as the app does when its application list changes) while
// the sink's monitor is recorded. The playing tone (1 kHz, right channel, through the bridge) is
// followed millisecond by millisecond beside a copy of it on the left channel that plays directly
// (the bridge bypasses it; both players set their phase by the graph's clock, so the two channels
// carry the same samples while the bridge is transparent). 50 starts and 50 stops, at quantum
// 1024 and at 256.
//
// Each change is read in its own window of the recording, from 20 ms before the joiner is spawned
// (or ended) to 200 ms after the lifecycle took the change; the same recording's steady part,
// well after both, gives windows of the same lengths with no change in them. Per window, the
// longest run of milliseconds in which:
// - `..._beside_direct_ms`: the tapped tone differs from its direct copy by more than 5 % of its
//   level. A cycle the graph or the recording drops drops both alike, so this is what the bridge
//   does to the tone and nothing else. `changes_off_direct` counts the start and stop windows in
//   which it is over 1 ms, `steady_off_direct` the steady windows: a cycle a client misses now and
//   then with no change at all (the machine's scheduling, more often at 256 frames), which the
//   changes are read against;
// - `..._disturbance_ms`: the tapped tone is off its steady value by more than 5 % (level or
//   phase), and `..._level_disturbance_ms` its level alone: these also count a cycle the recording
//   drops, which shifts the phase for good.
// With `bridge:0` the same starts and stops play with no bridge, the baseline of a direct player.
// `in_place_changes` counts the changes the running bridge took without a new one, `silent_ms_worst`
// the longest run below half the level; `joiner_whole_onset` counts the starts whose player
// (3 kHz), from the first millisecond it is heard, stays at full level for 10 ms (its start is
// not cut or faded by the hand-over); `joiner_doubled_ms_...` the milliseconds per start in which
// the joining player is heard above its own level (1.25 times it: on its output and through the
// bridge at once, before the move to the holding node has taken effect).

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "support/TestSupport.h"

#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "platform/processes/ProcessLiveness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <tuple>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

test::PrivatePipeWire* server() { return test::PrivatePipeWire::shared(); }

constexpr double playingHz = 1000, playingLevel = 0.3;
constexpr double joinerHz = 3000, joinerLevel = 0.1;

using test::eventually;

ApplicationTapConfiguration application(const std::string& bundleID, AudioObjectID process) {
    ApplicationTapConfiguration tap;
    tap.bundleID = bundleID;
    tap.processObjectIDs = {process};
    return tap;
}

void BM_PipeWireJoinAndLeave(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    const auto quantum = std::to_string(state.range(0));
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", quantum});
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.bench.seamless"};
    PipeWireAudioHardware hardware(clock, &notifications, PipeWireAudioHardware::Options{});
    if (!hardware.waitUntilReady(10s)) return state.SkipWithError("the layer did not become ready");
    auto processOf = [&](pid_t pid) {
        return hardware.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, std::int32_t{pid}).value;
    };
    AudioObjectID speakers = 0;
    eventually([&] {
        for (AudioObjectID device : hardware.property<AudioObjectList>(systemObject, {selector::devices}).value) {
            if (hardware.property<std::string>(device, {selector::deviceUID}).value == test::PrivatePipeWire::speakers) speakers = device;
        }
        return speakers != 0;
    }, 10s);
    const pid_t playing = server()->spawn({TESSALY_TEST_LATENCY_PROBE, "tone", "right", std::to_string(playingHz),
                                           std::to_string(playingLevel), "3600"},
                                          "bench-playing");
    const pid_t direct = server()->spawn({TESSALY_TEST_LATENCY_PROBE, "tone", "left", std::to_string(playingHz),
                                          std::to_string(playingLevel), "3600"},
                                         "bench-direct");
    if (!eventually([&] { return processOf(playing) != 0 && processOf(direct) != 0; }, 20s)) {
        return state.SkipWithError("the players were not listed");
    }

    AudioLifecycleDiagnostics diagnostics{clock};
    SerialExecutor retirement{"local.tessaly.bench.retirement"};
    SerialExecutor owner{"local.tessaly.bench.lifecycle"};
    RestartPlaybackSession::State sessions;
    ProcessTapEnvironment environment{hardware, clock, SystemProcessLiveness::instance(), diagnostics, retirement};
    environment.pause = [](Duration duration) { std::this_thread::sleep_for(duration); };
    environment.changesApplicationsInPlace = true;
    ProcessTapBridgeLifecycle lifecycle(environment, owner, sessions);
    ProcessTapBridgeRequest request;
    request.outputDeviceID = speakers;
    request.applications = {application("bench.playing", processOf(playing))};
    request.bypassedProcessObjectIDs = {processOf(direct)};
    // The baseline plays the same starts and stops with no bridge at all: what a direct player's
    // own start and the graph do.
    const bool throughBridge = state.range(1) != 0;
    if (throughBridge && !lifecycle.replace(request).succeeded()) return state.SkipWithError("no bridge");
    std::this_thread::sleep_for(1s);  // a bridge takes players in place once past its first moments

    std::vector<double> disturbances, levelDisturbances, besideDirect, joinerDoubled;
    double silentWorst = 0;
    int joinerWhole = 0, starts = 0, inPlace = 0, changesOffDirect = 0, steadyOffDirect = 0;
    const std::shared_ptr<ProcessTapAudioBridge> first = lifecycle.activeBridge();
    for (auto _ : state) {
        for (int round = 0; round < 50; ++round) {
            pid_t joiner = 0;
            // Where each change happened, in frames of the recording.
            std::size_t spawnedAt = 0, joinedAt = 0, endedAt = 0, leftAt = 0;
            std::optional<std::vector<float>> both = test::LevelMeter::recordStereo(
                test::PrivatePipeWire::speakers, 4000ms, 300ms, [&](const test::LevelMeter::RecordedFrames& recorded) {
                    std::this_thread::sleep_for(300ms);
                    spawnedAt = recorded();
                    joiner = server()->spawn({TESSALY_TEST_TONE, "bench-joiner", "bench.joiner", std::to_string(joinerHz),
                                              std::to_string(joinerLevel), "-"},
                                             "bench-joiner");
                    if (!eventually([&] { return processOf(joiner) != 0; }, 10s)) return;
                    request.applications.push_back(application("bench.joiner", processOf(joiner)));
                    if (throughBridge) inPlace += lifecycle.replace(request).bridge == first ? 1 : 0;
                    joinedAt = recorded();
                    std::this_thread::sleep_for(400ms);
                    endedAt = recorded();
                    server()->end(joiner);
                    request.applications.pop_back();
                    if (throughBridge) inPlace += lifecycle.replace(request).bridge == first ? 1 : 0;
                    leftAt = recorded();
                });
            if (!both || leftAt == 0) continue;
            ++starts;
            std::vector<float> leftChannel(both->size() / 2), rightChannel(both->size() / 2);
            for (std::size_t i = 0; i < leftChannel.size(); ++i) {
                leftChannel[i] = (*both)[2 * i];
                rightChannel[i] = (*both)[2 * i + 1];
            }
            const test::TonePhasors tone = test::TonePhasors::of(rightChannel, playingHz);
            const test::TonePhasors copy = test::TonePhasors::of(leftChannel, playingHz);
            // What the bridge does to the tone: the tapped blocks against the direct ones, scaled
            // by the bridge's steady gain (and any steady offset in time, as a phase).
            const std::complex<double> steady = tone.steady(), copySteady = copy.steady();
            const std::complex<double> gain = steady / copySteady;
            const double steadyLevel = tone.steadyLevel();
            // More than 5 % of the tone's level away from where it should be.
            auto off = [](std::complex<double> deviation, std::complex<double> reference) {
                return std::abs(deviation) > 0.05 * std::abs(reference);
            };
            const std::size_t blocks = std::min(tone.blocks.size(), copy.blocks.size());
            auto window = [&](std::size_t from, std::size_t to) {
                from = std::min(from, blocks);
                to = std::min(to, blocks);
                test::TonePhasors part, difference;
                for (std::size_t b = from; b < to; ++b) {
                    part.blocks.push_back(tone.blocks[b]);
                    difference.blocks.push_back(tone.blocks[b] - gain * copy.blocks[b]);
                }
                return std::pair{part, difference};
            };
            auto offDirect = [&](const test::TonePhasors& difference) {
                return difference.longestRun([&](std::complex<double> b) { return off(b, steady); });
            };
            constexpr std::size_t framesPerBlock = 48, before = 20, after = 200;
            const std::size_t startFrom = spawnedAt / framesPerBlock - std::min(spawnedAt / framesPerBlock, before);
            const std::size_t startTo = joinedAt / framesPerBlock + after;
            const std::size_t stopFrom = endedAt / framesPerBlock - std::min(endedAt / framesPerBlock, before);
            const std::size_t stopTo = leftAt / framesPerBlock + after;
            // Steady playing, well after both changes: windows of the same lengths.
            const std::size_t steadyFrom = stopTo + 1000;
            const std::pair<std::size_t, std::size_t> steadyWindows[] = {
                {steadyFrom, steadyFrom + (startTo - startFrom)}, {steadyFrom + 1000, steadyFrom + 1000 + (stopTo - stopFrom)}};
            for (const auto& [from, to] : steadyWindows) {
                if (to > blocks) continue;
                const test::TonePhasors::Run run = offDirect(window(from, to).second);
                if (run.length > 1) {
                    ++steadyOffDirect;
                    std::fprintf(stderr, "round %d: with no change, the tapped tone off its direct copy for %zu ms\n", round, run.length);
                }
            }
            for (auto [from, to, change] : {std::tuple{startFrom, startTo, "start"}, std::tuple{stopFrom, stopTo, "stop"}}) {
                const auto [part, difference] = window(from, to);
                disturbances.push_back(static_cast<double>(part.longestDisturbance(steady, 0.05).length));
                const test::TonePhasors::Run run = offDirect(difference);
                besideDirect.push_back(static_cast<double>(run.length));
                if (run.length > 1) {
                    ++changesOffDirect;
                    // Which of the two left its steady value: the tapped tone (the bridge's doing)
                    // or the direct copy (its player's, or the graph's).
                    std::size_t tappedOff = 0, directOff = 0;
                    for (std::size_t b = from + run.first; b < from + run.first + run.length && b < blocks; ++b) {
                        tappedOff += off(tone.blocks[b] - steady, steady) ? 1 : 0;
                        directOff += off(copy.blocks[b] - copySteady, copySteady) ? 1 : 0;
                    }
                    std::fprintf(stderr,
                                 "round %d: the tapped tone off its direct copy for %zu ms in the %s, %zu ms into its window "
                                 "(the tapped tone off its steady value in %zu of them, the direct copy in %zu)\n",
                                 round, run.length, change, run.first, tappedOff, directOff);
                }
                const test::TonePhasors::Run level = part.longestLevelDisturbance(steadyLevel, 0.05);
                levelDisturbances.push_back(static_cast<double>(level.length));
                if (level.length > 100) {
                    // Rare: say what it was, for a look at the recording's own faults.
                    const std::complex<double> at = part.blocks[level.first + level.length / 2];
                    std::fprintf(stderr, "round %d: the playing tone's level off for %zu ms from %zu ms: %.3f of its steady level\n", round,
                                 level.length, from + level.first, std::abs(at) / steadyLevel);
                }
            }
            silentWorst = std::max(silentWorst, static_cast<double>(tone.longestSilence(steady, 0.5).length));
            // Its first 10 ms at full level once it is heard at all: nothing of its start was cut.
            // A millisecond in which the direct copy of the playing tone is off its steady level
            // holds a jump (a cycle the recording or a player skipped as the joiner's client joined
            // the graph), whose spread reads as some of every tone, the joiner's too: it says
            // nothing of the joiner and is not read for it.
            const test::TonePhasors joinerTone = test::TonePhasors::of(leftChannel, joinerHz);
            const double copyLevel = copy.steadyLevel();
            auto readable = [&](auto block) {
                const auto b = static_cast<std::size_t>(block - joinerTone.blocks.begin());
                return b < copy.blocks.size() && std::fabs(std::abs(copy.blocks[b]) - copyLevel) <= 0.05 * copyLevel;
            };
            joinerDoubled.push_back(static_cast<double>(std::count_if(
                joinerTone.blocks.begin(), joinerTone.blocks.end(), [](std::complex<double> b) { return std::abs(b) > 1.25 * joinerLevel; })));
            auto first = joinerTone.blocks.begin();
            while (first != joinerTone.blocks.end() && !(readable(first) && std::abs(*first) > 0.1 * joinerLevel)) ++first;
            bool whole = first != joinerTone.blocks.end() && joinerTone.blocks.end() - first > 10;
            for (auto b = first + (whole ? 1 : 0); whole && b < first + 10; ++b) whole = !readable(b) || std::abs(*b) > 0.8 * joinerLevel;
            if (whole) {
                ++joinerWhole;
            } else if (first != joinerTone.blocks.end()) {
                // Say how its start went: its level, millisecond by millisecond.
                std::fprintf(stderr, "round %d: the joiner's first 20 ms at", round);
                for (auto b = first; b != joinerTone.blocks.end() && b < first + 20; ++b) std::fprintf(stderr, " %.2f", std::abs(*b) / joinerLevel);
                std::fprintf(stderr, "\n");
            }
        }
        state.SetIterationTime(1);
    }
    std::fprintf(stderr, "quantum %ld, bridge %ld: ms the joiner was heard above its level, per start:",
                 static_cast<long>(state.range(0)), static_cast<long>(state.range(1)));
    for (double ms : joinerDoubled) std::fprintf(stderr, " %.0f", ms);
    std::fprintf(stderr, "\n");
    lifecycle.stop();
    server()->end(playing);
    server()->end(direct);
    server()->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"});
    std::sort(disturbances.begin(), disturbances.end());
    std::sort(levelDisturbances.begin(), levelDisturbances.end());
    std::sort(besideDirect.begin(), besideDirect.end());
    std::sort(joinerDoubled.begin(), joinerDoubled.end());
    state.counters["quantum"] = static_cast<double>(state.range(0));
    state.counters["starts"] = starts;
    state.counters["worst_disturbance_ms"] = disturbances.empty() ? -1 : disturbances.back();
    state.counters["median_disturbance_ms"] = disturbances.empty() ? -1 : disturbances[disturbances.size() / 2];
    state.counters["worst_level_disturbance_ms"] = levelDisturbances.empty() ? -1 : levelDisturbances.back();
    state.counters["median_level_disturbance_ms"] = levelDisturbances.empty() ? -1 : levelDisturbances[levelDisturbances.size() / 2];
    state.counters["worst_beside_direct_ms"] = besideDirect.empty() ? -1 : besideDirect.back();
    state.counters["median_beside_direct_ms"] = besideDirect.empty() ? -1 : besideDirect[besideDirect.size() / 2];
    state.counters["in_place_changes"] = inPlace;
    state.counters["changes_off_direct"] = changesOffDirect;
    state.counters["steady_off_direct"] = steadyOffDirect;
    state.counters["silent_ms_worst"] = silentWorst;
    state.counters["joiner_whole_onset"] = joinerWhole;
    state.counters["joiner_doubled_ms_median"] = joinerDoubled.empty() ? -1 : joinerDoubled[joinerDoubled.size() / 2];
    state.counters["joiner_doubled_ms_worst"] = joinerDoubled.empty() ? -1 : joinerDoubled.back();
}
BENCHMARK(BM_PipeWireJoinAndLeave)
    ->ArgNames({"quantum", "bridge"})
    ->Args({1024, 1})
    ->Args({256, 1})
    ->Args({1024, 0})
    ->Args({256, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
