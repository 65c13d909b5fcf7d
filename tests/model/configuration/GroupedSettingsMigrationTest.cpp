/*
 * Checks the migration that moves settings stored under a helper's identifier to the application
 * that owns it. Each test fills a SettingsStore, runs migrateGroupedApplicationSettings with a map
 * from helper to owner, and compares both the returned flag and the stored values. The flag is
 * true when something was rewritten and false when the store was left as it was. Volumes, mutes,
 * names, lists and device profiles have their own merge rules, and the last test runs the
 * migration twice over all of them to show that the second run changes nothing.
 */
#include "model/SettingsKeys.h"
#include "model/devicememory/DeviceAudioProfile.h"
#include "model/configuration/GroupedSettingsMigration.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

using AudioApplicationDiscovery::migrateGroupedApplicationSettings;
using AudioApplicationDiscovery::OwnershipAliases;

// Maps from the helper to its owner; the key is the identifier that disappears and the value is
// the one that takes over its settings.
const OwnershipAliases helperToOwner = {{"helper", "owner"}};

TEST(GroupedSettingsMigration, EmptyAliasesChangeNothing) {
    SettingsStore defaults;
    defaults.set("applicationVolumes", SettingsValue::Dictionary{{"helper", 0.5}});
    // Without aliases there is no helper to recognise, so even an entry called "helper" stays
    // where it is.
    EXPECT_FALSE(migrateGroupedApplicationSettings(defaults, {}));
    EXPECT_EQ(defaults.dictionaryValue("applicationVolumes"), (SettingsValue::Dictionary{{"helper", 0.5}}));
}

// One stored dictionary and its result. The name becomes part of the generated test's name, so it
// must be unique and made of letters and digits, as GoogleTest requires.
struct DictionaryCase {
    const char* name;
    const char* key;
    SettingsValue::Dictionary stored;
    std::optional<SettingsValue::Dictionary> expected;  // nullopt: left as stored
};

class DictionaryMerge : public testing::TestWithParam<DictionaryCase> {};

TEST_P(DictionaryMerge, MovesHelperEntriesToTheOwner) {
    const DictionaryCase& c = GetParam();
    SettingsStore defaults;
    defaults.set(c.key, c.stored);
    // One field drives both checks: with an expected dictionary the call must return true, and
    // with nullopt it must return false and leave the stored value in place.
    EXPECT_EQ(migrateGroupedApplicationSettings(defaults, helperToOwner), c.expected.has_value());
    EXPECT_EQ(defaults.dictionaryValue(c.key), c.expected.value_or(c.stored));
}

// When helper and owner both have a volume the lower one wins, so 0.8 and 0.3 give 0.3, and a
// muted helper mutes the owner. For names the owner's own entry wins instead. Volumes that are not
// finite numbers are discarded, but only when a helper entry forces a rewrite: "loud" vanishes
// beside a helper and survives without one. Names are stricter, since a single non-string value
// makes the migration skip the whole dictionary. Rewritten volumes are floats, hence the f suffix
// in the expected values.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryMerge,
    testing::Values(
        DictionaryCase{"lowerOwnerVolumeWins", "applicationVolumes", {{"helper", 0.8}, {"owner", 0.3}},
                       SettingsValue::Dictionary{{"owner", 0.3f}}},
        DictionaryCase{"lowerHelperVolumeWins", "applicationVolumes", {{"helper", 0.2}, {"owner", 0.9}},
                       SettingsValue::Dictionary{{"owner", 0.2f}}},
        // A NaN would win or lose std::min by key order alone.
        DictionaryCase{"nanHelperVolumeDropped", "applicationVolumes", {{"helper", std::nan("")}, {"owner", 0.3}},
                       SettingsValue::Dictionary{{"owner", 0.3f}}},
        DictionaryCase{"nanOwnerVolumeDropped", "applicationVolumes", {{"helper", 0.3}, {"owner", std::nan("")}},
                       SettingsValue::Dictionary{{"owner", 0.3f}}},
        DictionaryCase{"infiniteVolumeDropped", "applicationVolumes", {{"helper", -HUGE_VAL}, {"owner", 0.6}},
                       SettingsValue::Dictionary{{"owner", 0.6f}}},
        DictionaryCase{"nonNumbersDroppedOnceAHelperIsPresent", "applicationVolumes",
                       {{"helper", 0.5}, {"other", "loud"}, {"integer", 1}},
                       SettingsValue::Dictionary{{"owner", 0.5f}, {"integer", 1.0f}}},
        DictionaryCase{"withoutHelperNotRewritten", "applicationVolumes", {{"owner", 0.5}, {"other", "loud"}}, std::nullopt},
        DictionaryCase{"mutedIfEitherIs", "applicationMuted", {{"helper", true}, {"owner", false}},
                       SettingsValue::Dictionary{{"owner", true}}},
        DictionaryCase{"helperNameMovesToOwner", "knownAudioApplicationNames", {{"helper", "Helper"}, {"a", "A"}},
                       SettingsValue::Dictionary{{"owner", "Helper"}, {"a", "A"}}},
        DictionaryCase{"ownerNameKept", "knownAudioApplicationNames", {{"helper", "X"}, {"owner", "Y"}},
                       SettingsValue::Dictionary{{"owner", "Y"}}},
        DictionaryCase{"namesOfWrongShapeSkipped", "knownAudioApplicationNames", {{"helper", "X"}, {"owner", 3}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Order here means the order of the identifiers and not of writing: q.helper is listed first in
// both maps, yet p.helper sorts before it and so the owner is called "P".
TEST(GroupedSettingsMigration, FirstHelperInOrderGivesItsName) {
    SettingsStore defaults;
    defaults.set("knownAudioApplicationNames", SettingsValue::Dictionary{{"q.helper", "Q"}, {"p.helper", "P"}});
    EXPECT_TRUE(migrateGroupedApplicationSettings(defaults, {{"q.helper", "owner"}, {"p.helper", "owner"}}));
    EXPECT_EQ(defaults.stringDictionaryValue("knownAudioApplicationNames"), (std::map<std::string, std::string>{{"owner", "P"}}));
}

TEST(GroupedSettingsMigration, ListsKeepTheFirstPosition) {
    SettingsStore defaults;
    // The helper at the front turns into the owner and keeps that position; the owner's later
    // entry is then a duplicate and is dropped, which leaves owner, a.
    defaults.set("pinnedApplications", SettingsValue::stringArray({"helper", "a", "owner"}));
    defaults.set("hiddenApplications", SettingsValue::stringArray({"a", "b"}));
    // One changed list is enough for true, although hiddenApplications holds no helper.
    EXPECT_TRUE(migrateGroupedApplicationSettings(defaults, helperToOwner));
    EXPECT_EQ(defaults.stringArrayValue("pinnedApplications"), (std::vector<std::string>{"owner", "a"}));

    // With the pinned list gone just the hidden list remains, and as it names no helper the call
    // must report no change.
    defaults.remove("pinnedApplications");
    EXPECT_FALSE(migrateGroupedApplicationSettings(defaults, helperToOwner));
    EXPECT_EQ(defaults.stringArrayValue("hiddenApplications"), (std::vector<std::string>{"a", "b"}));
}

// Starts from the system default and replaces the assignments alone, so two results differ only if
// their assignments do.
ToneEqualizerConfiguration equaliserAssigning(std::map<std::string, std::string> assignments) {
    ToneEqualizerConfiguration tone = ToneEqualizerConfiguration::systemDefault();
    tone.assignments = std::move(assignments);
    return tone;
}

TEST(GroupedSettingsMigration, ProfilesMergeVolumesAndKeepTheOwnersPreset) {
    // Two different presets are needed to tell whose assignment survived when helper and owner
    // both have one.
    const std::string bass(TonePreset::builtInIDs[1]), bright(TonePreset::builtInIDs[2]);
    SettingsStore defaults;
    DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles,
                                   {{"speakers", DeviceAudioProfile{.volume = 0.7f,
                                                                   .applicationVolumes = {{"helper", 0.2f}, {"owner", 0.6f}},
                                                                   .tone = equaliserAssigning({{"helper", bass}, {"owner", bright}})}},
                                    {"usb-dac", DeviceAudioProfile{.volume = 0.4f, .applicationVolumes = {{"helper", 0.9f}}}},
                                    {"headset", DeviceAudioProfile{.tone = equaliserAssigning({{"helper", bass}})}}});
    // On the speakers the volumes 0.2 and 0.6 merge to 0.2 and the owner keeps its bright preset.
    // The usb-dac and the headset have no owner entry, so the helper's 0.9 and its bass preset
    // move over unchanged. The volume of the device itself is not touched.
    EXPECT_TRUE(migrateGroupedApplicationSettings(defaults, helperToOwner));
    EXPECT_EQ(DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles),
              (DeviceAudioProfiles{{"speakers", DeviceAudioProfile{.volume = 0.7f, .applicationVolumes = {{"owner", 0.2f}},
                                                                   .tone = equaliserAssigning({{"owner", bright}})}},
                                   {"usb-dac", DeviceAudioProfile{.volume = 0.4f, .applicationVolumes = {{"owner", 0.9f}}}},
                                   {"headset", DeviceAudioProfile{.tone = equaliserAssigning({{"owner", bass}})}}}));
}

TEST(GroupedSettingsMigration, UnreadableProfilesAreLeftAlone) {
    SettingsStore defaults;
    // The bytes spell {"s":{}}, which is valid JSON, but the profile lacks its required volume and
    // applicationVolumes. The migration must then keep the data byte for byte rather than replace
    // it with an empty or partial set.
    defaults.set("deviceAudioProfiles", Bytes{'{', '"', 's', '"', ':', '{', '}', '}'});
    EXPECT_FALSE(migrateGroupedApplicationSettings(defaults, helperToOwner));
    EXPECT_EQ(defaults.dataValue("deviceAudioProfiles"), (Bytes{'{', '"', 's', '"', ':', '{', '}', '}'}));
}

// Every key the migration touches, with helper entries of two owners.
SettingsValue::Dictionary fixtureStore() {
    SettingsStore defaults;
    // The browser has a volume both for its helper and for itself, so the two must merge to 0.4;
    // the chat application has one for its helper alone, which simply moves.
    defaults.set("applicationVolumes", SettingsValue::Dictionary{{"org.example.browser.helper", 0.4}, {"org.example.browser", 0.8},
                                                                 {"org.example.chat.gpu", 0.5}, {"org.example.player", 1.0}});
    defaults.set("applicationMuted", SettingsValue::Dictionary{{"org.example.chat.gpu", true}});
    defaults.set("knownAudioApplicationNames",
                 SettingsValue::Dictionary{{"org.example.chat.gpu", "Chat Helper"}, {"org.example.browser", "Browser"}});
    defaults.set("pinnedApplications", SettingsValue::stringArray({"org.example.chat.gpu", "org.example.player", "org.example.chat"}));
    defaults.set("hiddenApplications", SettingsValue::stringArray({"org.example.browser.helper"}));
    // No rule of the migration covers this key, so it should pass through untouched.
    defaults.set("unrelated", "kept");
    DeviceAudioProfileStore::write(
        defaults, keys::deviceAudioProfiles,
        {{"speakers", DeviceAudioProfile{.volume = 0.5f,
                                         .applicationVolumes = {{"org.example.browser.helper", 0.3f}, {"org.example.chat.gpu", 0.7f}},
                                         .tone = equaliserAssigning({{"org.example.chat.gpu", std::string(TonePreset::builtInIDs[3])}})}}});
    // Returns a plain value rather than the store, so the test can load it and later compare
    // against a fresh, equal copy.
    return defaults.snapshot();
}

TEST(GroupedSettingsMigration, SecondRunFindsNothingToMove) {
    const OwnershipAliases aliases = {{"org.example.browser.helper", "org.example.browser"},
                                      {"org.example.chat.gpu", "org.example.chat"}};
    SettingsStore once;
    once.replaceAll(fixtureStore());
    EXPECT_TRUE(migrateGroupedApplicationSettings(once, aliases));
    const auto afterOnce = once.snapshot();
    // Makes sure the first run really changed the store; otherwise the comparison after the second
    // run would prove nothing.
    EXPECT_NE(afterOnce, fixtureStore());
    // chat.gpu becomes chat at the first position, and the later chat entry is dropped as its
    // duplicate.
    EXPECT_EQ(once.stringArrayValue("pinnedApplications"), (std::vector<std::string>{"org.example.chat", "org.example.player"}));

    // After the first run no helper identifier is left as a key or list entry, so the second must
    // return false and leave an identical snapshot.
    EXPECT_FALSE(migrateGroupedApplicationSettings(once, aliases));
    EXPECT_EQ(once.snapshot(), afterOnce);
}

}  // namespace
}  // namespace tessaly
