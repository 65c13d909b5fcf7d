// The remembered per-device settings ("audioSettingsMemoryState"), read through the decode cache
// as the controller reads them, then every device's snapshot applied and captured back, a new
// default taken, and the state saved and read back unchanged.

#include "FuzzSupport.h"

#include "foundation/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include <string>
#include <vector>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    InMemorySettingsStore defaults;
    write(defaults, keys::audioSettingsMemoryState, fuzz::bytes(data, size));
    DeviceSettingsMemoryDecodeCache cache;
    auto state = DeviceSettingsMemoryStore::load(defaults, cache);
    fuzz::expect(DeviceSettingsMemoryStore::load(defaults, cache) == state, "the cache answers what it decoded");
    if (!state) return 0;

    std::vector<std::string> keys;
    for (const auto& [key, snapshot] : state->devices) keys.push_back(key);
    keys.push_back("unknown-output");
    for (const std::string& key : keys) {
        const DeviceSettingsSnapshot applied = state->snapshot(key);
        fuzz::expect(applied.normalized() == applied, "an applied snapshot is normal", key);
        InMemorySettingsStore globals;
        applied.writeValues(globals);
        fuzz::expect(DeviceSettingsSnapshot::capture(globals, applied.tone) == applied,
                     "written settings capture back the same", key);
    }
    DeviceSettingsMemoryState changed = *state;
    changed.setDefault(state->snapshot(keys.front()), keys);

    if (!DeviceSettingsMemoryStore::save(defaults, *state)) return 0;
    DeviceSettingsMemoryDecodeCache fresh;
    fuzz::expect(DeviceSettingsMemoryStore::load(defaults, fresh) == state, "a saved state reads back the same");
    return 0;
}
