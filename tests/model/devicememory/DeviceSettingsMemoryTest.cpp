/*
 * Tests the in-memory rules for settings snapshots and for the state that maps devices to them.
 * Normalization turns whatever is stored for a setting into a valid value of its kind, and
 * snapshots apply it when they are read. The state looks a device up by a key that unites the
 * spellings of a Bluetooth address and falls back to a baseline shared by all devices without an
 * entry. JSON works on raw values and does not normalize, so both valid and odd contents must
 * survive the round trip.
 */
#include "model/devicememory/DeviceSettingsMemoryState.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessaly {

// GoogleTest finds this by argument-dependent lookup in the namespace of the type, so it must stay
// outside the unnamed namespace. Failed comparisons then show the snapshot as JSON.
void PrintTo(const DeviceSettingsSnapshot& snapshot, std::ostream* out) { *out << snapshot.toJson().dump(); }

namespace {

using S = DeviceAudioSetting;
using Strings = std::vector<std::string>;

// One-letter makers for the four kinds of value keep each row of the table below on one line.
CodableSetting f(float value) { return CodableSetting::ofFloat(value); }
CodableSetting b(bool value) { return CodableSetting::ofBool(value); }
CodableSetting s(std::string value) { return CodableSetting::ofString(std::move(value)); }
CodableSetting l(Strings value) { return CodableSetting::ofStrings(std::move(value)); }

struct NormalizeCase {
    const char* name;
    DeviceAudioSetting setting;
    // Empty means the setting is not stored, which the test passes on as a null pointer.
    std::optional<CodableSetting> stored;
    CodableSetting expected;
};

class DeviceAudioSettingNormalize : public testing::TestWithParam<NormalizeCase> {};

// Compares the kind along with the value, so a value of the wrong kind must be replaced and not
// merely passed through.
TEST_P(DeviceAudioSettingNormalize, GivesAValidValueOfTheSettingsKind) {
    const auto& row = GetParam();
    EXPECT_EQ(DeviceAudioSettings::normalized(row.setting, row.stored ? &*row.stored : nullptr), row.expected);
}

// Given as bits because the literal 2.2f is 0x400CCCCD, one step lower, and so a different float.
const float kBoostDefault = std::bit_cast<float>(std::uint32_t{0x400CCCCE});

// Finite numbers outside a range move to its nearer end, so a maximum volume of 2 gives 1.5 and
// 0.05 gives 0.1, while NaN, a wrong kind or no value gives the default 0.85. The timeout is a
// choice and not a range: 600 and -1 are kept, but 601 becomes 0. Custom order keeps the first of
// each repeated name in place, whereas pinned and hidden applications are sorted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceAudioSettingNormalize,
    testing::Values(
        NormalizeCase{"MaximumVolumeAboveRange", S::maximumVolume, f(2), f(1.5f)},
        NormalizeCase{"MaximumVolumeBelowRange", S::maximumVolume, f(0.05f), f(0.1f)},
        NormalizeCase{"MaximumVolumeNaN", S::maximumVolume, f(NAN), f(0.85f)},
        NormalizeCase{"MaximumVolumeOfWrongKind", S::maximumVolume, b(true), f(0.85f)},
        NormalizeCase{"MaximumVolumeAbsent", S::maximumVolume, std::nullopt, f(0.85f)},
        NormalizeCase{"BoostGainAbsent", S::volumeBoostGain, std::nullopt, f(kBoostDefault)},
        NormalizeCase{"BoostGainAboveRange", S::volumeBoostGain, f(9), f(4)},
        NormalizeCase{"BoostGainBelowRange", S::volumeBoostGain, f(0.5f), f(1)},
        NormalizeCase{"BalanceBelowRange", S::channelBalance, f(-3), f(-1)},
        NormalizeCase{"ApplicationVolumeInfinite", S::defaultApplicationVolume, f(INFINITY), f(1)},
        NormalizeCase{"TimeoutTenMinutes", S::inactiveApplicationTimeout, f(600), f(600)},
        NormalizeCase{"TimeoutNever", S::inactiveApplicationTimeout, f(-1), f(-1)},
        NormalizeCase{"TimeoutNotAChoice", S::inactiveApplicationTimeout, f(601), f(0)},
        NormalizeCase{"TimeoutThirtySeconds", S::inactiveApplicationTimeout, f(30), f(0)},
        NormalizeCase{"SortModeKept", S::applicationSortMode, s("custom"), s("custom")},
        NormalizeCase{"SortModeIsCaseSensitive", S::applicationSortMode, s("Volume"), s("name")},
        NormalizeCase{"SortModeAsList", S::applicationSortMode, l({"volume"}), s("name")},
        NormalizeCase{"CustomOrderKeepsFirstOccurrence", S::applicationCustomOrder, l({"b", "a", "b"}), l({"b", "a"})},
        NormalizeCase{"PinnedSortedWithoutRepeats", S::pinnedApplications, l({"b", "a", "b"}), l({"a", "b"})},
        NormalizeCase{"HiddenSortedWithoutRepeats", S::hiddenApplications, l({"c", "a", "c", "b"}),
                      l({"a", "b", "c"})},
        NormalizeCase{"ListAsText", S::pinnedApplications, s("a"), l({})},
        NormalizeCase{"BoolHoldingFloat", S::nightModeEnabled, f(1), b(false)},
        NormalizeCase{"BoolAbsentDefaultsOn", S::suddenChangeProtectionEnabled, std::nullopt, b(true)},
        NormalizeCase{"BoolKept", S::suddenChangeProtectionEnabled, b(false), b(false)}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the three stored values one is no known setting and is dropped, 7 is clamped to 1.5, and the
// seventeen settings not stored are filled with defaults.
TEST(DeviceSettingsSnapshot, NormalizedHoldsExactlyTheNineteenSettings) {
    DeviceSettingsSnapshot stored{{{"nightModeEnabled", b(true)}, {"retiredSetting", f(3)}, {"maximumVolume", f(7)}},
                                  ToneEqualizerConfiguration::systemDefault()};

    auto result = stored.normalized();

    auto expected = DeviceSettingsSnapshot::systemDefault();
    expected.set(S::nightModeEnabled, b(true));
    expected.set(S::maximumVolume, f(1.5f));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(result.values.size(), 19u);
    // Normalizing returns a new snapshot; the source keeps its three raw values, the unknown one
    // included.
    EXPECT_EQ(stored.values.size(), 3u);
    EXPECT_TRUE(stored.boolValue(S::nightModeEnabled));
    // The accessors normalize on reading, so the raw 7 is seen as 1.5 and a setting that was never
    // stored gives its default.
    EXPECT_EQ(stored.floatValue(S::maximumVolume), 1.5f);
    EXPECT_EQ(stored.stringValue(S::applicationSortMode), "name");
}

// The value is set as given, even when out of range, which lets the tests below see where
// normalization takes place.
DeviceSettingsSnapshot snapshotWith(S setting, CodableSetting value) {
    auto snapshot = DeviceSettingsSnapshot::systemDefault();
    snapshot.set(setting, std::move(value));
    return snapshot;
}

TEST(DeviceSettingsMemoryState, FindsABluetoothDeviceUnderEverySpellingOfItsAddress) {
    DeviceSettingsMemoryState state;
    // Differs from the system default, so a fallback to the baseline cannot be mistaken for a
    // fallback to the defaults.
    state.baseline = snapshotWith(S::channelBalance, f(0.5f));
    state.devices["bluetooth:aabbccddeeff"] = snapshotWith(S::nightModeEnabled, b(true));
    state.devices["usb-dac"] = snapshotWith(S::maximumVolume, f(9));

    // None of the three is the stored key, so each has to be reduced to the device key before the
    // lookup.
    for (const char* uid : {"AA-BB-CC-DD-EE-FF:output", "aa:bb:cc:dd:ee:ff", "bluetooth:AABBCCDDEEFF"}) {
        EXPECT_TRUE(state.snapshot(uid).boolValue(S::nightModeEnabled)) << uid;
    }
    EXPECT_EQ(state.snapshot("BLUETOOTH:AABBCCDDEEFF"), state.baseline.normalized())
        << "the prefix test is case-sensitive and the address test sees only the first 17 characters";
    // Even a state with nothing in it gives a complete snapshot.
    EXPECT_EQ(DeviceSettingsMemoryState{}.snapshot("speakers"), DeviceSettingsSnapshot::systemDefault());
    EXPECT_EQ(state.snapshot("usb-dac").floatValue(S::maximumVolume), 1.5f) << "entries come back normalized";
}

// A new default must not change how the listed devices sound. Those without an entry get the old
// baseline written as their own, and those with one keep it.
TEST(DeviceSettingsMemoryState, SetDefaultKeepsTheListedDevicesAsTheyWere) {
    DeviceSettingsMemoryState state;
    state.baseline = snapshotWith(S::channelBalance, f(-0.25f));
    state.devices["usb-dac"] = snapshotWith(S::monoOutputEnabled, b(true));
    // Below the minimum of 0.1, so the comparison with the normalized snapshot shows that the
    // baseline is normalized when it is set.
    auto newDefault = snapshotWith(S::maximumVolume, f(0.01f));
    // Taken before the call, because setDefault replaces the baseline.
    auto oldBaseline = state.baseline.normalized();

    state.setDefault(newDefault, {"speakers", "usb-dac", "AA-BB-CC-DD-EE-FF:output", "aa:bb:cc:dd:ee:ff"});

    EXPECT_EQ(state.baseline, newDefault.normalized());
    EXPECT_EQ(state.devices.at("speakers"), oldBaseline);
    EXPECT_TRUE(state.devices.at("usb-dac").boolValue(S::monoOutputEnabled));
    EXPECT_EQ(state.devices.at("bluetooth:aabbccddeeff"), oldBaseline) << "two spellings store one entry";
    EXPECT_EQ(state.devices.size(), 3u);
    EXPECT_EQ(state.snapshot("headphones"), newDefault.normalized()) << "unlisted devices follow the new default";

    // With no devices listed only the baseline changes. The entries written by the first call
    // stay, even though they now equal the baseline again.
    state.setDefault(oldBaseline, {});
    EXPECT_EQ(state.baseline, oldBaseline);
    EXPECT_EQ(state.devices.size(), 3u);
}

// An out-of-range 3 and an unknown setting are written and read back unchanged. Clamping or
// dropping them here would lose stored data on the next save.
TEST(DeviceSettingsMemoryState, JsonKeepsStoredValuesAsTheyAre) {
    DeviceSettingsMemoryState state;
    state.baseline = DeviceSettingsSnapshot{{{"maximumVolume", f(3)}, {"retiredSetting", s("x")}},
                                            ToneEqualizerConfiguration::systemDefault()};
    state.devices["usb-dac"] = DeviceSettingsSnapshot::systemDefault();

    auto json = state.toJson();
    EXPECT_EQ(json["baseline"]["values"]["maximumVolume"].dump(), R"({"type":"float","float":3.0})");
    // Goes through text and not just the JSON object, so number formatting and parsing are part of
    // the check.
    EXPECT_EQ(DeviceSettingsMemoryState::fromJson(Json::parse(json.dump())), state);
}

// Decoding is all or nothing: one bad entry is not skipped, since a state without it would look
// complete and could be saved over the original.
TEST(DeviceSettingsMemoryState, ADefectAnywhereMakesTheWholeDocumentUndecodable) {
    auto valid = Json::parse(DeviceSettingsMemoryState{DeviceSettingsSnapshot::systemDefault(),
                                                       {{"usb-dac", DeviceSettingsSnapshot::systemDefault()}}}
                                 .toJson()
                                 .dump());
    // Without this, the rows below could pass merely because the undamaged document was rejected
    // too.
    ASSERT_NO_THROW(DeviceSettingsMemoryState::fromJson(valid));

    struct Row {
        const char* name;
        std::function<void(Json&)> damage;
    };
    const Row rows[] = {
        {"no devices", [](Json& j) { j.erase("devices"); }},
        {"devices as list", [](Json& j) { j["devices"] = Json::array(); }},
        {"snapshot without tone", [](Json& j) { j["devices"]["usb-dac"].erase("tone"); }},
        {"snapshot without values", [](Json& j) { j["baseline"].erase("values"); }},
        {"unknown setting type", [](Json& j) { j["baseline"]["values"]["maximumVolume"]["type"] = "double"; }},
        {"tone missing presets", [](Json& j) { j["baseline"]["tone"].erase("presets"); }},
    };
    for (const auto& row : rows) {
        // Each row damages its own copy, so exactly one defect is present at a time.
        auto damaged = valid;
        row.damage(damaged);
        EXPECT_THROW(DeviceSettingsMemoryState::fromJson(damaged), JsonReadError) << row.name;
    }
}

}  // namespace
}  // namespace tessaly
