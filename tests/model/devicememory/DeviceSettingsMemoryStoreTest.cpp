/*
 * Tests how the per-device settings state is stored as one JSON document, and how a snapshot of
 * settings moves between that form and the separate global keys. Loading goes through a decode
 * cache that compares the stored bytes, and its decode counter shows whether a load did real work.
 * Saving either replaces the document or leaves the stored bytes alone. The last two tests leave
 * the document aside: capture reads the global keys into a snapshot, and writeValues puts a
 * snapshot back into them.
 */
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

namespace tessaly {
namespace {

using S = DeviceAudioSetting;
constexpr std::string_view kStateKey = "audioSettingsMemoryState";

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The baseline and the single device hold the same defaults, so two states made here differ only
// in the device key.
DeviceSettingsMemoryState stateWithDevice(const std::string& key) {
    DeviceSettingsMemoryState state{DeviceSettingsSnapshot::systemDefault(), {}};
    state.devices[key] = DeviceSettingsSnapshot::systemDefault();
    return state;
}

// The store and the cache live as long as the test, so the decode counter adds up over all loads
// made through load().
class DeviceSettingsMemoryStoreTest : public testing::Test {
protected:
    SettingsStore store;
    DeviceSettingsMemoryDecodeCache cache;
    std::optional<DeviceSettingsMemoryState> load() { return DeviceSettingsMemoryStore::load(store, cache); }
};

// The counter is checked after each change of the stored bytes: 0 while there is no data, 1 after
// the save, 2 after the bad document, 3 after the other store's bytes.
TEST_F(DeviceSettingsMemoryStoreTest, DecodesEachStoredDocumentOnce) {
    EXPECT_FALSE(load());
    // A string is not data, so it counts as nothing stored and never reaches the decoder.
    store.set(kStateKey, "not data");
    EXPECT_FALSE(load());
    EXPECT_EQ(cache.decodeCount(), 0u) << "nothing stored leaves the cache alone";

    ASSERT_TRUE(DeviceSettingsMemoryStore::save(store, stateWithDevice("usb-dac")));
    auto first = load();
    auto second = load();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, stateWithDevice("usb-dac"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(cache.decodeCount(), 1u);

    // Proper JSON, but the baseline is empty and there are no devices, so decoding fails. That
    // failure is remembered like a result.
    store.set(kStateKey, bytesOf(R"({"baseline": {}})"));
    EXPECT_FALSE(load());
    EXPECT_FALSE(load());
    EXPECT_EQ(cache.decodeCount(), 2u) << "a document that does not decode is not decoded again";
    EXPECT_EQ(store.dataValue(kStateKey), bytesOf(R"({"baseline": {}})")) << "and stays as it was";

    SettingsStore otherStore;
    ASSERT_TRUE(DeviceSettingsMemoryStore::save(otherStore, stateWithDevice("speakers")));
    EXPECT_EQ(DeviceSettingsMemoryStore::load(otherStore, cache), stateWithDevice("speakers"))
        << "the cache compares bytes, whichever store they come from";
    EXPECT_EQ(cache.decodeCount(), 3u);
}

// Four threads may all find the cache without these bytes. A count of exactly 1 requires that one
// of them decodes while the others get its result.
TEST_F(DeviceSettingsMemoryStoreTest, ReadersMeetingNewBytesTogetherDecodeThemOnce) {
    ASSERT_TRUE(DeviceSettingsMemoryStore::save(store, stateWithDevice("usb-dac")));
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] { EXPECT_EQ(load(), stateWithDevice("usb-dac")); });
    }
    // The threads use the fixture by reference, and the count is final only once all have ended,
    // so the joins come first.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(cache.decodeCount(), 1u);
}

// The stored bytes are compared before and after, since a refused save must not leave a partial or
// empty document behind.
TEST_F(DeviceSettingsMemoryStoreTest, SaveRefusesAStateItCannotEncodeAndKeepsTheStoredOne) {
    ASSERT_TRUE(DeviceSettingsMemoryStore::save(store, stateWithDevice("usb-dac")));
    auto stored = store.dataValue(kStateKey);

    auto broken = stateWithDevice("usb-dac");
    // JSON has no way to write NaN. The setter takes the value as it is, so the refusal comes from
    // the save.
    broken.devices["usb-dac"].set(S::channelBalance, CodableSetting::ofFloat(NAN));
    EXPECT_FALSE(DeviceSettingsMemoryStore::save(store, broken));
    // Starts from a fresh state so that the key, which is not valid UTF-8, is the only defect.
    broken = stateWithDevice("\xff\xfe");
    EXPECT_FALSE(DeviceSettingsMemoryStore::save(store, broken));

    EXPECT_EQ(store.dataValue(kStateKey), stored);
}

// The tone is handed in and comes back normalized; the other values are read from the store, with
// defaults for missing keys.
TEST(DeviceSettingsSnapshotCapture, ReadsTheGlobalKeysThroughTheStoresCoercions) {
    auto tone = ToneEqualizerConfiguration::systemDefault();
    tone.enabled = true;
    SettingsStore empty;
    auto expectedDefaults = DeviceSettingsSnapshot::systemDefault();
    expectedDefaults.tone = tone.normalized();
    EXPECT_EQ(DeviceSettingsSnapshot::capture(empty, tone), expectedDefaults);

    struct Row {
        const char* name;
        S setting;
        SettingsValue stored;
        CodableSetting expected;
    };
    // Numbers and text convert where they can: 3 is clamped to 1.5 and the text "0.5" becomes 0.5.
    // A value of the wrong type does not always give the default: a list stored for sudden change
    // protection reads as false, although the default is true.
    const Row rows[] = {
        {"sort mode", S::applicationSortMode, "volume", CodableSetting::ofString("volume")},
        {"sort mode in other case", S::applicationSortMode, "Volume", CodableSetting::ofString("name")},
        {"sort mode as number", S::applicationSortMode, std::int64_t{2}, CodableSetting::ofString("name")},
        {"volume above range", S::maximumVolume, std::int64_t{3}, CodableSetting::ofFloat(1.5f)},
        {"volume as text", S::maximumVolume, "0.5", CodableSetting::ofFloat(0.5f)},
        {"timeout", S::inactiveApplicationTimeout, std::int64_t{1800}, CodableSetting::ofFloat(1800)},
        {"flag as number", S::nightModeEnabled, std::int64_t{1}, CodableSetting::ofBool(true)},
        {"flag as list", S::suddenChangeProtectionEnabled, SettingsValue::Array{}, CodableSetting::ofBool(false)},
        {"list as text", S::pinnedApplications, "com.a", CodableSetting::ofStrings({})},
        {"list", S::hiddenApplications, SettingsValue::stringArray({"b", "a"}), CodableSetting::ofStrings({"a", "b"})},
    };
    for (const auto& row : rows) {
        // A new store for each row keeps an earlier row's key from affecting the result.
        SettingsStore store;
        store.set(DeviceAudioSettings::rawValue(row.setting), row.stored);
        EXPECT_EQ(DeviceSettingsSnapshot::capture(store, tone).value(row.setting), row.expected) << row.name;
    }
}

// Writing a snapshot without any values still writes all nineteen keys, filled with defaults, so
// no older global value can show through.
TEST(DeviceSettingsSnapshotWriteValues, WritesAllNineteenValuesAndCapturesBackUnchanged) {
    SettingsStore store;
    store.set(kStateKey, bytesOf("kept"));
    DeviceSettingsSnapshot{}.writeValues(store);

    // Nineteen settings plus the state document stored above. The tone has no key among them,
    // which is why capture needs it as an argument.
    EXPECT_EQ(store.keys().size(), 20u);
    EXPECT_EQ(store.object("suddenChangeProtectionEnabled"), SettingsValue(true));
    EXPECT_EQ(store.object("volumeBoostGain"), SettingsValue(std::bit_cast<float>(std::uint32_t{0x400CCCCE})));
    EXPECT_EQ(store.object("applicationSortMode"), SettingsValue("name"));
    // An empty list is stored as an empty array and is not left out.
    EXPECT_EQ(store.object("hiddenApplications"), SettingsValue(SettingsValue::Array{}));
    EXPECT_EQ(store.dataValue(kStateKey), bytesOf("kept"));

    auto tone = ToneEqualizerConfiguration::systemDefault();
    // Sets only four values, one of them with a repeat. The captured snapshot equals the
    // normalized one, so the order comes back as "z", "a" and the unset keys hold defaults.
    DeviceSettingsSnapshot edited{{{"maximumVolume", CodableSetting::ofFloat(0.3f)},
                                   {"applicationCustomOrder", CodableSetting::ofStrings({"z", "a", "z"})},
                                   {"inactiveApplicationTimeout", CodableSetting::ofFloat(-1)},
                                   {"nightModeEnabled", CodableSetting::ofBool(true)}},
                                  tone};
    edited.writeValues(store);
    EXPECT_EQ(DeviceSettingsSnapshot::capture(store, tone), edited.normalized());
}

}  // namespace
}  // namespace tessaly
