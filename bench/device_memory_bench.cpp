#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include "foundation/SettingsStore.h"

#include <benchmark/benchmark.h>

namespace {

// A memory of `devices` outputs, stored as the controller stores it.
void storeMemory(tessaly::SettingsStore& store, int devices) {
    tessaly::DeviceSettingsMemoryState state;
    for (int i = 0; i < devices; ++i) state.devices["output-" + std::to_string(i)] = state.baseline.normalized();
    tessaly::DeviceSettingsMemoryStore::save(store, state);
}

// The controller loads the memory for every output row it draws: unchanged bytes must stay cheap.
void BM_LoadUnchangedMemory(benchmark::State& state) {
    tessaly::SettingsStore store;
    storeMemory(store, static_cast<int>(state.range(0)));
    tessaly::DeviceSettingsMemoryDecodeCache cache;
    for (auto _ : state) {
        auto memory = tessaly::DeviceSettingsMemoryStore::load(store, cache);
        benchmark::DoNotOptimize(memory);
    }
}
BENCHMARK(BM_LoadUnchangedMemory)->Arg(1)->Arg(8);

// What every load would cost without the cache.
void BM_DecodeMemory(benchmark::State& state) {
    tessaly::SettingsStore store;
    storeMemory(store, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tessaly::DeviceSettingsMemoryDecodeCache cache;
        auto memory = tessaly::DeviceSettingsMemoryStore::load(store, cache);
        benchmark::DoNotOptimize(memory);
    }
}
BENCHMARK(BM_DecodeMemory)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
