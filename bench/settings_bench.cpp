#include "foundation/settings/SettingsCoding.h"
#include "foundation/settings/SettingsStore.h"

#include <benchmark/benchmark.h>

// Cost of encoding a settings domain of typical size (about a hundred keys) for one save.
static void BM_EncodeSettingsDomain(benchmark::State& state) {
    tessaly::SettingsStore store;
    for (int i = 0; i < 100; ++i) {
        store.set("key." + std::to_string(i), tessaly::SettingsValue(i * 0.5));
    }
    for (auto _ : state) {
        auto text = tessaly::SettingsCoding::encode(store.snapshot()).dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeSettingsDomain);

BENCHMARK_MAIN();
