/*
 * Tests the migration that splits old profile records, which mix volumes with audio settings, into
 * a separate state of settings per device. A run copies the profile bytes to a backup, decodes
 * that backup, builds a snapshot for each device with old fields, and then stores the state, two
 * switches and a done flag. The backup and the flag decide what a later run does: the flag ends it
 * at once, and an existing backup replaces the profiles as the source. The tests therefore watch
 * which keys are written as closely as the resulting values.
 */
#include "model/SettingsKeys.h"
#include "model/devicememory/LegacyDeviceMemoryMigration.h"

#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using S = DeviceAudioSetting;
namespace Migration = LegacyDeviceMemoryMigration;
constexpr std::string_view kProfilesKey = "deviceAudioProfiles";

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Two old combined records of one Bluetooth headset under two spellings of its address, and one
// profile of the current form.
constexpr char kLegacyProfiles[] = R"({
  "AA-BB-CC-DD-EE-FF:output": {"volume": 0.5, "applicationVolumes": {}, "maximumVolumeEnabled": false,
                               "maximumVolume": 0.2, "monoOutputEnabled": true},
  "bluetooth:aabbccddeeff": {"volume": 0.6, "applicationVolumes": {"com.a": 0.4}, "maximumVolumeEnabled": true,
                             "maximumVolume": 0.7, "volumeBoostGain": 9, "swapChannelsEnabled": 1,
                             "applicationSortMode": "volume", "nightModeEnabled": "yes", "channelBalance": null},
  "usb-dac": {"volume": 1, "applicationVolumes": {}}
})";

// The observer records every key that is set, including those a test sets itself, so tests clear
// the list just before the run they want to watch.
class LegacyDeviceMemoryMigrationTest : public testing::Test {
protected:
    LegacyDeviceMemoryMigrationTest() {
        store.addObserver([this](const std::string& key) { written.push_back(key); });
    }
    // A fresh cache on each call means the state is decoded from what the store holds now.
    std::optional<DeviceSettingsMemoryState> memory() {
        DeviceSettingsMemoryDecodeCache cache;
        return DeviceSettingsMemoryStore::load(store, cache);
    }
    SettingsStore store;
    std::vector<std::string> written;
};

// Each device starts from the global settings, and the numbers and flags of its old record are
// laid over them. In the winning record 9 is clamped to 4 and the number 1 becomes true, while
// "yes" and null are not usable and leave the global values in place.
TEST_F(LegacyDeviceMemoryMigrationTest, SplitsOldRecordsIntoPerDeviceSettingsOnce) {
    store.set(kProfilesKey, bytesOf(kLegacyProfiles));
    // The value false matters less than the key being there: without it, no device would take over
    // the limit from its record.
    store.set("maximumVolumeEnabled", false);
    store.set("nightModeEnabled", true);
    store.set("applicationSortMode", "custom");
    store.set("channelBalance", 0.25);
    store.set("audioSettingsMemoryEnabled", false);
    // The tone cannot be read, so the system default is used and the migration still succeeds.
    store.set("toneEqualizerConfiguration", "{broken");
    auto before = store.snapshot();
    written.clear();

    EXPECT_TRUE(Migration::run(store));

    auto state = memory();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->baseline, DeviceSettingsSnapshot::systemDefault()) << "not the captured global settings";
    // The "usb-dac" profile has no old fields, so it gets no entry and will follow the baseline.
    ASSERT_EQ(state->devices.size(), 1u) << "both spellings fold to one device";
    const auto& headset = state->devices.at("bluetooth:aabbccddeeff");
    // Capturing after the run is sound because the run writes none of the global settings; what it
    // writes is checked further down.
    auto expected = DeviceSettingsSnapshot::capture(store, ToneEqualizerConfiguration::systemDefault());
    for (auto [setting, value] : {std::pair{S::maximumVolumeEnabled, CodableSetting::ofBool(true)},
                                  {S::maximumVolume, CodableSetting::ofFloat(0.7f)},
                                  {S::volumeBoostGain, CodableSetting::ofFloat(4)},
                                  {S::swapChannelsEnabled, CodableSetting::ofBool(true)}}) {
        // The two records are not merged: maximum volume is 0.7 and not 0.2, and mono output,
        // present only in the losing record, stays global.
        expected.set(setting, value);
    }
    EXPECT_EQ(headset, expected) << "the canonical record wins; texts and lists stay global";
    EXPECT_TRUE(headset.boolValue(S::nightModeEnabled));
    EXPECT_EQ(headset.stringValue(S::applicationSortMode), "custom");
    EXPECT_EQ(headset.floatValue(S::channelBalance), 0.25f);

    EXPECT_EQ(store.object("deviceMemoryMasterEnabled"), SettingsValue(true));
    EXPECT_EQ(store.object("audioSettingsMemoryEnabled"), SettingsValue(false)) << "the user's choice stays";
    EXPECT_EQ(store.object("deviceMemorySplitMigrated"), SettingsValue(true));
    EXPECT_EQ(store.dataValue("deviceMemorySplitBackup"), bytesOf(kLegacyProfiles));
    EXPECT_EQ(store.object(kProfilesKey), before.at(std::string(kProfilesKey))) << "profiles are never changed";
    EXPECT_EQ(written.size(), 4u) << "backup, memory, one switch and the flag";

    auto afterFirstRun = store.snapshot();
    written.clear();
    // The second run finds the flag and must not write anything, not even equal values.
    EXPECT_TRUE(Migration::run(store));
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(store.snapshot(), afterFirstRun);
}

// The canonical headset record and "usb-dac" both ask for the limit, yet both end with it off,
// because the global key is missing.
TEST_F(LegacyDeviceMemoryMigrationTest, WithoutAGlobalLimitSettingNoDeviceGetsTheLimitAndProfileTonesWin) {
    auto ownTone = ToneEqualizerConfiguration::systemDefault();
    ownTone.enabled = true;
    ownTone.selectedPresetID = "00000000-0000-4000-8000-000000000002";
    auto globalTone = ToneEqualizerConfiguration::systemDefault();
    globalTone.extendedRangeEnabled = true;
    auto profiles = Json::parse(kLegacyProfiles);
    profiles["AA-BB-CC-DD-EE-FF:output"].erase("maximumVolumeEnabled");
    // This one old field is enough to make the profile count as an old record, so there are two
    // devices this time.
    profiles["usb-dac"]["maximumVolumeEnabled"] = true;
    profiles["usb-dac"]["tone"] = Json::parse(ownTone.toJsonText());
    store.set(kProfilesKey, bytesOf(profiles.dump()));
    store.set("toneEqualizerConfiguration", globalTone.toJsonText());

    ASSERT_TRUE(Migration::run(store));

    auto state = memory();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->devices.size(), 2u);
    EXPECT_FALSE(state->devices.at("bluetooth:aabbccddeeff").boolValue(S::maximumVolumeEnabled));
    EXPECT_FALSE(state->devices.at("usb-dac").boolValue(S::maximumVolumeEnabled));
    // A tone in the record goes before the global one; the headset has none and takes the global
    // tone.
    EXPECT_EQ(state->devices.at("usb-dac").tone, ownTone.normalized());
    EXPECT_EQ(state->devices.at("bluetooth:aabbccddeeff").tone, globalTone.normalized());
}

// With the canonical record gone, "AA-..." and "aa:..." compete. Upper case sorts first, so the
// lower-case record wins and mono output is false.
TEST_F(LegacyDeviceMemoryMigrationTest, ANonCanonicalRecordAloneIsStoredUnderItsDeviceKey) {
    auto profiles = Json::parse(kLegacyProfiles);
    profiles.erase("bluetooth:aabbccddeeff");
    profiles["aa:bb:cc:dd:ee:ff"] = profiles["AA-BB-CC-DD-EE-FF:output"];
    profiles["aa:bb:cc:dd:ee:ff"]["monoOutputEnabled"] = false;
    store.set(kProfilesKey, bytesOf(profiles.dump()));

    ASSERT_TRUE(Migration::run(store));

    auto state = memory();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->devices.size(), 1u);
    EXPECT_FALSE(state->devices.at("bluetooth:aabbccddeeff").boolValue(S::monoOutputEnabled))
        << "of two non-canonical keys, the one that sorts last wins";
}

// One bad entry fails the whole run. The flag stays unset, the existing state is untouched, and
// the backup is the only new key.
TEST_F(LegacyDeviceMemoryMigrationTest, UnreadableSourcesFailKeepingOnlyTheBackup) {
    const std::pair<const char*, const char*> sources[] = {
        {"not JSON", "{\"usb\": "},
        {"top-level list", "[]"},
        {"entry of numbers", R"({"usb": 1})"},
        {"profile without applicationVolumes", R"({"usb": {"volume": 0.5, "maximumVolumeEnabled": true}})"},
        {"volume above one", R"({"usb": {"volume": 1.2, "applicationVolumes": {}}})"},
        {"negative application volume", R"({"usb": {"volume": 1, "applicationVolumes": {"com.a": -0.1}}})"},
    };
    for (const auto& [name, source] : sources) {
        // Hides the fixture's store on purpose of the loop: a backup left by one row would
        // otherwise be the source for the next.
        SettingsStore store;
        store.set(kProfilesKey, bytesOf(source));
        store.set("audioSettingsMemoryState", bytesOf("existing"));
        auto expected = store.snapshot();
        expected.emplace("deviceMemorySplitBackup", bytesOf(source));

        EXPECT_FALSE(Migration::run(store)) << name;
        // This time the source is the backup taken by the first run, and the outcome must be the
        // same.
        EXPECT_FALSE(Migration::run(store)) << name << ", again";
        EXPECT_EQ(store.snapshot(), expected) << name;
    }
}

// Having nothing to do counts as success, but the flag is reserved for a split that took place.
TEST_F(LegacyDeviceMemoryMigrationTest, NothingToSplitLeavesTheFlagUnset) {
    EXPECT_TRUE(Migration::run(store));
    EXPECT_TRUE(written.empty()) << "neither backup nor profiles";

    constexpr char kCurrentProfiles[] = R"({"usb": {"volume": 0.5, "applicationVolumes": {}}})";
    store.set(kProfilesKey, bytesOf(kCurrentProfiles));
    // Drops the record of the test's own write, so the single entry expected below covers both
    // runs: the first takes the backup and the second writes nothing.
    written.clear();
    EXPECT_TRUE(Migration::run(store));
    EXPECT_TRUE(Migration::run(store));
    EXPECT_EQ(written, std::vector<std::string>{"deviceMemorySplitBackup"});
    EXPECT_FALSE(store.contains("deviceMemorySplitMigrated"));
}

// The profiles would fail to decode, so success and the one device can only come from the backup,
// which itself must not be overwritten.
TEST_F(LegacyDeviceMemoryMigrationTest, TheBackupIsTheOnlySourceOnceTaken) {
    store.set("deviceMemorySplitBackup", bytesOf(kLegacyProfiles));
    store.set(kProfilesKey, bytesOf("not even JSON"));
    EXPECT_TRUE(Migration::run(store));
    EXPECT_EQ(memory()->devices.size(), 1u);
    EXPECT_EQ(store.dataValue("deviceMemorySplitBackup"), bytesOf(kLegacyProfiles));
}

// Only the presence of the key counts, not whether it can be decoded. The rest of the migration
// still completes, so later runs stop at the flag.
TEST_F(LegacyDeviceMemoryMigrationTest, ExistingMemoryIsKeptWhileTheSwitchesAndFlagAreSet) {
    store.set(kProfilesKey, bytesOf(kLegacyProfiles));
    store.set("audioSettingsMemoryState", "a value of the wrong type is still the user's");

    EXPECT_TRUE(Migration::run(store));

    EXPECT_EQ(store.object("audioSettingsMemoryState"), SettingsValue("a value of the wrong type is still the user's"));
    EXPECT_EQ(store.object("deviceMemoryMasterEnabled"), SettingsValue(true));
    // Was not set before, so it is turned on; a stored false would have been kept.
    EXPECT_EQ(store.object("audioSettingsMemoryEnabled"), SettingsValue(true));
    EXPECT_EQ(store.object("deviceMemorySplitMigrated"), SettingsValue(true));
}

// Old records are present, but with the flag set not even a backup is taken.
TEST_F(LegacyDeviceMemoryMigrationTest, ADoneMigrationReadsNothingElse) {
    store.set("deviceMemorySplitMigrated", true);
    store.set(kProfilesKey, bytesOf(kLegacyProfiles));
    auto before = store.snapshot();
    EXPECT_TRUE(Migration::run(store));
    EXPECT_EQ(store.snapshot(), before);
}

}  // namespace
}  // namespace tessaly
