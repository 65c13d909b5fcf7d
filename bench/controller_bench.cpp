// The audio controller's main-thread work per poll with 32 playing applications and device memory
// on: one device refresh pass (the gathering of the discovery it asks for runs off the main thread
// and is not timed), and one merge of a discovery result, unchanged or with one application gone or
// back (then published, sorted, catalogued and handed to the engine). Both run about once a second
// (target: each well under 2 ms).
#include "controller/DefaultWorldController.h"

#include "model/devicememory/DeviceAudioProfile.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tessaly;

constexpr int applicationCount = 32;

std::string bundleID(int index) { return "org.example.player" + std::to_string(index); }

WorldDefinition worldWithApplications() {
    std::string text = R"({"defaultOutput": "speakers", "devices": [
        {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
         "volume": {"controls": "main", "value": 0.5}, "mute": {"controls": "main"}},
        {"uid": "usb-dac", "name": "USB DAC", "transport": "usb ", "sampleRate": 48000,
         "volume": {"controls": "main", "value": 0.5}, "mute": {"controls": "main"}}],
      "applications": [)";
    for (int i = 0; i < applicationCount; ++i) {
        if (i > 0) text += ",";
        text += R"({"bundleID": ")" + bundleID(i) + R"(", "name": "Player )" + std::to_string(i) +
                R"(", "pid": )" + std::to_string(7000 + i) +
                R"(, "signal": {"kind": "sine", "frequency": 440, "level": 0.1}})";
    }
    return worldFile::parseText(text + "]}");
}

// A controller whose applications are listed, remembered by name and volume, with a profile per
// output and a few routed to the second output.
struct Fixture {
    Fixture() : engine(worldWithApplications()) {
        SettingsStore& settings = *engine.settings;
        settings.set("deviceMemoryMasterEnabled", SettingsValue(true));
        SettingsValue::Dictionary names;
        SettingsValue::Dictionary routes;
        DeviceAudioProfile speakers;
        DeviceAudioProfile dac;
        for (int i = 0; i < applicationCount; ++i) {
            names.emplace(bundleID(i), SettingsValue("Player " + std::to_string(i)));
            speakers.applicationVolumes[bundleID(i)] = 0.5f;
            dac.applicationVolumes[bundleID(i)] = 0.7f;
            if (i % 8 == 0) routes.emplace(bundleID(i), SettingsValue("usb-dac"));
        }
        settings.set("knownAudioApplicationNames", SettingsValue(names));
        settings.set("applicationOutputDeviceUIDs", SettingsValue(routes));
        DeviceAudioProfileStore::write(settings, keys::deviceAudioProfiles, {{"speakers", speakers}, {"usb-dac", dac}});
        engine.hardware.setCallLogEnabled(false);
        controller = &engine.capturing();
    }
    // Lets a discovery that was asked for gather, without running its merge.
    void gather() { engine.background.runAll(); }

    test::DefaultWorldController engine;
    AudioDeviceController* controller = nullptr;
};

void BM_RefreshPass(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        fixture.controller->refresh(false);
        state.PauseTiming();
        fixture.engine.settle();
        state.ResumeTiming();
    }
    state.counters["applications"] = static_cast<double>(fixture.controller->applications().audioApplications().size());
}
BENCHMARK(BM_RefreshPass)->Unit(benchmark::kMicrosecond);

// `changes`: every other pass one application has gone (its row stays, without processes) or is back.
void BM_DiscoveryMerge(benchmark::State& state, bool changes) {
    Fixture fixture;
    SimulatedAudioHardware& hardware = fixture.engine.hardware;
    bool present = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (changes) {
            if (present) {
                hardware.removeProcess(hardware.processObject(7001));
            } else {
                ProcessDefinition process;
                process.bundleID = bundleID(1);
                process.pid = 7001;
                hardware.addProcess(process, "Player 1");
            }
            present = !present;
        }
        fixture.controller->applications().discover();
        fixture.gather();
        state.ResumeTiming();
        fixture.engine.mainThread.runAll();  // the merge
    }
    state.counters["applications"] = static_cast<double>(fixture.controller->applications().audioApplications().size());
}
BENCHMARK_CAPTURE(BM_DiscoveryMerge, unchanged, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DiscoveryMerge, oneApplicationGoneOrBack, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
