// What the equaliser editors' reads cost: a render thread mixes 512-frame buffers at 48 kHz back
// to back while the main thread makes the reads of four open editors polling at 20 Hz: the
// spectrum snapshot reduced to band levels and the mixing rate, read from what the render thread
// publishes (it takes no lock at all). `reads` counts the editor reads made, `render_cycles` the
// cycles rendered meanwhile.
//
// "Redraw/compact" and "Redraw/full": what one frame of an open editor's spectrum costs the main
// thread, the editor at its real size in the quick panel (compact) and in the settings window
// (full), shown offscreen over a fake controller whose analysis moves all ten levels on every
// frame: one poll of the analysis (the snapshot reduced to band levels, the sliders told) and the
// repaint that follows. `core_%` is the processor time of the two at 20 frames a second as a
// share of one core; `animated_core_%` counts the three repaints a frame takes while the bars
// slide to their new levels (0.05 s at the animation timer's 60 steps a second) instead of one.
// `painted_sliders` is the mean number of band sliders a frame repainted (ten when every bar moved).

#include "EqualizerFakes.h"
#include "engine/bridge/ProcessTapMixer.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/GraphicGainSlider.h"
#include "equalizer/controls/ToneEqualizerView.h"

#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <ctime>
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

void RenderWait(benchmark::State& state) {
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
                if (const auto snapshot = mixer.globalEqualizerAnalysis(true)) {
                    for (double level : snapshot->graphicLevels()) levels += level;
                }
                levels += mixer.sampleRate();
                ++reads;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50) * (poll + 1));
        }
    }
    mixer.globalEqualizerAnalysis(false);
    running = false;
    render.join();
    benchmark::DoNotOptimize(levels);
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["render_cycles"] = static_cast<double>(cycles.load());
}

BENCHMARK(RenderWait)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Redraw

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Analyses whose ten bands all move from one to the next: a sine at each graphic frequency, each
// with its own slowly turning loudness.
std::vector<EqualizerAnalysis> movingAnalyses(int count) {
    std::vector<EqualizerAnalysis> analyses;
    for (int frame = 0; frame < count; ++frame) {
        EqualizerAnalysis analysis;
        analysis.outputLeft.assign(EqualizerAnalysisFrames::capacity, 0.0f);
        for (std::size_t band = 0; band < ToneParameters::graphicBandCount; ++band) {
            const double loudness = 0.02 + 0.08 * (1 + std::sin(0.7 * frame + 1.3 * static_cast<double>(band)));
            const double frequency = ToneParameters::graphicFrequencies[band];
            for (std::size_t i = 0; i < EqualizerAnalysisFrames::capacity; ++i) {
                analysis.outputLeft[i] += static_cast<float>(
                    loudness * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / analysis.sampleRate));
            }
        }
        analysis.outputRight = analysis.outputLeft;
        analysis.inputLeft = analysis.outputLeft;
        analysis.inputRight = analysis.outputLeft;
        analyses.push_back(std::move(analysis));
    }
    return analyses;
}

// Counts the band sliders' paint events.
class PaintCounter final : public QObject {
public:
    std::int64_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void redraw(benchmark::State& state, bool compact) {
    test::FakeEqualizerAudio audio;
    audio.global.setEnabled(true);
    audio.global.editGlobalTone(ToneParameters{}.settingGraphicGain(2, 4.5, 48000, 12).settingGraphicGain(7, -3, 48000, 12));
    ManualScheduler scheduler;
    EqualizerControlParts parts;
    ToneEqualizerViewArguments arguments;
    arguments.compact = compact;
    arguments.isAnalysisActive = true;
    arguments.identity = compact ? "bench-compact" : "bench-full";
    if (compact) {
        arguments.targetApplications = {AudioApplication("org.example.player", "Player", nullptr, {}, {}, 1, false)};
        arguments.onSelectApplication = [](const std::optional<AudioApplication>&) {};
        arguments.onClose = [] {};
    }

    // The hosts' widths: the quick panel's column (380 less 10 either side) and the settings
    // window's content; the height is the editor's own.
    const int width = compact ? 360 : 560;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new ToneEqualizerView(EqualizerEditorSources{audio, audio, audio, audio, scheduler}, parts, arguments, &host);
    column->addWidget(view);
    host.setFixedWidth(width);
    host.resize(width, host.heightForWidth(width) > 0 ? host.heightForWidth(width) : host.sizeHint().height());
    host.show();
    QApplication::processEvents();

    PaintCounter counter;
    const auto sliders = host.findChildren<GraphicGainSlider*>();
    for (auto* slider : sliders) slider->installEventFilter(&counter);


    const auto analyses = movingAnalyses(32);
    std::uint64_t sequence = 0;
    double pollSeconds = 0;
    double repaintSeconds = 0;
    std::int64_t frames = 0;
    scheduler.runDue();  // the first poll registers the editor
    for (auto _ : state) {
        audio.analysis = analyses[static_cast<std::size_t>(frames) % analyses.size()];
        audio.analysis->sequence = ++sequence;
        const double start = processCpuSeconds();
        scheduler.advance(SpectrumObservation::pollInterval);
        // The bars are drawn where they are going: what a repaint costs does not depend on it.
        for (auto* slider : sliders) slider->finishTransitions();
        const double polled = processCpuSeconds();
        QApplication::processEvents();
        const double repainted = processCpuSeconds();
        pollSeconds += polled - start;
        repaintSeconds += repainted - polled;
        ++frames;
    }
    if (frames == 0) return;

    const double framesPerSecond = 20;
    const double poll = pollSeconds / static_cast<double>(frames);
    const double repaint = repaintSeconds / static_cast<double>(frames);
    state.counters["core_%"] = (poll + repaint) * framesPerSecond * 100;
    state.counters["animated_core_%"] = (poll + 3 * repaint) * framesPerSecond * 100;
    state.counters["poll_us"] = poll * 1e6;
    state.counters["repaint_us"] = repaint * 1e6;
    state.counters["painted_sliders"] = static_cast<double>(counter.paints) / static_cast<double>(frames);
    state.counters["width"] = width;
    state.counters["height"] = host.height();
}

void RedrawCompact(benchmark::State& state) { redraw(state, true); }
void RedrawFull(benchmark::State& state) { redraw(state, false); }

BENCHMARK(RedrawCompact)->Name("Redraw/compact")->Unit(benchmark::kMicrosecond);
BENCHMARK(RedrawFull)->Name("Redraw/full")->Unit(benchmark::kMicrosecond);

}  // namespace
