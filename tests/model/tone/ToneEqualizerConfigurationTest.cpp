/*
 * Checks how the equalizer's presets, assignments and switches are written, read back and brought
 * within their limits. Most reading tests take a document made by the current writer, edit one
 * part of it and read it again, so that the edit alone explains the result. Three outcomes are
 * kept apart: another schema version gives the factory state, some missing members are inferred,
 * and real defects throw JsonReadError. The normalisation tests build configurations directly and
 * check preset count, order, names and gains, along with the assignments and the selection that
 * depend on the surviving presets.
 */
#include "model/tone/ToneEqualizerConfiguration.h"

#include "foundation/Text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Configuration = ToneEqualizerConfiguration;

// Gives a well-formed upper-case UUID that differs by number: userID(7) ends in 000000000007. The
// text is 36 characters plus the terminator, so it fits the buffer. Upper case matters because
// identifiers come back that way after reading.
std::string userID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "5E1F0000-0000-4000-8000-%012d", n);
    return text;
}

ToneParameters oneBand(double gain, double preamp = 0) {
    ToneParameters tone;
    tone.bands.push_back(EqualizerBand{.id = "B0000000-0000-4000-8000-000000000001", .gain = gain});
    tone.preamp = preamp;
    return tone;
}

// An empty name asks for the numbered one, so userPreset(3) is called "Preset 3".
TonePreset userPreset(int n, ToneParameters tone = ToneParameters::flat(), std::string name = "") {
    return TonePreset{.id = userID(n), .name = name.empty() ? "Preset " + std::to_string(n) : name, .tone = tone};
}

// A stored document: the factory presets plus `extra`, written by the current writer, then edited.
Json document(const std::vector<TonePreset>& extra = {}) {
    Configuration configuration = Configuration::systemDefault();
    configuration.presets.insert(configuration.presets.end(), extra.begin(), extra.end());
    return Json::parse(configuration.toJsonText());
}

TEST(ToneEqualizerConfiguration, SystemDefaultRoundTripsInItsWrittenForm) {
    const Configuration factory = Configuration::systemDefault();
    ASSERT_EQ(factory.presets.size(), 4u);
    EXPECT_EQ(factory.presets[1].tone, ToneParameters::withBassAndTreble(4, 0));
    EXPECT_EQ(factory.presets[3].name, "柔和听感");
    EXPECT_TRUE(std::ranges::all_of(factory.presets, &TonePreset::isBuiltIn));

    // The ordered type keeps the members as they were inserted, which is what lets the key order
    // be compared.
    OrderedJson written = factory.toJson();
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "extendedRangeEnabled", "applicationOverridesEnabled",
                                              "enabled", "presets", "assignments", "selectedPresetID"}));
    EXPECT_EQ(written["schemaVersion"], 2);
    EXPECT_EQ(Configuration::fromJsonText(factory.toJsonText()), factory);
}

TEST(ToneEqualizerConfiguration, EveryFieldSurvivesTheDocument) {
    Configuration configuration = Configuration::systemDefault();
    configuration.enabled = true;
    configuration.extendedRangeEnabled = true;
    // The gain of -20 needs the extended range switched on above; with it off, normalisation would
    // limit the gain to -12.
    configuration.presets.push_back(userPreset(1, oneBand(-20, -7), "Évening"));
    // The placeholder preset is added last because that is where normalisation puts it. Anywhere
    // else the preset order could not survive a normalised read.
    configuration.presets.push_back(TonePreset{.id = std::string(TonePreset::customID), .name = "custom",
                                               .tone = ToneParameters::withBassAndTreble(1, 1)});
    configuration.assignments = {{"org.example.player", userID(1)}, {"org.example.radio", std::string(TonePreset::customID)}};
    configuration.selectedPresetID = userID(1);
    EXPECT_EQ(Configuration::fromJsonText(configuration.toJsonText()), configuration);
}

TEST(ToneEqualizerConfiguration, OtherSchemaVersionsReadAsFactoryState) {
    // The null value stands for a document without a version member. In all three cases the user
    // preset and the enabled switch are dropped and nothing is thrown.
    for (Json version : {Json(), Json(1), Json(3)}) {
        Json stored = document({userPreset(1)});
        stored["enabled"] = true;
        if (version.is_null()) stored.erase("schemaVersion");
        else stored["schemaVersion"] = version;
        EXPECT_EQ(Configuration::fromJson(stored), Configuration::systemDefault()) << version;
    }
    // A version of the wrong type is a defect and not merely another version, so it throws.
    Json textVersion = document();
    textVersion["schemaVersion"] = "2";
    EXPECT_THROW(Configuration::fromJson(textVersion), JsonReadError);
}

TEST(ToneEqualizerConfiguration, MissingSwitchesAreInferred) {
    struct Case { const char* name; double gain; double preamp; bool extended; };
    // The range is inferred from band gains alone, by magnitude and strictly beyond 12: 13 and
    // -12.5 switch it on, while 12 and a preamp of -20 do not.
    for (Case c : {Case{"band beyond 12 dB", 13, 0, true}, Case{"band at 12 dB", 12, 0, false},
                   Case{"negative band beyond", -12.5, 0, true}, Case{"preamp does not count", 3, -20, false}}) {
        Json stored = document({userPreset(1, oneBand(c.gain, c.preamp))});
        stored.erase("extendedRangeEnabled");
        Configuration read = Configuration::fromJson(stored);
        EXPECT_EQ(read.extendedRangeEnabled, c.extended) << c.name;
        // The range has to be inferred before gains are limited. The other way round, 13 would
        // already have been cut to 12 and the switch would stay off.
        EXPECT_EQ(read.presets.back().tone.bands[0].gain, c.gain) << c.name;
    }

    Json assigned = document({userPreset(1)});
    assigned["assignments"] = {{"org.example.player", userID(1)}};
    // Without the switch, overrides count as on exactly when there is at least one assignment.
    assigned.erase("applicationOverridesEnabled");
    EXPECT_TRUE(Configuration::fromJson(assigned).applicationOverridesEnabled);
    assigned["assignments"] = Json::object();
    EXPECT_FALSE(Configuration::fromJson(assigned).applicationOverridesEnabled);
}

TEST(ToneEqualizerConfiguration, SelectionOfUnknownPresetFallsBackToDefault) {
    Json stored = document();
    stored["selectedPresetID"] = userID(9);
    EXPECT_EQ(Configuration::fromJson(stored).selectedPresetID, TonePreset::defaultID);
    // A built-in preset is a valid selection, so this id is kept while the unknown one above is
    // replaced.
    stored["selectedPresetID"] = "00000000-0000-4000-8000-000000000002";
    EXPECT_EQ(Configuration::fromJson(stored).selectedPresetID, "00000000-0000-4000-8000-000000000002");
}

TEST(ToneEqualizerConfiguration, EditedBuiltInsOfOldDocumentsBecomeUserPresets) {
    Json stored = document({userPreset(1)});
    stored["presets"][1]["tone"] = Json::parse(ToneParameters::withBassAndTreble(6, 0).toJson().dump());
    stored["presets"][0]["name"] = "Mine";
    stored["presets"][0]["localizedName"] = false;
    stored["assignments"] = {{"org.example.player", "00000000-0000-4000-8000-000000000001"}};
    // The missing selection member is what marks the document as an old one and starts the
    // upgrade.
    stored.erase("selectedPresetID");

    Configuration read = Configuration::fromJson(stored);
    const Configuration factory = Configuration::systemDefault();
    // Four factory presets, the user's own preset, then one copy for each of the two edited
    // built-ins.
    ASSERT_EQ(read.presets.size(), 7u);
    EXPECT_TRUE(std::equal(factory.presets.begin(), factory.presets.end(), read.presets.begin()));
    EXPECT_EQ(read.presets[4].id, userID(1));
    // The first built-in was renamed but its tone was untouched, so the copy takes the new name
    // and the flat tone. The second copy below is the reverse: the stored name and the edited
    // tone.
    EXPECT_EQ(read.presets[5], (TonePreset{.id = "00000000-0000-4000-8000-000000000100", .name = "Mine · 自定义均衡器",
                                           .tone = ToneParameters::flat(), .localizedName = false}));
    EXPECT_EQ(read.presets[6], (TonePreset{.id = "00000000-0000-4000-8000-000000000101", .name = "低音增强 · 自定义均衡器",
                                           .tone = ToneParameters::withBassAndTreble(6, 0), .localizedName = false}));
    // The assignment keeps its stored id; it is not moved to one of the new copies.
    EXPECT_EQ(read.assignments.at("org.example.player"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(read.selectedPresetID, TonePreset::defaultID);

    // A null selection is a stored selection: no upgrade, the edit stays under the built-in id.
    stored["selectedPresetID"] = nullptr;
    Configuration notUpgraded = Configuration::fromJson(stored);
    ASSERT_EQ(notUpgraded.presets.size(), 5u);
    EXPECT_EQ(notUpgraded.presets[1].tone, ToneParameters::withBassAndTreble(6, 0));
}

TEST(ToneEqualizerConfiguration, NormalisationKeepsTheLimits) {
    Configuration many = Configuration::systemDefault();
    many.presets.clear();
    for (int i = 0; i < 50; ++i) many.presets.push_back(userPreset(i));
    many.assignments = {{"kept", userID(35)}, {"dropped", userID(36)}};
    many.selectedPresetID = userID(40);
    Configuration normalized = many.normalized();
    // The missing default preset is put first and the first 36 user presets follow, 0 to 35.
    // Assignments and the selection are checked against what is left, so 36 loses its assignment
    // and the selected 40 falls back to the default.
    ASSERT_EQ(normalized.presets.size(), 37u);
    EXPECT_EQ(normalized.presets[0].id, TonePreset::defaultID);
    EXPECT_EQ(normalized.presets[36].id, userID(35));
    EXPECT_EQ(normalized.assignments, (std::map<std::string, std::string>{{"kept", userID(35)}}));
    EXPECT_EQ(normalized.selectedPresetID, TonePreset::defaultID);

    // Repeated ids: the first preset wins. A later placeholder is kept once, last.
    Configuration repeated;
    TonePreset placeholder{.id = std::string(TonePreset::customID), .name = "placeholder"};
    TonePreset secondPlaceholder = placeholder;
    secondPlaceholder.name = "second";
    repeated.presets = {userPreset(1, ToneParameters::flat(), "first"), placeholder, userPreset(1, ToneParameters::flat(), "again"),
                        secondPlaceholder, userPreset(2)};
    normalized = repeated.normalized();
    // Default, "first", preset 2 and the placeholder remain. The placeholder moves behind preset
    // 2, and of the two placeholders the earlier one is kept.
    ASSERT_EQ(normalized.presets.size(), 4u);
    EXPECT_EQ(normalized.presets[1].name, "first");
    EXPECT_EQ(normalized.presets[2].id, userID(2));
    EXPECT_EQ(normalized.presets[3], placeholder);
}

TEST(ToneEqualizerConfiguration, NamesAreCutToSixtyFourCharactersExceptThePlaceholder) {
    std::string longName;
    // Each character takes three bytes, but the accented one is two code points. A cut after 64
    // code points would keep 43 characters and split the last from its accent, so the limit has to
    // count whole characters.
    for (int i = 0; i < 70; ++i) longName += i % 2 ? "音" : "e\xCC\x81";  // CJK and e + combining accent
    Configuration configuration;
    configuration.presets = {userPreset(1, ToneParameters::flat(), longName),
                             TonePreset{.id = std::string(TonePreset::customID), .name = longName}};
    Configuration normalized = configuration.normalized();
    EXPECT_EQ(text::characterCount(normalized.presets[1].name), 64u);
    // The shortened name must be an unchanged prefix of the original, here 192 of its 210 bytes.
    EXPECT_EQ(normalized.presets[1].name, longName.substr(0, normalized.presets[1].name.size()));
    EXPECT_EQ(normalized.presets[2].name, longName);
}

TEST(ToneEqualizerConfiguration, GainsFollowTheRange) {
    struct Case { bool extended; double stored, expected; };
    // The limit is 12 dB either way, or 24 with the extended range, so a stored 30 becomes 24 and
    // -30 becomes -12.
    for (Case c : {Case{false, 20, 12}, Case{true, 20, 20}, Case{true, 30, 24}, Case{false, -30, -12}}) {
        Configuration configuration;
        configuration.extendedRangeEnabled = c.extended;
        configuration.presets = {userPreset(1, oneBand(c.stored))};
        EXPECT_EQ(configuration.normalized().presets[1].tone.bands[0].gain, c.expected) << c.stored;
    }
}

TEST(ToneEqualizerConfiguration, OnlyTheDefaultPresetIsForcedToFactory) {
    Configuration configuration = Configuration::systemDefault();
    configuration.presets[0].tone = oneBand(5);
    configuration.presets[0].name = "Renamed";
    configuration.presets[1].name = "Bass";
    // Removes the third built-in to show that normalisation does not bring it back. The fourth
    // then moves up to index 2.
    configuration.presets.erase(configuration.presets.begin() + 2);
    Configuration normalized = configuration.normalized();
    // Name and tone of the default preset are both restored, while the renamed second built-in
    // keeps its new name.
    EXPECT_EQ(normalized.presets[0], Configuration::systemDefault().presets[0]);
    EXPECT_EQ(normalized.presets[1].name, "Bass");
    ASSERT_EQ(normalized.presets.size(), 3u);
    EXPECT_EQ(normalized.presets[2].id, TonePreset::builtInIDs[3]);
}

TEST(ToneEqualizerConfiguration, DefectiveDocumentsFailToRead) {
    std::vector<std::pair<std::string, Json>> bad;
    // These three members have no inferred value, unlike the range and override switches, so
    // leaving one out fails the read.
    for (const char* key : {"enabled", "presets", "assignments"}) {
        Json missing = document();
        missing.erase(key);
        bad.emplace_back(std::string("missing ") + key, missing);
    }
    Json presetsObject = document();
    presetsObject["presets"] = Json::object();
    bad.emplace_back("presets not an array", presetsObject);
    Json assignmentNotUuid = document();
    assignmentNotUuid["assignments"] = {{"org.example.player", "bass"}};
    bad.emplace_back("assignment not a UUID", assignmentNotUuid);
    // Compare the well-formed but unknown id, which falls back to the default: text that is not a
    // UUID fails the whole read.
    Json selectionNotUuid = document();
    selectionNotUuid["selectedPresetID"] = "default";
    bad.emplace_back("selection not a UUID", selectionNotUuid);
    Json presetWithoutFlag = document();
    presetWithoutFlag["presets"][2].erase("localizedName");
    bad.emplace_back("preset without localizedName", presetWithoutFlag);
    Json badBand = document();
    badBand["presets"][1]["tone"]["bands"][0]["type"] = "peak";
    bad.emplace_back("band of unknown type", badBand);
    for (const auto& [name, json] : bad) EXPECT_THROW(Configuration::fromJson(json), JsonReadError) << name;
    // Text that breaks off must surface as the same exception type, so a caller needs to handle
    // just one.
    EXPECT_THROW(Configuration::fromJsonText("{\"schemaVersion\": 2,"), JsonReadError);
}

TEST(ToneEqualizerConfiguration, IdentifiersAreWrittenInUpperCase) {
    Json stored = document({TonePreset{.id = "5e1f0000-0000-4000-8000-0000000000ab", .name = "lower"}});
    // Set again after document(), so that the test starts from lower case whatever the writer made
    // of the id.
    stored["presets"][4]["id"] = "5e1f0000-0000-4000-8000-0000000000ab";
    stored["selectedPresetID"] = "5e1f0000-0000-4000-8000-0000000000ab";
    Configuration read = Configuration::fromJson(stored);
    // Preset and selection are both put into upper case. If just one were, they would no longer
    // match as text and the selection would fall back to the default.
    EXPECT_EQ(read.selectedPresetID, "5E1F0000-0000-4000-8000-0000000000AB");
    EXPECT_EQ(read.toJson()["presets"][4]["id"], "5E1F0000-0000-4000-8000-0000000000AB");
}

}  // namespace
}  // namespace tessaly
