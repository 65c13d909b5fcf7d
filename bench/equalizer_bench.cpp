// What the equaliser editors' reads cost the render thread: a render thread mixes 512-frame
// buffers at 48 kHz back to back (the lock is held almost all the time, the worst case for a
// reader that takes it) while the main thread makes the reads of four open editors polling at
// 20 Hz: the spectrum snapshot reduced to band levels and the mixing rate. `max_render_wait_us`
// is the render thread's longest wait for the mixer lock over the run (0 while the reads never
// take it); `reads` counts the editor reads made. "RenderWaitUnderLock" makes the same reads the
// way they were once made, rate and frames copied out under the mixer lock into fresh buffers, for
// comparison.

#include "engine/bridge/ProcessTapMixer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace tessaly;

constexpr std::size_t frames = 512;
constexpr double sampleRate = 48000;
constexpr int editors = 4;
constexpr int applications = 8;

MixerConfiguration configuration() {
    MixerConfiguration configuration;
    configuration.includesOtherAudio = true;
    for (int i = 0; i < applications; ++i) {
        ApplicationTapConfiguration tap;
        tap.bundleID = "bench.app." + std::to_string(i);
        tap.gain = 0.8f;
        configuration.applications.push_back(tap);
    }
    return configuration;
}

void renderWait(benchmark::State& state, bool underLock) {
    const SystemClock systemClock;
    const HostClock hostClock(systemClock);
    ProcessTapMixer mixer(configuration(), hostClock, systemClock);
    mixer.prepare(sampleRate);
    mixer.reserveRenderCapacity(1, frames * 2);

    const std::size_t taps = applications + 1;
    std::vector<std::vector<float>> inputSamples(taps, std::vector<float>(frames * 2));
    std::vector<AudioBuffer> inputBuffers;
    for (std::size_t t = 0; t < taps; ++t) {
        for (std::size_t f = 0; f < frames; ++f) {
            const double phase = 2 * std::numbers::pi * 220.0 * static_cast<double>(t + 1) * static_cast<double>(f) / sampleRate;
            inputSamples[t][2 * f] = inputSamples[t][2 * f + 1] = static_cast<float>(0.2 * std::sin(phase));
        }
        inputBuffers.push_back({2, static_cast<std::uint32_t>(frames * 2 * sizeof(float)), inputSamples[t].data()});
    }
    std::vector<float> outputSamples(frames * 2);
    AudioBuffer outputBuffer{2, static_cast<std::uint32_t>(outputSamples.size() * sizeof(float)), outputSamples.data()};

    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> cycles{0};
    std::thread render([&] {
        const AudioBufferList inputs{inputBuffers.data(), static_cast<std::uint32_t>(inputBuffers.size())};
        AudioBufferList outputs{&outputBuffer, 1};
        const auto bufferTicks =
            hostClock.nanosecondsToHostTime(static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / sampleRate));
        AudioTimeStamp stamp;
        stamp.hostTime = hostClock.currentHostTime();
        stamp.flags = AudioTimeStamp::hostTimeValid;
        while (running.load(std::memory_order_relaxed)) {
            mixer.render(inputs, outputs, stamp);
            stamp.hostTime += bufferTicks;
            cycles.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::int64_t reads = 0;
    double levels = 0;
    for (auto _ : state) {
        // One second of polling: 20 polls of every editor.
        const auto start = std::chrono::steady_clock::now();
        for (int poll = 0; poll < 20; ++poll) {
            for (int editor = 0; editor < editors; ++editor) {
                if (underLock) {
                    const EqualizerAnalysis snapshot = mixer.withState([](MixerState& s) {
                        auto frames = std::make_unique<EqualizerAnalysisFrames>();
                        s.globalTone->setAnalysisEnabled(true);
                        s.globalTone->copyAnalysis(*frames);
                        return EqualizerAnalysis::of(*frames, s.sampleRate, 0);
                    });
                    for (double level : snapshot.graphicLevels()) levels += level;
                    levels += mixer.withState([](MixerState& s) { return s.sampleRate; });
                } else {
                    if (const auto snapshot = mixer.globalEqualizerAnalysis(true)) {
                        for (double level : snapshot->graphicLevels()) levels += level;
                    }
                    levels += mixer.sampleRate();
                }
                ++reads;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50) * (poll + 1));
        }
    }
    mixer.globalEqualizerAnalysis(false);
    running = false;
    render.join();
    benchmark::DoNotOptimize(levels);

    state.counters["max_render_wait_us"] = static_cast<double>(mixer.status().longestLockWaitNanoseconds) / 1000.0;
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["render_cycles"] = static_cast<double>(cycles.load());
}

void RenderWait(benchmark::State& state) { renderWait(state, false); }
void RenderWaitUnderLock(benchmark::State& state) { renderWait(state, true); }

BENCHMARK(RenderWait)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RenderWaitUnderLock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
