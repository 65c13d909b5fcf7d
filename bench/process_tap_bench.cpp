// Sixty seconds of simulated audio on the shipped world's default output, rendered through a bridge
// built by the audio controller exactly as the app starts it. Each render cycle of the output (the sound
// system's own work plus the bridge's IO callback) is timed against its real-time budget: one
// 512-frame buffer at 48 kHz, 10.67 ms. Counters: the longest cycle, the mean, the budget, how many
// cycles went over it, and the longest cycle as a percentage of the budget; also the longest cycle
// after the first, which sizes the sound system's own buffers.
#include "controller/DefaultWorldController.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace tessaly;

constexpr std::uint32_t frames = 512;
constexpr double seconds = 60;

ToneParameters tenBands(int seed) {
    ToneParameters tone;
    for (std::size_t i = 0; i < ToneParameters::graphicBandCount; ++i) {
        EqualizerBand band;
        band.frequency = ToneParameters::graphicFrequencies[i];
        band.gain = static_cast<double>((static_cast<int>(i) + seed) % 7) - 3;
        band.q = ToneParameters::graphicQ;
        tone.bands.push_back(band);
    }
    return tone;
}

// `fullChain`: every application with a ten-band tone, transition protection, night mode and a boost.
void sixtySecondsOnTheDefaultOutput(benchmark::State& state, bool fullChain) {
    test::DefaultWorldController engine;
    SimulatedAudioHardware& hardware = engine.hardware;
    hardware.setCallLogEnabled(false);
    ProcessTapAudioBackend& backend = engine.capturing().processTapBackend();
    const std::optional<ProcessTapAudioBackend::RunningState> bridge = backend.running();
    if (!bridge) {
        state.SkipWithError("no bridge started");
        return;
    }
    if (fullChain) {
        std::vector<AudioBackendApplicationGain> gains;
        int seed = 0;
        for (const ApplicationTapConfiguration& application : bridge->applications) {
            AudioBackendApplicationGain gain;
            gain.bundleID = application.bundleID;
            gain.gain = 0.8f;
            gain.tone = tenBands(seed++);
            gains.push_back(gain);
        }
        backend.applyApplicationGains(gains);
        OutputProcessingConfiguration processing;
        processing.transitionProtectionEnabled = true;
        processing.nightModeEnabled = true;
        processing.volumeBoost = 2.0f;
        processing.tone = tenBands(3);
        backend.applyOutputProcessing(processing);
    }
    const AudioObjectID output = bridge->outputDeviceID;
    const auto cycles = static_cast<std::int64_t>(seconds * 48000 / frames);
    const double budget = frames / 48000.0;

    double longest = 0;
    double longestAfterFirst = 0;  // the first cycle also sizes the sound system's own buffers
    double total = 0;
    std::int64_t overBudget = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < cycles; ++i) {
            const auto start = std::chrono::steady_clock::now();
            hardware.renderCycle(output, frames);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, elapsed);
            if (i > 0) longestAfterFirst = std::max(longestAfterFirst, elapsed);
            total += elapsed;
            if (elapsed > budget) ++overBudget;
        }
    }
    const double rendered = static_cast<double>(cycles * static_cast<std::int64_t>(state.iterations()));
    state.counters["cycles"] = rendered;
    state.counters["max_cycle_us"] = longest * 1e6;
    state.counters["max_later_cycle_us"] = longestAfterFirst * 1e6;
    state.counters["mean_cycle_us"] = total / rendered * 1e6;
    state.counters["budget_us"] = budget * 1e6;
    state.counters["over_budget"] = static_cast<double>(overBudget);
    state.counters["max_budget_%"] = longest / budget * 100;
}

BENCHMARK_CAPTURE(sixtySecondsOnTheDefaultOutput, flat, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sixtySecondsOnTheDefaultOutput, fullChain, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
