// Cost of one render cycle, mix(), over the shapes a bridge meets: the number of captured
// applications, flat or ten-band tones, buffer sizes and sample rates, a neutral or a full output
// chain, and an interleaved or one-buffer-per-channel output. Each case reports "budget_%": its
// time as a percentage of the buffer's real-time duration on one core.
//
// Every shape runs twice in the same run: "path:perApplication", the applications one after the
// other, and "path:<kernel>", side by side on the widest kernel this processor has (or the one
// named by --kernel=sse2|avx2|avx512). At the end a table gives, per shape, the side-by-side time
// as a share of the one-after-the-other time.
#include "engine/bridge/ProcessTapMixer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tessaly;

struct Shape {
    int applications;
    bool tenBandTones;
    std::size_t frames;
    double sampleRate;
    bool fullChain;
    bool planarOutput;
    ApplicationKernel kernel;
};

ToneParameters tenBands(int seed) {
    ToneParameters tone;
    for (std::size_t i = 0; i < ToneParameters::graphicBandCount; ++i) {
        tone.bands.push_back(EqualizerBand{.frequency = ToneParameters::graphicFrequencies[i],
                                           .gain = static_cast<double>((static_cast<int>(i) + seed) % 7) - 3,
                                           .q = ToneParameters::graphicQ});
    }
    return tone;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

MixerConfiguration configurationFor(const Shape& shape) {
    MixerConfiguration configuration;
    configuration.includesOtherAudio = true;
    for (int i = 0; i < shape.applications; ++i) {
        ApplicationTapConfiguration tap;
        tap.bundleID = "bench.app." + std::to_string(i);
        tap.gain = 0.8f;
        if (shape.tenBandTones) tap.tone = tenBands(i);
        configuration.applications.push_back(tap);
    }
    if (shape.fullChain) {
        OutputProcessingConfiguration& processing = configuration.settings.outputProcessing;
        configuration.settings.transitionProtectionEnabled = processing.transitionProtectionEnabled = true;
        processing.nightModeEnabled = true;
        processing.monoOutputEnabled = true;
        processing.channelBalance = 0.25f;
        processing.volumeBoost = 2;
        processing.tone = tenBands(99);
    }
    return configuration;
}

void renderCycle(benchmark::State& state, Shape shape) {
    const SystemClock systemClock;
    const HostClock hostClock(systemClock);
    ProcessTapMixer mixer(configurationFor(shape), hostClock, systemClock);
    mixer.prepare(shape.sampleRate);
    mixer.withState([&](MixerState& s) { s.applicationKernel = shape.kernel; });
    const std::size_t outputCount = shape.planarOutput ? 2 : 1;
    mixer.reserveRenderCapacity(outputCount, shape.frames * 2);

    // One stereo buffer per tap: the other-applications tap, then each application.
    const std::size_t taps = static_cast<std::size_t>(shape.applications) + 1;
    std::vector<std::vector<float>> inputSamples(taps, std::vector<float>(shape.frames * 2));
    std::vector<AudioBuffer> inputBuffers;
    for (std::size_t t = 0; t < taps; ++t) {
        for (std::size_t f = 0; f < shape.frames; ++f) {
            const double phase = 2 * std::numbers::pi * 110.0 * static_cast<double>(t + 1) * static_cast<double>(f) / shape.sampleRate;
            inputSamples[t][2 * f] = inputSamples[t][2 * f + 1] = static_cast<float>(0.2 * std::sin(phase));
        }
        inputBuffers.push_back({2, static_cast<std::uint32_t>(shape.frames * 2 * sizeof(float)), inputSamples[t].data()});
    }
    std::vector<std::vector<float>> outputSamples(outputCount, std::vector<float>(shape.frames * 2 / outputCount));
    std::vector<AudioBuffer> outputBuffers;
    for (auto& samples : outputSamples) {
        outputBuffers.push_back({static_cast<std::uint32_t>(2 / outputCount),
                           static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()});
    }

    const AudioBufferList inputs{inputBuffers.data(), static_cast<std::uint32_t>(inputBuffers.size())};
    AudioBufferList outputs{outputBuffers.data(), static_cast<std::uint32_t>(outputBuffers.size())};

    const auto bufferTicks = hostClock.nanosecondsToHostTime(
        static_cast<std::uint64_t>(static_cast<double>(shape.frames) * 1e9 / shape.sampleRate));
    AudioTimeStamp stamp;
    stamp.hostTime = hostClock.currentHostTime();
    stamp.flags = AudioTimeStamp::hostTimeValid;
    const double startedAt = threadCpuSeconds();
    for (auto _ : state) {
        mixer.render(inputs, outputs, stamp);
        stamp.hostTime += bufferTicks;
        benchmark::DoNotOptimize(outputSamples[0].data());
        benchmark::ClobberMemory();
    }
    // Percent of the real-time budget: processor time per cycle / duration of its audio x 100.
    const double perCycle = (threadCpuSeconds() - startedAt) / static_cast<double>(state.iterations());
    const double bufferSeconds = static_cast<double>(shape.frames) / shape.sampleRate;
    state.counters["budget_%"] = perCycle / bufferSeconds * 100;
}

// The case name without its path: the shape both paths share.
std::string shapeOf(const Shape& s) {
    return "mix/apps:" + std::to_string(s.applications) + "/tone:" + (s.tenBandTones ? "10band" : "flat") +
           "/frames:" + std::to_string(s.frames) + "/rate:" + std::to_string(static_cast<int>(s.sampleRate)) +
           "/chain:" + (s.fullChain ? "full" : "neutral") + "/layout:" + (s.planarOutput ? "planar" : "interleaved");
}

std::string nameOf(const Shape& s) { return shapeOf(s) + "/path:" + std::string(tessaly::nameOf(s.kernel)); }

// The console table as usual, and the processor time per cycle of each case (its median when
// repeated) kept for the comparison at the end.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = run.run_name.function_name;
            auto& entry = seconds_[name];
            // A median replaces single repetitions; otherwise repetitions are averaged.
            if (median) {
                entry = {run.GetAdjustedCPUTime(), 1, true};
            } else if (!entry.median) {
                entry.total += run.GetAdjustedCPUTime();
                entry.count += 1;
            }
        }
    }

    void printComparison(std::string_view sideBySide) const {
        const std::string suffix = "/path:" + std::string(sideBySide);
        bool header = false;
        for (const auto& [name, entry] : seconds_) {
            if (!name.ends_with(suffix)) continue;
            const std::string shape = name.substr(0, name.size() - suffix.size());
            const auto current = seconds_.find(shape + "/path:perApplication");
            if (current == seconds_.end() || current->second.count == 0 || entry.count == 0) continue;
            if (!header) {
                std::printf("\n%s time as a share of perApplication (same run):\n", std::string(sideBySide).c_str());
                header = true;
            }
            const double ratio = (entry.total / entry.count) / (current->second.total / current->second.count);
            std::printf("%-80s ratio %.3f\n", shape.c_str(), ratio);
        }
    }

private:
    struct Seconds {
        double total = 0;
        int count = 0;
        bool median = false;
    };
    std::map<std::string, Seconds> seconds_;
};

// The kernel named by a --kernel= argument (taken out of the arguments), else the widest one.
std::optional<ApplicationKernel> sideBySideKernel(int& argc, char** argv) {
    ApplicationKernel chosen = fastestApplicationKernel();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--kernel=")) continue;
        const std::string_view name = argument.substr(9);
        bool known = false;
        for (ApplicationKernel k : {ApplicationKernel::sse2, ApplicationKernel::avx2, ApplicationKernel::avx512}) {
            if (tessaly::nameOf(k) == name && canRun(k)) chosen = k, known = true;
        }
        if (!known) {
            std::fprintf(stderr, "--kernel: %s is not one this processor runs\n", std::string(name).c_str());
            return std::nullopt;
        }
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<ApplicationKernel> chosen = sideBySideKernel(argc, argv);
    if (!chosen) return 1;
    const ApplicationKernel fastest = *chosen;
    for (int applications : {0, 1, 8, 32, 128}) {
        for (bool tenBandTones : {false, true}) {
            for (std::size_t frames : {128u, 512u, 2048u}) {
                for (double rate : {44100.0, 48000.0, 96000.0}) {
                    for (bool fullChain : {false, true}) {
                        for (bool planar : {false, true}) {
                            for (ApplicationKernel kernel : {ApplicationKernel::perApplication, fastest}) {
                                const Shape shape{applications, tenBandTones, frames, rate, fullChain, planar, kernel};
                                benchmark::RegisterBenchmark(nameOf(shape).c_str(), renderCycle, shape)->MinTime(0.05);
                            }
                        }
                    }
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison(tessaly::nameOf(fastest));
    benchmark::Shutdown();
    return 0;
}
