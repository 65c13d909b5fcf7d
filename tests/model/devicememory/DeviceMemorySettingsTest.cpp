/*
 * Checks the lookup, rewriting and listing of remembered per-device volumes against a
 * SettingsStore that each test fills itself. The lookup tests read volumes and UIDs back from
 * several keys that may name one Bluetooth device under different spellings. The rewrite tests
 * call a reset and then compare the profiles, the reset baselines and the plain volume dictionary,
 * because a reset has to keep all three in step. The list tests first drive the merge step on
 * hand-made rows, then build whole lists from stored settings, connected outputs, hidden devices
 * and paired devices.
 */
#include "model/devicememory/DeviceMemorySettings.h"

#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

using Volumes = std::map<std::string, float>;

// Leaves every field but the two volumes as default-constructed, so comparing a stored profile
// with one built here also checks that nothing else, such as a tone, was kept.
DeviceAudioProfile profile(float volume, std::map<std::string, float> applications = {}) {
    DeviceAudioProfile result;
    result.volume = volume;
    result.applicationVolumes = std::move(applications);
    return result;
}

// Gives an empty map when nothing readable is stored, so a test that must tell a missing key from
// an empty one has to ask the store itself.
DeviceAudioProfiles profiles(const SettingsStore& store, const SettingsKey<Bytes>& key = keys::deviceAudioProfiles) {
    return DeviceAudioProfileStore::read(store, key).value_or(DeviceAudioProfiles{});
}

// ---- Remembered volumes

struct SavedVolumesCase {
    const char* name;
    SettingsValue::Dictionary deviceVolumes;
    // Left empty, no profile key is written at all, so such a row covers a store that has volumes
    // only.
    DeviceAudioProfiles profiles;
    Volumes expected;
};

class SavedVolumes : public testing::TestWithParam<SavedVolumesCase> {};

// Both sources go through the real store, so the rows also cover how its values convert to float.
TEST_P(SavedVolumes, KeepOnlyVolumesWithinRangeWithProfilesWinning) {
    SettingsStore store;
    store.set("deviceVolumes", SettingsValue(GetParam().deviceVolumes));
    if (!GetParam().profiles.empty()) DeviceAudioProfileStore::write(store, keys::deviceAudioProfiles, GetParam().profiles);
    EXPECT_EQ(DeviceMemorySettings::savedVolumes(store), GetParam().expected);
}

// The range is inclusive at both ends: 0.0 and the integer 1 stay, while 1.2, -0.1, NaN and text
// go. A profile replaces the plain volume before the range is tested, so 0.4 overridden by a
// profile of 1.5 leaves no entry, rather than falling back to 0.4.
INSTANTIATE_TEST_SUITE_P(
    DeviceMemorySettings, SavedVolumes,
    testing::Values(
        SavedVolumesCase{"Nothing", {}, {}, {}},
        SavedVolumesCase{"ProfileReplacesVolume", {{"k", SettingsValue(0.4)}}, {{"k", profile(0.7f)}}, {{"k", 0.7f}}},
        SavedVolumesCase{"OutOfRangeAndTextDropped",
                         {{"a", SettingsValue(1.2)}, {"b", SettingsValue(-0.1)}, {"c", SettingsValue("x")},
                          {"d", SettingsValue(0.0)}, {"e", SettingsValue(std::int64_t{1})},
                          {"f", SettingsValue(std::numeric_limits<double>::quiet_NaN())}},
                         {},
                         {{"d", 0.0f}, {"e", 1.0f}}},
        SavedVolumesCase{"MixedWithProfile",
                         {{"x", SettingsValue(0.8)}, {"y", SettingsValue(1.2)}, {"z", SettingsValue(-0.1)}, {"w", SettingsValue("s")}},
                         {{"x", profile(0.3f)}},
                         {{"x", 0.3f}}},
        SavedVolumesCase{"ProfileOutOfRangeDropsTheEntry", {{"k", SettingsValue(0.4)}}, {{"k", profile(1.5f)}}, {}},
        SavedVolumesCase{"ExcludedPrefixStillRead", {{"audio-device-7", SettingsValue(0.5)}}, {}, {{"audio-device-7", 0.5f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An exact key is tried first. Failing that, keys are matched by the Bluetooth address they
// contain, whatever its separators, case, prefix or suffix.
TEST(DeviceMemorySettings, SavedVolumeFindsOneDeviceUnderAnyOfItsKeys) {
    const Volumes values{{"bluetooth:aabbccddeeff", 0.2f}, {"AA-BB-CC-DD-EE-FF:output", 0.3f}, {"built-in", 0.4f}};
    EXPECT_EQ(DeviceMemorySettings::savedVolume("AA-BB-CC-DD-EE-FF:output", values), 0.3f);  // exact wins
    // Neither key is the exact UID: the first in ascending order ("AA..." < "bluetooth:...").
    EXPECT_EQ(DeviceMemorySettings::savedVolume("aa:bb:cc:dd:ee:ff-sink", values), 0.3f);
    // Differs from the stored "bluetooth:aabbccddeeff" in case, so it is no exact match and the
    // first key in ascending order answers with 0.3, not 0.2.
    EXPECT_EQ(DeviceMemorySettings::savedVolume("bluetooth:AABBCCDDEEFF", values), 0.3f);
    EXPECT_EQ(DeviceMemorySettings::savedVolume("built-in", values), 0.4f);
    // Only Bluetooth addresses are matched loosely; other UIDs are compared case-sensitively.
    EXPECT_EQ(DeviceMemorySettings::savedVolume("Built-in", values), std::nullopt);
}

// Each source contributes one UID named after it, so a missing name in the result points at the
// source that was not read.
TEST(DeviceMemorySettings, HistoricalUIDsUniteEveryKeyButTheExcludedOnes) {
    SettingsStore store;
    // The empty string and the "audio-device-" prefix are the two exclusions, and the prefix is
    // tried in a dictionary key below as well.
    store.set("knownOutputDeviceUIDs", SettingsValue::stringArray({"known", "", "audio-device-1"}));
    store.set("deviceMemoryEnabledUIDs", SettingsValue::stringArray({"enabled"}));
    // A number among the strings drops only itself; "disabled" must survive it.
    store.set("deviceMemoryDisabledUIDs", SettingsValue::Array{SettingsValue("disabled"), SettingsValue(3.0)});
    store.set("deviceVolumes", SettingsValue::Dictionary{{"volume", SettingsValue(0.5)}, {"audio-device-7", SettingsValue(0.5)}});
    store.set("deviceMemoryKnownNames", SettingsValue::Dictionary{{"named", SettingsValue("Named")}});
    DeviceAudioProfileStore::write(store, keys::deviceMemoryResetBaselines, {{"baseline", profile(1)}});
    store.set("deviceAudioProfiles", SettingsValue(Bytes{'{', 'x'}));  // undecodable: ignored
    EXPECT_EQ(DeviceMemorySettings::historicalUIDs(store),
              (std::set<std::string>{"baseline", "disabled", "enabled", "known", "named", "volume"}));
    // The exclusion belongs to the history alone. The volume of the same key can still be read, so
    // the two functions must not share one filter.
    EXPECT_EQ(DeviceMemorySettings::savedVolumes(store).count("audio-device-7"), 1u);
}

// ---- Rewrites

TEST(DeviceMemorySettings, ResetRewritesEveryFormOfTheDeviceInAllThreeStores) {
    SettingsStore store;
    store.set("deviceVolumes", SettingsValue::Dictionary{{"AA-BB-CC-DD-EE-FF:output", SettingsValue(0.9)},
                                                         {"other", SettingsValue(0.8)}});
    // The tone is there to be lost: the expected profile below has none, so a reset replaces the
    // whole profile and does not just change its volumes.
    DeviceAudioProfile toned = profile(0.9f, {{"app.a", 0.3f}});
    toned.tone = ToneEqualizerConfiguration::systemDefault();
    DeviceAudioProfileStore::write(store, keys::deviceAudioProfiles, {{"AA-BB-CC-DD-EE-FF:output", toned}, {"other", profile(0.8f)}});
    DeviceAudioProfileStore::write(store, keys::deviceMemoryResetBaselines,
                                   {{"bluetooth:aabbccddeeff", profile(0.5f, {{"app.old", 0.2f}})}, {"other", profile(0.1f)}});

    // The arguments are the master volume 0.6 and the application volume 0.75. The listed
    // application is in no store yet and must still get an entry.
    DeviceMemorySettings::resetVolumes("bluetooth:aabbccddeeff", 0.6f, 0.75f, {"app.listed"}, store);

    // The applications are the union of three sources: app.a from the current profile, app.old
    // from the baseline and app.listed from the call. All of them get 0.75, whatever they had
    // before.
    const DeviceAudioProfile expected = profile(0.6f, {{"app.a", 0.75f}, {"app.listed", 0.75f}, {"app.old", 0.75f}});
    // Both spellings end up with the same profile, so a later lookup gives the same answer
    // whichever key it meets first.
    EXPECT_EQ(profiles(store), (DeviceAudioProfiles{{"AA-BB-CC-DD-EE-FF:output", expected},
                                                    {"bluetooth:aabbccddeeff", expected},
                                                    {"other", profile(0.8f)}}));
    // The baseline of the reset device is removed under its own spelling, while that of the other
    // device stays.
    EXPECT_EQ(profiles(store, keys::deviceMemoryResetBaselines), (DeviceAudioProfiles{{"other", profile(0.1f)}}));
    const auto volumes = store.dictionaryValue("deviceVolumes");
    ASSERT_TRUE(volumes);
    // The dictionary holds doubles widened from float, and 0.6f widened is not the double 0.6, so
    // the expected value has to take the same way.
    EXPECT_EQ(volumes->at("AA-BB-CC-DD-EE-FF:output").toDouble(), static_cast<double>(0.6f));
    EXPECT_EQ(volumes->at("bluetooth:aabbccddeeff").toDouble(), static_cast<double>(0.6f));
    EXPECT_EQ(volumes->at("other").toDouble(), 0.8);
}

// NaN cannot be encoded as JSON, so the profiles cannot be written. The volume dictionary must
// then stay as it was too, or the two stores would disagree about the device.
TEST(DeviceMemorySettings, ResetThatCannotBeEncodedWritesNothing) {
    SettingsStore store;
    store.set("deviceVolumes", SettingsValue::Dictionary{{"dac", SettingsValue(0.9)}});
    DeviceMemorySettings::resetVolumes("dac", std::numeric_limits<float>::quiet_NaN(), 1, {}, store);
    // Asks for the key itself, since the profiles helper returns an empty map whether or not
    // something was written.
    EXPECT_FALSE(store.contains("deviceAudioProfiles"));
    EXPECT_EQ(store.dictionaryValue("deviceVolumes")->at("dac").toDouble(), 0.9);
}

// Unlike a full reset, this changes the master volume of profiles that exist already and creates
// none. The first call shows that a plain volume alone is not enough to be touched.
TEST(DeviceMemorySettings, UpdateResetVolumeTouchesOnlyStoredProfilesOfTheDevice) {
    SettingsStore store;
    store.set("deviceVolumes", SettingsValue::Dictionary{{"dac", SettingsValue(0.9)}});
    DeviceMemorySettings::updateResetVolume("dac", 0.3f, store);  // no profiles: nothing at all
    EXPECT_EQ(store.dictionaryValue("deviceVolumes")->at("dac").toDouble(), 0.9);

    DeviceAudioProfileStore::write(store, keys::deviceAudioProfiles,
                                   {{"bluetooth:aabbccddeeff", profile(0.9f, {{"app", 0.5f}})}, {"dac", profile(0.9f)}});
    // The UID is a third spelling, stored nowhere. The profile is found by its address, keeps its
    // application volume of 0.5, and the new volume is written to the dictionary under the key of
    // the profile, not under the UID passed in.
    DeviceMemorySettings::updateResetVolume("AA:BB:CC:DD:EE:FF", 0.3f, store);
    EXPECT_EQ(profiles(store), (DeviceAudioProfiles{{"bluetooth:aabbccddeeff", profile(0.3f, {{"app", 0.5f}})},
                                                    {"dac", profile(0.9f)}}));
    EXPECT_EQ(store.dictionaryValue("deviceVolumes")->at("bluetooth:aabbccddeeff").toDouble(), static_cast<double>(0.3f));
    EXPECT_EQ(store.dictionaryValue("deviceVolumes")->at("dac").toDouble(), 0.9);
}

// A device counts as customised only when its own entry differs from the baseline. Without a
// stored state there is no template, and so nothing to differ from.
TEST(DeviceMemorySettings, CustomisationComparesTheDeviceWithTheTemplate) {
    SettingsStore store;
    EXPECT_TRUE(DeviceMemorySettings::needsAudioSettingsTemplate(store));
    EXPECT_FALSE(DeviceMemorySettings::audioSettingsAreCustomized(store, "dac"));
    DeviceSettingsMemoryState state{DeviceSettingsSnapshot::systemDefault(), {}};
    DeviceSettingsSnapshot louder = DeviceSettingsSnapshot::systemDefault();
    // 1.2 lies within the valid range for this setting, so normalization does not change it back
    // to the default and hide the difference.
    louder.set(DeviceAudioSetting::maximumVolume, CodableSetting::ofFloat(1.2f));
    state.devices["dac"] = louder;
    ASSERT_TRUE(DeviceSettingsMemoryStore::save(store, state));
    EXPECT_FALSE(DeviceMemorySettings::needsAudioSettingsTemplate(store));
    EXPECT_TRUE(DeviceMemorySettings::audioSettingsAreCustomized(store, "dac"));
    // A device without an entry follows the baseline, so it cannot differ from it.
    EXPECT_FALSE(DeviceMemorySettings::audioSettingsAreCustomized(store, "speakers"));
}

// ---- The list

DeviceMemoryListEntry row(std::string id, std::string name, bool connected,
                          DeviceMemoryConnectionKind kind = DeviceMemoryConnectionKind::other) {
    // The fixed symbol "speaker" lets the merge tests see whether a row kept its own symbol or
    // took the one of a paired device.
    return {.id = std::move(id), .name = std::move(name), .systemImage = "speaker", .connected = connected, .connectionKind = kind};
}

// Reduces a list to its ids, in order, so that one comparison checks both which rows exist and how
// they are sorted.
std::vector<std::string> ids(const std::vector<DeviceMemoryListEntry>& list) {
    std::vector<std::string> result;
    for (const auto& entry : list) result.push_back(entry.id);
    return result;
}

// "Zeta" leads only because it is connected. The names then compare without case and with digits
// as numbers, so "speaker 2" comes before "Speaker 10", and the two rows called "Same" fall back
// to their ids. The locale is passed in to keep the order independent of the machine.
TEST(DeviceMemoryListPolicy, MergeOrdersConnectedFirstThenNamesAsTheFileBrowserDoes) {
    const auto list = DeviceMemoryListPolicy::merge(
        {row("a", "Alpha", false), row("z", "Zeta", true), row("s10", "Speaker 10", false), row("s2", "speaker 2", false),
         row("x2", "Same", false), row("x1", "Same", false)},
        {}, QLocale(QLocale::English));
    EXPECT_EQ(ids(list), (std::vector<std::string>{"z", "a", "x1", "x2", "s2", "s10"}));
}

// Rows are folded by device key, and the resulting row carries that key as its id even when no
// input row had it.
TEST(DeviceMemoryListPolicy, MergeFoldsOneBluetoothDeviceAndLaysPairedDevicesOver) {
    const auto folded = DeviceMemoryListPolicy::merge(
        {row("AA-BB-CC-DD-EE-FF:output", "Old", false), row("bluetooth:aabbccddeeff", "Phones", false)}, {});
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].id, "bluetooth:aabbccddeeff");
    // "AA-BB..." sorts before "bluetooth:...", so the second row is the last one and gives the
    // name.
    EXPECT_EQ(folded[0].name, "Phones");  // none connected: the last in id order

    // Paired, listed but not connected in the history: the paired record's name and symbol.
    const auto paired = DeviceMemoryListPolicy::merge({row("AA-BB-CC-DD-EE-FF:output", "Old", false)},
                                                      {{"AA:BB:CC:DD:EE:FF", "Buds", false}, {"11:22:33:44:55:66", "Car", true}});
    ASSERT_EQ(paired.size(), 2u);
    // The paired car is in no history row and still gets one. Being connected, it also moves ahead
    // of the buds.
    EXPECT_EQ(paired[0].id, "bluetooth:112233445566");
    EXPECT_TRUE(paired[0].connected);
    EXPECT_EQ(paired[1].name, "Buds");
    EXPECT_EQ(paired[1].systemImage, "headphones");
    EXPECT_EQ(paired[1].connectionKind, DeviceMemoryConnectionKind::bluetooth);

    // Connected in the history: its name and symbol stay, and it stays connected.
    const auto connected = DeviceMemoryListPolicy::merge({row("AA-BB-CC-DD-EE-FF:output", "Live", true)},
                                                         {{"AA:BB:CC:DD:EE:FF", "Buds", false}});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].name, "Live");
    EXPECT_EQ(connected[0].systemImage, "speaker");
    // The paired record says it is not connected, but that must not overrule a live row.
    EXPECT_TRUE(connected[0].connected);
}

// Tests fill the members and then call entries(), which reads them at that moment, so each change
// has to come before the call. The fixed locale keeps the sort order stable.
class DeviceMemoryList : public testing::Test {
protected:
    std::vector<DeviceMemoryListEntry> entries() const {
        return DeviceMemoryListPolicy::entries(store, {outputs, hidden, paired, QLocale(QLocale::English)});
    }
    // The pointer leads into the given list, so callers keep that list in a local variable for as
    // long as they use the entry. A missing id is recorded as a test failure and gives null.
    const DeviceMemoryListEntry* find(const std::vector<DeviceMemoryListEntry>& list, const std::string& id) const {
        for (const auto& entry : list) {
            if (entry.id == id) return &entry;
        }
        ADD_FAILURE() << "no entry " << id;
        return nullptr;
    }

    SettingsStore store;
    std::vector<AudioOutputDeviceInfo> outputs;
    std::map<std::string, std::string> hidden;
    std::vector<BluetoothAudioDevice> paired;
};

TEST_F(DeviceMemoryList, NothingRememberedListsNothing) { EXPECT_TRUE(entries().empty()); }

// One store mixes a connected output, a named device, a hidden device and three without a name, so
// that naming, numbering and sorting are seen acting on each other.
TEST_F(DeviceMemoryList, RowsCarryTheirNamesKindsAndRememberedValues) {
    outputs.push_back({.id = 5, .uid = "speakers", .name = "Speakers", .systemImage = "laptopcomputer",
                       .memoryConnectionKind = DeviceMemoryConnectionKind::builtIn});
    store.set("deviceVolumes", SettingsValue::Dictionary{{"dac", SettingsValue(0.4)}, {"unnamed-b", SettingsValue(0.1)},
                                                         {"unnamed-a", SettingsValue(0.2)}, {"odd", SettingsValue(0.3)}});
    store.set("deviceMemoryKnownNames", SettingsValue::Dictionary{{"dac", SettingsValue("DAC")}});
    store.set("deviceMemoryConnectionKinds",
              SettingsValue::Dictionary{{"dac", SettingsValue("wired")}, {"odd", SettingsValue("usb")}});
    // Application volumes within a small tolerance of full do not count as custom: 1.0 and 0.99995
    // are passed over and only 0.5 counts, which gives the count of 1 below.
    DeviceAudioProfileStore::write(store, keys::deviceAudioProfiles,
                                   {{"speakers", profile(0.5f, {{"a", 1.0f}, {"b", 0.99995f}, {"c", 0.5f}})}});
    // The hidden output is listed under its id without the "output:" prefix. The hidden Bluetooth
    // entry adds no row at all.
    hidden = {{"output:hidden-uid", "Hidden TV"}, {"bluetooth:001122334455", "Hidden phones"}};

    const auto list = entries();
    // "unnamed-a" < "unnamed-b" in plain order; "odd" has no name either and comes first.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"speakers", "dac", "hidden-uid", "odd", "unnamed-a", "unnamed-b"}));
    // Looked up the way other user-visible text is, so the expected names do not depend on the
    // language in use.
    const std::string unknown = L10n::text("未知输出设备");
    EXPECT_EQ(find(list, "odd")->name, unknown + " 1");
    EXPECT_EQ(find(list, "unnamed-a")->name, unknown + " 2");
    EXPECT_EQ(find(list, "unnamed-b")->name, unknown + " 3");

    const auto* speakers = find(list, "speakers");
    EXPECT_TRUE(speakers->connected);
    EXPECT_EQ(speakers->connectionKind, DeviceMemoryConnectionKind::builtIn);
    EXPECT_EQ(speakers->customApplicationCount, 1);
    EXPECT_EQ(speakers->savedVolume, 0.5f);
    EXPECT_TRUE(speakers->hasSavedConfiguration);

    const auto* dac = find(list, "dac");  // a master volume alone
    EXPECT_FALSE(dac->connected);
    EXPECT_EQ(dac->connectionKind, DeviceMemoryConnectionKind::wired);
    EXPECT_EQ(dac->systemImage, "speaker.wave.2");
    EXPECT_TRUE(dac->hasSavedConfiguration);
    EXPECT_EQ(dac->customApplicationCount, 0);
    // The stored kind "usb" is not one that is recognised, so it reads as other.
    EXPECT_EQ(find(list, "odd")->connectionKind, DeviceMemoryConnectionKind::other);
    EXPECT_EQ(find(list, "hidden-uid")->name, "Hidden TV");
    // Being hidden gives a device a row and a name, but is not a remembered setting.
    EXPECT_FALSE(find(list, "hidden-uid")->hasSavedConfiguration);
}

// Upper case sorts before lower case in plain byte order, so "B-out" is number 1. A comparison
// that ignores case would see the two keys as equal and leave their numbers open.
TEST_F(DeviceMemoryList, ExactlyTwoUnnamedKeysAreNumberedInPlainOrder) {
    store.set("deviceVolumes", SettingsValue::Dictionary{{"b-out", SettingsValue(0.1)}, {"B-out", SettingsValue(0.2)}});
    const std::string unknown = L10n::text("未知输出设备");
    const auto list = entries();
    EXPECT_EQ(find(list, "B-out")->name, unknown + " 1");
    EXPECT_EQ(find(list, "b-out")->name, unknown + " 2");
}

// Numbers are given to raw UIDs before rows are folded. The first UID has no name under its own
// spelling and uses up number 1, although its row ends up as "Buds", so the other device shows
// number 2.
TEST_F(DeviceMemoryList, ANameKnownOnlyUnderTheDeviceKeyStillTakesANumber) {
    store.set("deviceVolumes", SettingsValue::Dictionary{{"AA-BB-CC-DD-EE-FF:output", SettingsValue(0.1)},
                                                         {"zz-unnamed", SettingsValue(0.2)}});
    store.set("deviceMemoryKnownNames", SettingsValue::Dictionary{{"bluetooth:aabbccddeeff", SettingsValue("Buds")}});
    const auto list = entries();
    EXPECT_EQ(find(list, "bluetooth:aabbccddeeff")->name, "Buds");
    EXPECT_EQ(find(list, "zz-unnamed")->name, L10n::text("未知输出设备") + " 2");
}

}  // namespace
}  // namespace tessaly
