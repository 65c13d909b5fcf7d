/*
 * Checks reading and writing of the exported configuration document. One minimal JSON text serves
 * both tests: the first reads it, writes it back and reads it again, and the second damages fresh
 * copies one defect at a time and expects each to be refused as a whole. Unknown members and a
 * missing deviceSettingsMemory are tolerated, but a missing or mistyped required member is not.
 */
#include "model/configuration/AppConfiguration.h"

#include "foundation/text/Iso8601.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

const char* const minimalDocument = R"({
    "schemaVersion": 1,
    "exportedAt": "2026-03-14T09:26:53Z",
    "settings": {"maximumVolume": {"type": "float", "float": 0.85}},
    "deviceProfiles": {"speakers": {"volume": 0.5, "applicationVolumes": {"org.example.player": 0.25}}},
    "futureMember": [1, 2]
})";

TEST(AppConfiguration, ReadsTheDocument) {
    AppConfiguration read = AppConfiguration::fromJson(Json::parse(minimalDocument));
    EXPECT_EQ(read.schemaVersion, 1);
    EXPECT_EQ(read.exportedAt, iso8601::parse("2026-03-14T09:26:53Z"));
    // The JSON number is narrowed to float on reading, so the expected value is 0.85f and not the
    // double 0.85.
    EXPECT_EQ(read.settings, (std::map<std::string, CodableSetting>{{"maximumVolume", CodableSetting::ofFloat(0.85f)}}));
    EXPECT_EQ(read.deviceProfiles.at("speakers").applicationVolumes.at("org.example.player"), 0.25f);
    EXPECT_FALSE(read.deviceSettingsMemory);

    OrderedJson written = read.toJson();
    EXPECT_FALSE(written.contains("deviceSettingsMemory"));
    EXPECT_EQ(written["exportedAt"], "2026-03-14T09:26:53Z");
    // Goes through dump() and parse() so that the written text, and not just the tree in memory,
    // is shown to hold everything equality looks at.
    EXPECT_EQ(AppConfiguration::fromJson(Json::parse(written.dump())), read);

    Json empty = Json::parse(minimalDocument);
    empty["settings"] = Json::object();
    empty["deviceProfiles"] = Json::object();
    // Empty objects are valid for the settings, the profiles and both parts of the baseline.
    empty["deviceSettingsMemory"] = {{"baseline", {{"values", Json::object()}, {"tone", Json::object()}}},
                                     {"devices", Json::object()}};
    AppConfiguration withMemory = AppConfiguration::fromJson(empty);
    EXPECT_TRUE(withMemory.settings.empty() && withMemory.deviceProfiles.empty());
    EXPECT_EQ(AppConfiguration::fromJson(Json::parse(withMemory.toJson().dump())), withMemory);
}

TEST(AppConfiguration, AnyDefectFailsTheWholeDocument) {
    std::vector<std::pair<std::string, Json>> bad;
    for (const char* key : {"schemaVersion", "exportedAt", "settings", "deviceProfiles"}) {
        Json missing = Json::parse(minimalDocument);
        missing.erase(key);
        bad.emplace_back(std::string("missing ") + key, missing);
    }
    // Parses the document anew for each edit, so defects do not pile up and a case fails for its
    // own reason alone.
    auto edited = [&](const std::string& name, auto edit) {
        Json document = Json::parse(minimalDocument);
        edit(document);
        bad.emplace_back(name, document);
    };
    // This is the same instant as the document's date, given as Unix seconds, so just the form of
    // the value is wrong.
    edited("date as seconds", [](Json& d) { d["exportedAt"] = 1773480413; });
    edited("date not ISO 8601", [](Json& d) { d["exportedAt"] = "14 March 2026"; });
    edited("setting of unknown type", [](Json& d) { d["settings"]["maximumVolume"]["type"] = "double"; });
    edited("profile without volume", [](Json& d) { d["deviceProfiles"]["speakers"].erase("volume"); });
    edited("memory not an object", [](Json& d) { d["deviceSettingsMemory"] = "none"; });
    edited("version as text", [](Json& d) { d["schemaVersion"] = "1"; });
    for (const auto& [name, json] : bad) EXPECT_THROW(AppConfiguration::fromJson(json), JsonReadError) << name;
}

}  // namespace
}  // namespace tessaly
