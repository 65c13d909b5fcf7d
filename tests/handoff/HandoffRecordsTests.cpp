/*
 * Pins down the JSON records of the quit and restart hand-off: their keys, file modes, date range
 * and folder names. Most tests build a record, pass it through text and compare the result with
 * the original as a whole. Two ways of failing are kept apart: fromJson throws JsonReadError for a
 * record it can't accept, while the readers that take a path answer nullopt or false, so a caller
 * need not tell a broken file from a missing one.
 */
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"

#include "foundation/Files.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
// A well-formed UUID, needed because folder refuses any other text; it serves both as a folder
// name and as a stored value.
constexpr const char* token = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

ToneParameters bassTone() { return ToneParameters::withBassAndTreble(3, 0); }

// independentMutes stays unset here, so the round-trip test can check the absent form first and
// then the one with a value.
RestartAudioSnapshot recoverySnapshot() {
    RestartAudioSnapshot snapshot;
    snapshot.sourcePID = 321;
    snapshot.outputUID = "speakers";
    snapshot.volume = 0.4f;
    snapshot.muted = true;
    snapshot.routes = {{"test.alto", "headphones"}};
    snapshot.independentVolumes = {{"headphones", 0.7f}};
    snapshot.applications = {{"test.alto", {0.5f, false}}, {"test.bass", {1.0f, true}}};
    snapshot.processing.channelBalance = -0.25f;
    snapshot.processing.volumeBoost = 2.0f;
    snapshot.applicationTones = {{"test.alto", bassTone()}};
    return snapshot;
}

// The two applications differ on purpose in their optional part: the first names an output, the
// second has none and must be written without that key.
QuitAudioSnapshot quitSnapshot() {
    QuitAudioSnapshot snapshot;
    snapshot.sourcePID = 321;
    snapshot.outputUID = "speakers";
    snapshot.softwareVolume = 0.8f;
    snapshot.processing.monoOutputEnabled = true;
    snapshot.applications = {{"test.alto", {11, 12}, 0.5f, bassTone(), std::string("headphones"), 0.7f},
                             {"test.bass", {13}, 0.0f, ToneParameters::flat(), std::nullopt, 1.0f}};
    snapshot.bypassedProcessObjectIDs = {40};
    return snapshot;
}

// Going through text checks what a file would really hold, and turns the ordered form used for
// writing into the form that fromJson reads.
Json roundTrip(const OrderedJson& json) { return Json::parse(json.dump()); }

TEST(HandoffRecords, WriterCreatesOwnerOnlyFoldersAndFilesWithBareValues) {
    test::ScopedXdgHome home;
    const fs::path transition = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::quitTransition, token);
    // Working out a path must not touch the disk; the folders appear with the first write.
    ASSERT_FALSE(fs::exists(RestartAudioFiles::root()));

    RestartAudioFiles::write(true, transition / "abort.json");
    RestartAudioFiles::write(2, transition / "cleanup-version.json");
    RestartAudioFiles::write(std::string(token), RestartAudioFiles::quitRoot() / "active.json");
    // 100.5 has an exact binary form, so the stored text and the moment read back can be compared
    // exactly.
    const WallTime moment = RestartAudioFiles::dateFromValue(100.5);
    RestartAudioFiles::write(moment, transition / "started.json");

    for (const fs::path& folder : {RestartAudioFiles::root(), RestartAudioFiles::quitRoot(), transition}) {
        EXPECT_EQ(files::permissions(folder), 0700u) << folder;
    }
    EXPECT_EQ(files::permissions(transition / "abort.json"), 0600u);
    EXPECT_EQ(test::readText(transition / "abort.json"), "true");
    EXPECT_EQ(test::readText(transition / "cleanup-version.json"), "2");
    // A bare string is still JSON, so the file holds the quotes as well.
    EXPECT_EQ(test::readText(RestartAudioFiles::quitRoot() / "active.json"), std::string("\"") + token + "\"");
    EXPECT_EQ(test::readText(transition / "started.json"), "100.5");
    EXPECT_TRUE(RestartAudioFiles::readTrue(transition / "abort.json"));
    EXPECT_EQ(RestartAudioFiles::readDate(transition / "started.json"), moment);
    EXPECT_EQ(RestartAudioFiles::read<int>(transition / "cleanup-version.json"), 2);
    // The files hold nothing else: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(transition), fs::directory_iterator()), 3);
}

TEST(HandoffRecords, DatesCountFromTwoThousandOne) {
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001 in UTC, so
    // 12.25 s later must give 12.25.
    EXPECT_DOUBLE_EQ(RestartAudioFiles::dateValue(wallTimeFromSecondsSince1970(978307200 + 12.25)), 12.25);
    RestartAudioFiles::Heartbeat heartbeat{42, RestartAudioFiles::dateFromValue(12.25), 2};
    EXPECT_EQ(heartbeat.toJson().dump(), R"({"pid":42,"time":12.25,"protectionVersion":2})");
    // An unset version leaves its key out altogether instead of writing null.
    heartbeat.protectionVersion.reset();
    EXPECT_EQ(heartbeat.toJson().dump(), R"({"pid":42,"time":12.25})");
    // A date no clock can hold is no record's date: refused, never overflowed (8780760005 s after
    // 2001 is beyond the clock's nanoseconds once 1970's offset is added).
    for (const char* time : {"1e300", "\"now\"", "8780760005", "-9300000000", "1e10"}) {
        // A signed 64-bit count of nanoseconds ends about 9223372036 s after 1970. The third entry
        // gives 8780760005 + 978307200 = 9759067205, which is past that. The text entry fails for
        // its type.
        EXPECT_THROW(RestartAudioFiles::Heartbeat::fromJson(Json::parse(std::string(R"({"pid":42,"time":)") + time + "}")),
                     JsonReadError)
            << time;
    }
    // Large but still within range: 8000000000 + 978307200 = 8978307200 s after 1970. This keeps
    // the limit from being drawn too tightly.
    const auto farthest = RestartAudioFiles::Heartbeat::fromJson(Json::parse(R"({"pid":42,"time":8e9})"));
    EXPECT_DOUBLE_EQ(RestartAudioFiles::dateValue(farthest.time), 8e9);
    const fs::path folder = fs::path(::testing::TempDir()) / "handoff-dates";
    fs::create_directories(folder);
    for (const char* text : {"8780760005", "-8780760005", "1e19"}) {
        std::ofstream(folder / "date.json", std::ios::trunc) << text;
        // The same kind of date in a file gives nullopt where fromJson throws.
        EXPECT_EQ(RestartAudioFiles::readDate(folder / "date.json"), std::nullopt) << text;
    }
}

TEST(HandoffRecords, TokensBuildFoldersOnlyWhenTheyAreUuids) {
    test::ScopedXdgHome home;
    using RestartAudioFiles::FolderKind;
    EXPECT_EQ(RestartAudioFiles::folder(FolderKind::guardian, token), RestartAudioFiles::root() / token);
    // Lower case is accepted too, and the folder keeps the token's spelling as given, so two
    // spellings of one UUID name different folders on a case-sensitive file system.
    EXPECT_EQ(RestartAudioFiles::folder(FolderKind::quitTransition, "6f9619ff-8b86-d011-b42d-00c04fc964ff"),
              RestartAudioFiles::quitRoot() / "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    for (const char* bad : {"", "..", "quit", "../6F9619FF-8B86-D011-B42D-00C04FC964FF",
                            "6F9619FF-8B86-D011-B42D-00C04FC964F/", "6F9619FF8B86D011B42D00C04FC964FF",
                            "6F9619FF-8B86-D011-B42D-00C04FC964FF ", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}) {
        // The token becomes part of a path, so ".." or a slash could lead out of the root. The
        // other entries hold the form to plain hyphenated UUIDs: no braces, no trailing space, no
        // missing hyphens.
        EXPECT_EQ(RestartAudioFiles::folder(FolderKind::guardian, bad), std::nullopt) << bad;
        EXPECT_EQ(RestartAudioFiles::folder(FolderKind::quitTransition, bad), std::nullopt) << bad;
    }
}

TEST(QuitAudioSnapshot, QuitAndRestartFormsCarryTheirOwnKeys) {
    QuitAudioSnapshot quit = quitSnapshot();
    const OrderedJson quitJson = quit.toJson();
    EXPECT_FALSE(quitJson.contains("restartPlayback"));
    EXPECT_FALSE(quitJson.contains("fullReset"));
    EXPECT_FALSE(quitJson.contains("recovery"));
    EXPECT_FALSE(quitJson["applications"][1].contains("outputUID"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : quitJson.items()) keys.push_back(key);
    // The ordered JSON keeps its keys as they were inserted, so this comparison fixes their order
    // as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"sourcePID", "outputUID", "softwareVolume", "processing", "applications",
                                              "bypassedProcessObjectIDs"}));
    EXPECT_EQ(QuitAudioSnapshot::fromJson(roundTrip(quitJson)), quit);
    EXPECT_FALSE(quit.isRestart());

    QuitAudioSnapshot restart = quit;
    restart.restartPlayback = true;
    // False is a value here, not an absence: the key must still be written, unlike in the plain
    // quit form above.
    restart.fullReset = false;
    restart.recovery = recoverySnapshot();
    restart.sourceIdentity = QuitAudioProcessIdentity{321, 1700000000, 250};
    // The second process has no start token, which must come out as an entry with a pid alone.
    restart.applications[0].processes = std::vector<NamedProcess>{{501, "1700000000:250"}, {502, std::nullopt}};
    restart.bypassedProcesses = std::vector<NamedProcess>{{503, "1:2"}};
    const OrderedJson restartJson = restart.toJson();
    EXPECT_EQ(restartJson["restartPlayback"], true);
    EXPECT_EQ(restartJson["fullReset"], false);
    // Processes cross by pid and start token; the object numbers stay for older readers.
    EXPECT_EQ(restartJson["applications"][0]["processes"].dump(),
              R"([{"pid":501,"startToken":"1700000000:250"},{"pid":502}])");
    EXPECT_EQ(restartJson["bypassedProcesses"].dump(), R"([{"pid":503,"startToken":"1:2"}])");
    Json badName = roundTrip(restartJson);
    // The list is optional, but once present its contents must be right: a pid given as text fails
    // the record instead of making the list count as absent.
    badName["bypassedProcesses"][0]["pid"] = "503";
    EXPECT_THROW(QuitAudioSnapshot::fromJson(badName), JsonReadError);
    const QuitAudioSnapshot decoded = QuitAudioSnapshot::fromJson(roundTrip(restartJson));
    EXPECT_EQ(decoded, restart);
    EXPECT_TRUE(decoded.isRestart());

    QuitAudioSnapshot empty = quit;
    // An empty list must still be written, because reading requires the applications key.
    empty.applications.clear();
    EXPECT_EQ(QuitAudioSnapshot::fromJson(roundTrip(empty.toJson())), empty);
}

TEST(QuitAudioSnapshot, RequiredMembersFailTheWholeRecordAndNullReadsAsAbsent) {
    const Json valid = roundTrip(quitSnapshot().toJson());
    for (const char* required : {"sourcePID", "outputUID", "softwareVolume", "processing", "applications",
                                 "bypassedProcessObjectIDs"}) {
        // Starts from a fresh copy each time, so exactly one key is missing and the failure can be
        // put down to it.
        Json missing = valid;
        missing.erase(required);
        EXPECT_THROW(QuitAudioSnapshot::fromJson(missing), JsonReadError) << required;
    }
    Json wrongType = valid;
    // The bad number sits inside one application, yet the whole record must fail; dropping just
    // that entry would hide the damage.
    wrongType["applications"][0]["processObjectIDs"] = Json::array({-1});
    EXPECT_THROW(QuitAudioSnapshot::fromJson(wrongType), JsonReadError);
    Json infiniteGain = valid;
    // 1e300 is a valid double but far above the largest float, about 3.4e38.
    infiniteGain["softwareVolume"] = 1e300;  // no float: would read as an infinite gain
    EXPECT_THROW(QuitAudioSnapshot::fromJson(infiniteGain), JsonReadError);

    Json nulls = valid;
    nulls["restartPlayback"] = nullptr;
    nulls["recovery"] = nullptr;
    nulls["applications"][0]["outputUID"] = nullptr;
    // An unknown key is ignored, so a record from a writer that adds members can still be read.
    nulls["somethingNewer"] = 1;
    const QuitAudioSnapshot decoded = QuitAudioSnapshot::fromJson(nulls);
    EXPECT_EQ(decoded.restartPlayback, std::nullopt);
    EXPECT_EQ(decoded.recovery, std::nullopt);
    EXPECT_EQ(decoded.applications[0].outputUID, std::nullopt);
}

TEST(RestartAudioSnapshot, RoundTripsAndLeavesOutAbsentRoutedMutes) {
    RestartAudioSnapshot snapshot = recoverySnapshot();
    EXPECT_FALSE(snapshot.toJson().contains("independentMutes"));
    EXPECT_EQ(RestartAudioSnapshot::fromJson(roundTrip(snapshot.toJson())), snapshot);
    snapshot.independentMutes = std::map<std::string, bool>{{"headphones", true}};
    EXPECT_EQ(RestartAudioSnapshot::fromJson(roundTrip(snapshot.toJson())), snapshot);

    Json missingTones = roundTrip(snapshot.toJson());
    // Unlike independentMutes, the tones are required, so leaving them out is an error.
    missingTones.erase("applicationTones");
    EXPECT_THROW(RestartAudioSnapshot::fromJson(missingTones), JsonReadError);
    Json badApplication = roundTrip(snapshot.toJson());
    // The same strictness holds one level down, for a single member of one application.
    badApplication["applications"]["test.alto"].erase("muted");
    EXPECT_THROW(RestartAudioSnapshot::fromJson(badApplication), JsonReadError);
}

TEST(HandoffRecords, UnreadableRecordsCountAsAbsent) {
    test::TemporaryDirectory folder;
    // Cut off in the middle of an object, as a partly written file would be.
    test::writeText(folder / "snapshot.json", "{\"sourcePID\":");
    // Valid JSON but a number: readTrue accepts only the value true, so 1 does not count.
    test::writeText(folder / "abort.json", "1");
    // A folder where a file is expected must also read as absent, not raise an error.
    fs::create_directory(folder / "armed.json");
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioSnapshot>(folder / "snapshot.json"), std::nullopt);
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioSnapshot>(folder / "missing.json"), std::nullopt);
    EXPECT_FALSE(RestartAudioFiles::readTrue(folder / "abort.json"));
    EXPECT_EQ(RestartAudioFiles::read<std::int32_t>(folder / "armed.json"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
