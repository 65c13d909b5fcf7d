// The device audio profiles ("deviceAudioProfiles", and the reset baselines of the same shape),
// read by the readers that use them, written and read back unchanged; then the one-time split of
// legacy profiles into the per-device settings memory, whose result must read back.

#include "FuzzSupport.h"

#include "foundation/SettingsStore.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/devicememory/LegacyDeviceMemoryMigration.h"

#include <string_view>

using namespace tessaly;

namespace {

void readAndWriteBack(std::string_view key, const Bytes& stored) {
    InMemorySettingsStore defaults;
    defaults.set(key, stored);
    const auto profiles = DeviceAudioProfileStore::read(defaults, key);
    const DeviceAudioProfiles forUpdate = DeviceAudioProfileStore::readForUpdate(defaults, key);
    fuzz::expect(forUpdate == profiles.value_or(DeviceAudioProfiles{}), "reading for an update reads the same");
    fuzz::expect(profiles.has_value() != defaults.contains(std::string(key) + ".unreadable"),
                 "exactly an unreadable value is kept aside");
    if (!DeviceAudioProfileStore::write(defaults, key, forUpdate)) return;
    fuzz::expect(DeviceAudioProfileStore::read(defaults, key) == forUpdate, "written profiles read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const Bytes stored = fuzz::bytes(data, size);
    readAndWriteBack(DeviceAudioProfileStore::profilesKey, stored);
    readAndWriteBack(DeviceAudioProfileStore::resetBaselinesKey, stored);

    InMemorySettingsStore defaults;
    defaults.set(DeviceAudioProfileStore::profilesKey, stored);
    if (LegacyDeviceMemoryMigration::run(defaults) && defaults.contains(DeviceSettingsMemoryStore::kStateKey)) {
        DeviceSettingsMemoryDecodeCache cache;
        fuzz::expect(DeviceSettingsMemoryStore::load(defaults, cache).has_value(), "the split memory reads back");
    }
    return 0;
}
