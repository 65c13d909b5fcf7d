// The PipeWire audio layer over a private, headless PipeWire: a property read, a property write
// with its round trip through the server, and the layer's start-up to a complete picture.

#include "PrivatePipeWire.h"

#include "foundation/concurrency/Executor.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;

test::PrivatePipeWire* server() { return test::PrivatePipeWire::shared(); }

struct Layer {
    SystemClock clock;
    SerialExecutor notifications{"local.tessaly.bench.pipewire"};
    std::unique_ptr<PipeWireAudioHardware> hardware =
        std::make_unique<PipeWireAudioHardware>(clock, &notifications, PipeWireAudioHardware::Options{});
    AudioObjectID speakers() {
        return hardware->property<std::uint32_t>(systemObject, {selector::translateUIDToDevice},
                                                 std::string(test::PrivatePipeWire::speakers))
            .value;
    }
};

void BM_PipeWirePropertyRead(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    Layer layer;
    const AudioObjectID speakers = layer.speakers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer.hardware->propertyData(speakers, {selector::volumeScalar, scope::output}));
    }
}
BENCHMARK(BM_PipeWirePropertyRead);

// Returns once the server's own answer shows the new volume.
void BM_PipeWireVolumeWriteRoundTrip(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    Layer layer;
    const AudioObjectID speakers = layer.speakers();
    float volume = 0.5f;
    for (auto _ : state) {
        volume = volume == 0.5f ? 0.6f : 0.5f;
        if (layer.hardware->setPropertyData(speakers, {selector::volumeScalar, scope::output}, volume) != status::ok) {
            return state.SkipWithError("a write did not take effect");
        }
    }
}
BENCHMARK(BM_PipeWireVolumeWriteRoundTrip)->Unit(benchmark::kMillisecond);

// Connection, registry, every bound object's answer, and the first snapshot.
void BM_PipeWireStartUp(benchmark::State& state) {
    if (server() == nullptr) return state.SkipWithError("no private PipeWire (install-deps.sh)");
    for (auto _ : state) {
        Layer layer;
        if (!layer.hardware->waitUntilReady(10s)) return state.SkipWithError("the layer did not become ready");
        state.PauseTiming();
        layer.hardware.reset();
        state.ResumeTiming();
    }
    state.counters["server_start_ms"] = static_cast<double>(server()->startTime().count());
}
BENCHMARK(BM_PipeWireStartUp)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
