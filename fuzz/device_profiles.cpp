// The device audio profiles ("deviceAudioProfiles", and the reset baselines of the same shape),
// read by the readers that use them, written and read back unchanged; then the one-time split of
// legacy profiles into the per-device settings memory, whose result must read back.

#include "FuzzSupport.h"

#include "foundation/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/devicememory/LegacyDeviceMemoryMigration.h"

#include <string>

using namespace tessaly;

namespace {

void readAndWriteBack(const SettingsKey<Bytes>& key, const Bytes& stored) {
    InMemorySettingsStore defaults;
    write(defaults, key, stored);
    const auto profiles = DeviceAudioProfileStore::read(defaults, key);
    const DeviceAudioProfiles forUpdate = DeviceAudioProfileStore::readForUpdate(defaults, key);
    fuzz::expect(forUpdate == profiles.value_or(DeviceAudioProfiles{}), "reading for an update reads the same");
    fuzz::expect(profiles.has_value() != defaults.contains(std::string(key.name) + ".unreadable"),
                 "exactly an unreadable value is kept aside");
    if (!DeviceAudioProfileStore::write(defaults, key, forUpdate)) return;
    fuzz::expect(DeviceAudioProfileStore::read(defaults, key) == forUpdate, "written profiles read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const Bytes stored = fuzz::bytes(data, size);
    readAndWriteBack(keys::deviceAudioProfiles, stored);
    readAndWriteBack(keys::deviceMemoryResetBaselines, stored);

    InMemorySettingsStore defaults;
    write(defaults, keys::deviceAudioProfiles, stored);
    if (LegacyDeviceMemoryMigration::run(defaults) && contains(defaults, keys::audioSettingsMemoryState)) {
        DeviceSettingsMemoryDecodeCache cache;
        fuzz::expect(DeviceSettingsMemoryStore::load(defaults, cache).has_value(), "the split memory reads back");
    }
    return 0;
}
