/*
 * Checks how single settings and device audio profiles are turned into JSON and back, and how
 * profiles are kept in a SettingsStore. Decoding one value is strict and throws JsonReadError on a
 * defect, whereas DeviceAudioProfileStore::read turns unreadable data into nullopt. Values that
 * JSON cannot express are refused on writing, and a refused write leaves the earlier data in the
 * store. The helper profileWithTone supplies a richly filled profile to the round-trip tests.
 */
#include "model/SettingsKeys.h"
#include "model/configuration/CodableSetting.h"
#include "model/devicememory/DeviceAudioProfile.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

// A JSON text with its expected value. The name ends up in the test's name, so it has to be unique
// and alphanumeric.
struct DecodeCase {
    const char* name;
    const char* json;
    std::optional<CodableSetting> expected;  // nullopt: fails to decode
};

class CodableSettingDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(CodableSettingDecoding, ReadsTheTaggedPayload) {
    const DecodeCase& c = GetParam();
    const Json json = Json::parse(c.json);
    if (c.expected) {
        EXPECT_EQ(CodableSetting::fromJson(json), *c.expected);
    } else {
        EXPECT_THROW(CodableSetting::fromJson(json), JsonReadError);
    }
}

// The type tag also names the member that holds the payload, so {"type": "bool", "float": 1} fails
// for lack of "bool", while surplus members are ignored. Tags are case-sensitive. An integer is
// accepted as a float but the text "0.5" is not, and one wrong element fails a whole list.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodableSettingDecoding,
    testing::Values(
        DecodeCase{"boolFalse", R"({"type": "bool", "bool": false})", CodableSetting::ofBool(false)},
        DecodeCase{"floatWithOtherPayloadIgnored", R"({"type": "float", "float": 1, "bool": true})", CodableSetting::ofFloat(1)},
        DecodeCase{"string", R"({"type": "string", "string": "name", "extra": 3})", CodableSetting::ofString("name")},
        DecodeCase{"strings", R"({"type": "strings", "strings": ["a", "b"]})", CodableSetting::ofStrings({"a", "b"})},
        DecodeCase{"payloadOfAnotherTag", R"({"type": "bool", "float": 1})", std::nullopt},
        DecodeCase{"tagInOtherCase", R"({"type": "Bool", "bool": true})", std::nullopt},
        DecodeCase{"unknownTag", R"({"type": "double", "double": 0.5})", std::nullopt},
        DecodeCase{"missingTag", R"({"bool": true})", std::nullopt},
        DecodeCase{"payloadOfWrongType", R"({"type": "float", "float": "0.5"})", std::nullopt},
        DecodeCase{"listWithNumber", R"({"type": "strings", "strings": ["a", 1]})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodableSetting, EncodesTagAndOnePayload) {
    EXPECT_EQ(CodableSetting::ofStrings({}).toJson().dump(), R"({"type":"strings","strings":[]})");
    // The float must be written in its short form. Widened to double, 0.85f would appear as
    // 0.850000023 and more digits. Comparing text also fixes the order, with the tag before the
    // payload.
    EXPECT_EQ(CodableSetting::ofFloat(0.85f).toJson().dump(), R"({"type":"float","float":0.85})");
    for (const CodableSetting& setting : {CodableSetting::ofBool(true), CodableSetting::ofFloat(0.85f),
                                          CodableSetting::ofString("x"), CodableSetting::ofStrings({})}) {
        EXPECT_EQ(CodableSetting::fromJson(Json::parse(setting.toJson().dump())), setting);
    }
    // JSON has no notation for infinity, so encoding throws instead of producing a document that
    // could not be read back.
    EXPECT_THROW(CodableSetting::ofFloat(std::numeric_limits<float>::infinity()).toJson(), JsonWriteError);
}

TEST(CodableSetting, EqualityNeedsSameKindAndPayload) {
    // 1.0000001f rounds to the float directly above 1, so this shows that equality allows no
    // tolerance.
    EXPECT_NE(CodableSetting::ofFloat(1), CodableSetting::ofFloat(1.0000001f));
    EXPECT_NE(CodableSetting::ofBool(true), CodableSetting::ofString("true"));
    const CodableSetting notANumber = CodableSetting::ofFloat(std::numeric_limits<float>::quiet_NaN());
    // Equality follows the rule for floating-point numbers, by which NaN differs even from itself.
    // Code that looks for changes by comparing will therefore see one here every time.
    EXPECT_NE(notANumber, notANumber);
}

// Moves many fields away from their defaults, so that one lost in encoding shows up as an
// inequality.
DeviceAudioProfile profileWithTone() {
    ToneEqualizerConfiguration tone = ToneEqualizerConfiguration::systemDefault();
    tone.enabled = true;
    tone.extendedRangeEnabled = true;
    tone.presets.push_back(TonePreset{.id = "5E1F0000-0000-4000-8000-000000000001", .name = "Loud",
                                      .tone = ToneParameters::withBassAndTreble(12, 12).settingGraphicGain(2, 20, 48000, 24)});
    // The preset must have been appended before this line, because its ID is taken from the back
    // of the list. The index 2 below likewise relies on the list holding at least three presets by
    // now.
    tone.selectedPresetID = tone.presets.back().id;
    tone.assignments = {{"org.example.player", tone.presets[2].id}};
    tone.applicationOverridesEnabled = true;
    return DeviceAudioProfile{.volume = 0.4f, .applicationVolumes = {{"org.example.player", 0.7f}}, .tone = tone};
}

TEST(DeviceAudioProfile, RoundTripsWithAndWithoutEqualiser) {
    const DeviceAudioProfile withTone = profileWithTone();
    EXPECT_EQ(DeviceAudioProfile::fromJson(Json::parse(withTone.toJson().dump())), withTone);

    DeviceAudioProfile withoutTone = DeviceAudioProfile::fromJson(Json::parse(R"({"volume": 0.5, "applicationVolumes": {}})"));
    EXPECT_EQ(withoutTone, (DeviceAudioProfile{.volume = 0.5f}));
    // A profile without an equaliser omits the member rather than writing null, though the reader
    // accepts null as absent too.
    EXPECT_FALSE(withoutTone.toJson().contains("tone"));
    EXPECT_EQ(DeviceAudioProfile::fromJson(Json::parse(R"({"volume": 0.5, "applicationVolumes": {}, "tone": null})")),
              withoutTone);
}

// Both volume and applicationVolumes are required, even if empty. An equaliser that is present but
// unreadable fails the whole profile and is not quietly dropped.
TEST(DeviceAudioProfile, DefectsFailTheProfile) {
    for (const char* bad : {R"({"volume": 0.5})", R"({"applicationVolumes": {}})",
                            R"({"volume": "loud", "applicationVolumes": {}})",
                            R"({"volume": 0.5, "applicationVolumes": {"a": true}})",
                            R"({"volume": 0.5, "applicationVolumes": {}, "tone": {"schemaVersion": 2}})"}) {
        EXPECT_THROW(DeviceAudioProfile::fromJson(Json::parse(bad)), JsonReadError) << bad;
    }
}

TEST(DeviceAudioProfileStore, ReadsLenientlyAndWritesOnlyWhatEncodes) {
    SettingsStore defaults;
    EXPECT_EQ(DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles), std::nullopt);

    const DeviceAudioProfiles profiles = {{"speakers", profileWithTone()}, {"bluetooth:aabbccddeeff", DeviceAudioProfile{}}};
    ASSERT_TRUE(DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, profiles));
    ASSERT_TRUE(defaults.dataValue("deviceAudioProfiles"));
    EXPECT_EQ(DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles), profiles);

    DeviceAudioProfiles notFinite = profiles;
    // One value that cannot be encoded stops the write for all profiles, and the set stored before
    // must still be readable.
    notFinite["speakers"].volume = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(DeviceAudioProfileStore::write(defaults, keys::deviceAudioProfiles, notFinite));
    EXPECT_EQ(DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles), profiles);

    // Three kinds of unreadable data: text where bytes are expected, although the text itself is
    // valid JSON; bytes that are not valid JSON; and valid JSON whose profile is a number instead
    // of an object.
    for (SettingsValue stored : {SettingsValue("{}"), SettingsValue(Bytes{'{', 'x'}),
                                 SettingsValue(Bytes{'{', '"', 'a', '"', ':', '1', '}'})}) {
        defaults.set("deviceAudioProfiles", stored);
        EXPECT_EQ(DeviceAudioProfileStore::read(defaults, keys::deviceAudioProfiles), std::nullopt);
    }
}

}  // namespace
}  // namespace tessaly
