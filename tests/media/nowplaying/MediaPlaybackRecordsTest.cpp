/*
 * Tests the value types behind the now-playing feature, without processes or timers. They form a
 * path: raw output bytes are cut into lines, a line is decoded to a kind and possibly a snapshot,
 * and a snapshot yields an identity, a playback position and the preview of a seek. Many tests
 * walk a table whose row name or input is printed when a check fails. The current time is passed
 * in as an argument, so no result depends on when the tests run.
 */
#include "foundation/text/Iso8601.h"
#include "media/core/MediaPlaybackSeekPreview.h"
#include "media/core/MediaPlaybackSnapshot.h"
#include "media/nowplaying/MediaPlaybackLineBuffer.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly {
namespace {

using Kind = MediaPlaybackLine::Kind;

// Dereferences the result without a check, so the text must be one the strict reader accepts, such
// as "2026-12-14T10:00:03Z". A fraction of a second or a missing zone leaves nothing to
// dereference.
WallTime at(const char* text) { return *iso8601::parseWholeSeconds(text); }

// The same table drives the adapter's own tests, so both sides keep one rule.
TEST(MediaPlaybackIdentity, FollowsTheSharedTableOfCases) {
    const auto cases = json::parse(test::readText(test::fixture("media/identity-cases.json")));
    // With an empty table the loop below would pass without having compared anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& row : cases) {
        const auto a = MediaPlaybackSnapshot::Identity::fromJson(row["a"]);
        const auto b = MediaPlaybackSnapshot::Identity::fromJson(row["b"]);
        EXPECT_EQ(a.isSameItem(b), row["same"].get<bool>()) << row["name"];
        // The comparison has to be symmetric, so that it makes no difference which of two
        // identities is asked about the other.
        EXPECT_EQ(b.isSameItem(a), row["same"].get<bool>()) << row["name"] << " (swapped)";
    }
}

TEST(MediaPlaybackIdentity, EncodesWithTheRecordsKeysAndWithoutAbsentValues) {
    // The two empty fields must vanish from the JSON instead of appearing as null. Both sides are
    // compared as JSON values, so white space and key order do not matter.
    const MediaPlaybackSnapshot::Identity identity{12, "vlc", std::nullopt, "T", std::nullopt};
    EXPECT_EQ(identity.toJson(), json::parse(R"({"processIdentifier":12,"bundleIdentifier":"vlc","title":"T"})"));
}

// The process identifier, the title and the playing flag are required, while optional fields may
// be missing or null. A value of the wrong type rejects the whole payload, even in an optional
// field. The identifier must be a whole number within 32 signed bits: 5.0 passes, 1.5 does not,
// and 2147483648 is one too large.
TEST(MediaPlaybackSnapshot, DecodesStrictly) {
    struct Row {
        const char* name;
        const char* payload;
        bool valid;
    };
    const Row rows[] = {
        {"minimal", R"({"processIdentifier":1,"title":"T","playing":true})", true},
        {"null optionals read as absent", R"({"processIdentifier":1,"title":"T","playing":false,"artist":null,"duration":null})", true},
        {"whole float pid", R"({"processIdentifier":5.0,"title":"T","playing":true})", true},
        {"missing title", R"({"processIdentifier":1,"playing":true})", false},
        {"null title", R"({"processIdentifier":1,"title":null,"playing":true})", false},
        {"missing playing", R"({"processIdentifier":1,"title":"T"})", false},
        {"pid beyond 32 bits", R"({"processIdentifier":2147483648,"title":"T","playing":true})", false},
        {"pid with a fraction", R"({"processIdentifier":1.5,"title":"T","playing":true})", false},
        {"pid as text", R"({"processIdentifier":"1","title":"T","playing":true})", false},
        {"duration as text", R"({"processIdentifier":1,"title":"T","playing":true,"duration":"300"})", false},
        {"playing as number", R"({"processIdentifier":1,"title":"T","playing":1})", false},
        {"artist as array", R"({"processIdentifier":1,"title":"T","playing":true,"artist":["a"]})", false},
    };
    for (const auto& row : rows) {
        // The payload is wrapped in a data line, so that it passes through the same decoder as
        // adapter output.
        const auto line = std::string(R"({"type":"data","payload":)") + row.payload + "}";
        EXPECT_EQ(decodeMediaPlaybackLine(line).kind, row.valid ? Kind::session : Kind::ignored) << row.name;
    }
}

// The round trip alone would not notice an absent value written as null, since null also reads
// back as absent. The two checks for missing keys cover that. The negative identifier and the
// non-ASCII title must survive unchanged.
TEST(MediaPlaybackSnapshot, RoundTripsAndOmitsAbsentValues) {
    MediaPlaybackSnapshot s;
    s.processIdentifier = -3;
    s.title = "曲";
    s.duration = 300;
    s.playing = true;
    const auto encoded = s.toJson();
    EXPECT_FALSE(encoded.contains("artist"));
    EXPECT_FALSE(encoded.contains("artworkData"));
    EXPECT_EQ(MediaPlaybackSnapshot::fromJson(encoded), s);
}

// A data line whose payload is null, missing or an empty object says that there is no session.
// That differs from a line that is ignored because it is malformed, has another type or lacks a
// required field: {} gives noSession, but a payload without a title gives ignored.
TEST(MediaPlaybackLines, DecodeToSessionsOrNothing) {
    struct Row {
        const char* line;
        Kind kind;
    };
    const Row rows[] = {
        {R"({"type":"data","payload":null})", Kind::noSession},
        {R"({"type":"data"})", Kind::noSession},
        {R"({"type":"data","payload":{}})", Kind::noSession},
        {R"({"type":"data","payload":{"processIdentifier":1,"playing":true}})", Kind::ignored},
        {R"({"type":"data","payload":{"processIdentifier":1,"title":"T","playing":true}})", Kind::session},
        {R"({"type":"log","payload":{"processIdentifier":1,"title":"T","playing":true}})", Kind::ignored},
        {R"({"type":"log","payload":{}})", Kind::ignored},
        {R"({"type":3})", Kind::ignored},
        {R"({"payload":null})", Kind::ignored},
        {R"(["data"])", Kind::ignored},
        {"", Kind::ignored},
        {"{\"type\":\"data\",\"payload\":null}\r", Kind::noSession},  // a carriage return is JSON white space
        {"not json", Kind::ignored},
        {"{\"type\":\"data\",\"payload\":{\"processIdentifier\":1,\"title\":\"\xff\",\"playing\":true}}", Kind::ignored},
    };
    // Bad input must come back as a kind, never as an exception. This includes the last row, whose
    // title holds the byte 0xff, which cannot occur in UTF-8.
    for (const auto& row : rows) EXPECT_EQ(decodeMediaPlaybackLine(row.line).kind, row.kind) << row.line;
}

TEST(MediaPlaybackLineBuffer, SplitsChunksIntoLines) {
    MediaPlaybackLineBuffer buffer;
    EXPECT_TRUE(buffer.append("{\"type\":").empty());
    // The chunk first completes the text left pending by the previous call. Only the line feed
    // ends a line: the blank line is returned as an empty string, the carriage return stays on
    // "second" for the JSON decoder to skip, and "thi" waits for its line end.
    EXPECT_EQ(buffer.append("\"data\"}\n\nsecond\r\nthi"), (std::vector<std::string>{"{\"type\":\"data\"}", "", "second\r"}));
    EXPECT_EQ(buffer.append("rd\n"), std::vector<std::string>{"third"});
}

// The limit applies to the pending bytes together with the new chunk, before any line is split
// off.
TEST(MediaPlaybackLineBuffer, HoldsAtMostItsCapacity) {
    MediaPlaybackLineBuffer buffer;
    EXPECT_TRUE(buffer.append(std::string(MediaPlaybackLineBuffer::capacity - 1, 'a')).empty());
    EXPECT_TRUE(buffer.append("b").empty());  // exactly the capacity stays pending
    EXPECT_TRUE(buffer.append("\n").empty()) << "one byte more discards everything, the line end included";
    // After the discard the buffer is empty and usable again, so "tail" is returned without any of
    // the dropped bytes in front of it.
    EXPECT_EQ(buffer.append("tail\nnext\n"), (std::vector<std::string>{"tail", "next"}));

    // The line itself would fit, but with its line feed the chunk is one byte over the limit. This
    // holds for a buffer with nothing pending too.
    MediaPlaybackLineBuffer whole;
    EXPECT_TRUE(whole.append(std::string(MediaPlaybackLineBuffer::capacity, 'a') + "\n").empty())
        << "a chunk beyond the capacity is dropped with its complete lines";
}

// The reader wants a capital T and Z, or an offset written with a colon, and it checks the
// calendar: 30 February and hour 24 are refused. Offsets are converted to UTC, so 11:30 at +01:30
// and 08:00 at -02:00 both mean 10:00Z and share one number.
TEST(Iso8601, WholeSecondsReaderIsStrict) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> secondsSince1970;
    };
    const Row rows[] = {
        {"2026-12-14T10:00:00Z", 1797242400},
        {"2026-12-14T11:30:00+01:30", 1797242400},
        {"2026-12-14T08:00:00-02:00", 1797242400},
        {"2026-12-14T10:00:00.5Z", std::nullopt},
        {"2026-12-14T10:00:00", std::nullopt},
        {"2026-12-14 10:00:00Z", std::nullopt},
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T10:00:00+0100", std::nullopt},
        {"2026-12-14t10:00:00z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = iso8601::parseWholeSeconds(row.text);
        if (!row.secondsSince1970) {
            EXPECT_FALSE(parsed) << row.text;
            continue;
        }
        // Stops the test here on failure, because the next check dereferences the parsed value.
        ASSERT_TRUE(parsed) << row.text;
        // The cast to seconds keeps the comparison independent of the tick length of the wall
        // clock type.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(parsed->time_since_epoch()).count(),
                  *row.secondsSince1970)
            << row.text;
    }
}

// Gives a seekable item of 300 s with no playback rate and none of the restricting flags set.
// Tests change single fields of it, so a changed result can be traced to that field.
MediaPlaybackSnapshot session(double elapsed, std::optional<std::string> timestamp, bool playing = true) {
    MediaPlaybackSnapshot s;
    s.processIdentifier = 40;
    s.title = "T";
    s.contentItemIdentifier = "/t/1";
    s.duration = 300;
    s.elapsedTime = elapsed;
    s.timestamp = std::move(timestamp);
    s.playing = playing;
    return s;
}

// While playing, the position is the reported elapsed time plus the age of the report times the
// rate, kept between 0 and a positive duration. With a report 3 s old, 10 at rate 2 gives 10 + 3 *
// 2 = 16, and 299 gives 305, which is cut to 300. A time stamp that is missing, unreadable or in
// the future adds nothing.
TEST(MediaPlaybackPosition, ExtrapolatesFromTheReport) {
    const auto now = at("2026-12-14T10:00:03Z");
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        double elapsed;
        std::optional<std::string> timestamp;
        bool playing;
        std::optional<double> rate;
        std::optional<double> duration;
        double expected;
    };
    const Row rows[] = {
        {"paused stays", 10, "2026-12-14T10:00:00Z", false, 1.0, 300.0, 10},
        {"rate 2, 3 s old", 10, "2026-12-14T10:00:00Z", true, 2.0, 300.0, 16},
        {"never beyond the duration", 299, "2026-12-14T10:00:00Z", true, 2.0, 300.0, 300},
        {"missing rate counts as 1", 10, "2026-12-14T10:00:00Z", true, std::nullopt, 300.0, 13},
        {"negative rate stops", 10, "2026-12-14T10:00:00Z", true, -1.0, 300.0, 10},
        {"rate that is not finite counts as 1", 10, "2026-12-14T10:00:00Z", true, nan, 300.0, 13},
        {"fractional time stamp is unreadable", 10, "2026-12-14T10:00:00.000Z", true, 1.0, 300.0, 10},
        {"time stamp in the future", 10, "2026-12-14T10:00:09Z", true, 1.0, 300.0, 10},
        {"negative elapsed raised to 0", -5, std::nullopt, true, 1.0, 300.0, 0},
        {"zero duration bounds nothing", 10, "2026-12-14T10:00:00Z", true, 1.0, 0.0, 13},
    };
    for (const auto& row : rows) {
        auto s = session(row.elapsed, row.timestamp, row.playing);
        s.playbackRate = row.rate;
        // Replaces the 300 s that session() filled in, so that the zero duration row takes effect.
        s.duration = row.duration;
        EXPECT_DOUBLE_EQ(s.position(now), row.expected) << row.name;
    }
}

// Seeking needs an elapsed time and a duration above zero, and none of the three flags may be
// true. A flag that is false counts the same as one that is absent.
TEST(MediaPlaybackPosition, CanSeekOnlyAKnownSeekableItem) {
    struct Row {
        const char* name;
        void (*change)(MediaPlaybackSnapshot&);
        bool canSeek;
    };
    const Row rows[] = {
        {"plain item", [](MediaPlaybackSnapshot&) {}, true},
        {"live stream", [](MediaPlaybackSnapshot& s) { s.isLiveStream = true; }, false},
        {"advertisement", [](MediaPlaybackSnapshot& s) { s.isAdvertisement = true; }, false},
        {"skip prohibited", [](MediaPlaybackSnapshot& s) { s.prohibitsSkip = true; }, false},
        {"zero duration", [](MediaPlaybackSnapshot& s) { s.duration = 0; }, false},
        {"no duration", [](MediaPlaybackSnapshot& s) { s.duration.reset(); }, false},
        {"no elapsed time", [](MediaPlaybackSnapshot& s) { s.elapsedTime.reset(); }, false},
        {"flags false", [](MediaPlaybackSnapshot& s) { s.isLiveStream = false; s.prohibitsSkip = false; }, true},
    };
    for (const auto& row : rows) {
        // A fresh item for each row keeps one row's change from leaking into the next.
        auto s = session(30, std::nullopt);
        row.change(s);
        EXPECT_EQ(s.canSeek(), row.canSeek) << row.name;
    }
}

// Seconds are cut off, not rounded, so 59.9 stays 0:59. Hours appear from 3600 on: 3725 is 1 h, 2
// min and 5 s, giving 1:02:05. The value 9223372036854775808 is one more than a signed 64-bit
// integer can hold, so it gets the dashes like the negative and non-finite values.
TEST(MediaPlaybackPosition, TimeTexts) {
    const std::pair<std::optional<double>, const char*> rows[] = {
        {0.0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3599.99, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {std::nullopt, "—:—"}, {-1, "—:—"}, {std::numeric_limits<double>::infinity(), "—:—"},
        {std::numeric_limits<double>::quiet_NaN(), "—:—"}, {9223372036854775808.0, "—:—"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(MediaPlaybackSnapshot::timeText(value), text) << text;
}

TEST(MediaPlaybackSeekPreview, TargetIsBoundedByTheItem) {
    const auto now = at("2026-12-14T10:00:00Z");
    EXPECT_EQ(MediaPlaybackSeekPreview::make(session(30, std::nullopt), 400, now).target, 300);
    EXPECT_EQ(MediaPlaybackSeekPreview::make(session(30, std::nullopt), -5, now).target, 0);
    // Without a duration there is no upper bound, so 90 is kept as the target and also serves as
    // the duration of the preview.
    auto unknownLength = session(30, std::nullopt);
    unknownLength.duration.reset();
    const auto preview = MediaPlaybackSeekPreview::make(unknownLength, 90, now);
    EXPECT_EQ(preview.target, 90);
    EXPECT_EQ(preview.duration, 90);
}

// The seek asks for 120 at 10:00:00 and is judged one second later, when playback should have
// reached about 121. The preview is kept while reports are far from that, either behind or ahead,
// and dropped once one comes close: 121.8 is still close enough, 60 and 200 are not.
TEST(MediaPlaybackSeekPreview, KeepsUntilTheReportsCatchUp) {
    const auto requested = at("2026-12-14T10:00:00Z");
    const auto preview = MediaPlaybackSeekPreview::make(session(30, "2026-12-14T09:59:58Z"), 120, requested);
    const auto now = at("2026-12-14T10:00:01Z");
    struct Row {
        const char* name;
        MediaPlaybackSnapshot report;
        bool keep;
    };
    // Time stamp and position equal those of the first row, which is kept, so only the different
    // item can end the preview here.
    auto otherItem = session(30, "2026-12-14T09:59:58Z");
    otherItem.contentItemIdentifier = "/t/2";
    // Position 30 is far from 121, so the preview cannot end here because the seek arrived; the
    // live flag has to end it.
    auto live = session(30, "2026-12-14T10:00:01Z");
    live.isLiveStream = true;
    const Row rows[] = {
        {"still the old report", session(30, "2026-12-14T09:59:58Z"), true},
        {"arrived at 121", session(121, "2026-12-14T10:00:01Z"), false},
        {"at 60 with a new time stamp", session(60, "2026-12-14T10:00:01Z"), true},
        {"far beyond where the seek would be", session(200, "2026-12-14T10:00:01Z"), true},
        {"a little beyond, where playback since the seek took it", session(121.8, "2026-12-14T10:00:01Z"), false},
        {"another item", otherItem, false},
        {"no longer seekable", live, false},
    };
    for (const auto& row : rows) EXPECT_EQ(preview.shouldKeep(row.report, now), row.keep) << row.name;
}

}  // namespace
}  // namespace tessaly
