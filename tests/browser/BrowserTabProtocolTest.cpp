/*
 * Checks the rules a tab snapshot and a tab command must meet, and the JSON both are written in.
 * The two rule tables make one change per row to a record that otherwise passes, so a failing row
 * names the rule that moved. Decoding and validity are separate steps: decode() judges the shape
 * of the text and throws JsonReadError, while isValid() and matches() judge the values against a
 * time handed in. The last test covers the mapping from bundle identifier to browser.
 */
#include "BrowserTabFixtures.h"

#include "browser/core/BrowserTabProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tessaly {
namespace {

using namespace test;

// The current time in seconds, passed to isValid() and matches() by hand. With the clock out of
// play, the edges at five seconds can be hit exactly, and from a millisecond away.
constexpr double now = 1'767'225'600;

// Joins count copies of piece. The title rows feed it an emoji plus skin tone, two code points
// that make one visible character, so 512 copies hold 1024 code points and still pass: the limit
// counts characters as a reader sees them.
std::string repeated(const std::string& piece, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += piece;
    return result;
}

// Ids run from 0 to count - 1 and so stay distinct. The 257-tab row then fails on the number of
// tabs, not on a repeated id.
std::vector<BrowserAudioTab> tabs(int count) {
    std::vector<BrowserAudioTab> result;
    for (int i = 0; i < count; ++i) result.push_back(tab(i));
    return result;
}

TEST(BrowserTabSnapshot, IsValidOnlyWithinItsRules) {
    // NaN compares false with every number, so a check phrased as "reject when below or above"
    // would let it through. The NaN rows for time and volume guard against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The time window is lopsided: exactly 5 s ahead still passes, while exactly 5 s old does not.
    struct Row {
        const char* name;
        std::function<void(BrowserTabSnapshot&)> change;
        bool valid;
    } rows[] = {
        {"as made", [](auto&) {}, true},
        {"no tabs", [](auto& s) { s.tabs.clear(); }, true},
        {"5 s ahead", [](auto& s) { s.updatedAt = now + 5; }, true},
        {"more than 5 s ahead", [](auto& s) { s.updatedAt = now + 5.001; }, false},
        {"just under 5 s old", [](auto& s) { s.updatedAt = now - 4.999; }, true},
        {"5 s old", [](auto& s) { s.updatedAt = now - 5; }, false},
        {"time not a number", [&](auto& s) { s.updatedAt = nan; }, false},
        {"256 tabs", [](auto& s) { s.tabs = tabs(256); }, true},
        {"257 tabs", [](auto& s) { s.tabs = tabs(257); }, false},
        {"same tab id twice", [](auto& s) { s.tabs = {tab(4), tab(4)}; }, false},
        {"tab id 0", [](auto& s) { s.tabs = {tab(0)}; }, true},
        {"tab id -1", [](auto& s) { s.tabs = {tab(-1)}; }, false},
        {"512 characters of two code points each", [](auto& s) { s.tabs[0].title = repeated("👍🏽", 512); }, true},
        {"513 such characters", [](auto& s) { s.tabs[0].title = repeated("👍🏽", 513); }, false},
        {"volume -0", [](auto& s) { s.tabs[0].volume = -0.0; }, true},
        {"volume 0", [](auto& s) { s.tabs[0].volume = 0; }, true},
        {"volume 1", [](auto& s) { s.tabs[0].volume = 1; }, true},
        {"volume NaN", [&](auto& s) { s.tabs[0].volume = nan; }, false},
        {"volume infinite", [&](auto& s) { s.tabs[0].volume = infinity; }, false},
        {"volume -0.01", [](auto& s) { s.tabs[0].volume = -0.01; }, false},
        {"volume 1.0000001", [](auto& s) { s.tabs[0].volume = 1.0000001; }, false},
        {"session not a UUID", [](auto& s) { s.session = "session"; }, false},
        {"session in braces", [](auto& s) { s.session = "{" + sessionS + "}"; }, false},
        {"session in lower case", [](auto& s) { s.session = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }, true},
        {"document not a UUID", [](auto& s) { s.tabs[0].documentID = "D"; }, false},
    };
    for (const auto& row : rows) {
        auto subject = snapshot(sessionS, now, {tab(3)});
        row.change(subject);
        EXPECT_EQ(subject.isValid(now), row.valid) << row.name;
    }
}

TEST(BrowserTabCommand, MatchesOnlyItsOwnCurrentTab) {
    // Tab 4 carries documentE so that the "other document" row names a document the snapshot does
    // hold, but under another tab. Id and document have to agree on the same tab.
    const auto reporting = snapshot(sessionS, now, {tab(3), tab(4, 1, false, documentE)});
    struct Row {
        const char* name;
        std::function<void(BrowserTabCommand&)> change;
        bool matches;
    } rows[] = {
        {"mute only", [](auto& c) { c.volume.reset(); c.muted = true; }, true},
        {"volume and any mute", [](auto& c) { c.volume = 0.5; c.muted = false; }, true},
        {"neither volume nor mute", [](auto& c) { c.volume.reset(); c.muted.reset(); }, false},
        {"volume 1.5 with mute", [](auto& c) { c.volume = 1.5; c.muted = true; }, false},
        {"id not a UUID", [](auto& c) { c.id = "7"; }, false},
        {"session in another case", [](auto& c) { c.session = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }, false},
        {"other document of the tab", [](auto& c) { c.documentID = documentE; }, false},
        {"tab gone", [](auto& c) { c.tabID = 9; }, false},
        {"made 5 s ahead", [](auto& c) { c.createdAt = now + 5; }, true},
        {"made 5 s ago", [](auto& c) { c.createdAt = now - 5; }, false},
    };
    // The session row uses a lower-case spelling that isValid() accepts in a snapshot. matches()
    // refuses it, so the session is compared by its exact text.
    for (const auto& row : rows) {
        auto subject = command(sessionS, 3, now - 1, 0.5, std::nullopt);
        row.change(subject);
        EXPECT_EQ(subject.matches(reporting, now), row.matches) << row.name;
    }
    EXPECT_FALSE(command(sessionS, 3, now, 0.5, std::nullopt).matches(snapshot(sessionS, now, {}), now));
}

TEST(BrowserTabRecords, EncodeOnlyWhatIsPresentAndReadBackTheSame) {
    const auto bare = snapshot(sessionS, now, {tab(3)});
    const Json encoded = Json::parse(bare.encode());
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"session", "tabs", "updatedAt"}));
    EXPECT_EQ(encoded["tabs"][0].size(), 6u) << "no optional tab member written as null";

    auto full = bare;
    full.browser = BrowserKind::edge;
    full.extensionRevision = "2.1";
    full.tabs[0].browserMuted = true;
    // Set to false rather than left out, so the round trip also shows that false is kept apart
    // from absent.
    full.tabs[0].siteMuted = false;
    full.tabs[0].nativeMuteSupported = true;
    EXPECT_EQ(BrowserTabSnapshot::decode(full.encode()), full);
    EXPECT_EQ(Json::parse(full.encode())["browser"], "edge");

    auto sent = command(sessionS, 3, now, std::nullopt, true);
    const Json commandJson = Json::parse(sent.encode());
    // The command has no volume, so the expected text has none either. Comparing parsed documents
    // keeps whitespace out of the check.
    EXPECT_EQ(commandJson, Json::parse(R"({"id":")" + commandID + R"(","session":")" + sessionS +
                                       R"(","tabID":3,"documentID":")" + documentD +
                                       R"(","createdAt":1767225600,"muted":true})"));
    sent.volume = 0.25;
    sent.preservePageState = true;
    const auto back = BrowserTabCommand::decode(sent.encode());
    EXPECT_EQ(back.volume, 0.25);
    EXPECT_EQ(back.preservePageState, true);
}

TEST(BrowserTabRecords, DecodeStrictlyButTolerateWhatMayBeAbsent) {
    // "D" here and "S" below are not UUIDs, and the time is 1.5, yet the plain row decodes. Those
    // rules belong to isValid(), so a decoded snapshot still has to be checked.
    const std::string tabText = R"({"id":3,"documentID":"D","title":"T","volume":0.5,"muted":false,"playing":true})";
    auto snapshotText = [&](const std::string& extra, const std::string& tab) {
        return R"({"session":"S","updatedAt":1.5,"tabs":[)" + tab + "]" + extra + "}";
    };
    struct Row {
        const char* name;
        std::string text;
        bool decodes;
    } rows[] = {
        {"plain", snapshotText("", tabText), true},
        {"null browser", snapshotText(R"(,"browser":null)", tabText), true},
        {"unknown member", snapshotText(R"(,"colour":"red")", tabText), true},
        {"browser of another make", snapshotText(R"(,"browser":"firefox")", tabText), false},
        {"browser in capitals", snapshotText(R"(,"browser":"Chrome")", tabText), false},
        {"tab id 3.0", snapshotText("", R"({"id":3.0,"documentID":"D","title":"T","volume":0.5,"muted":false,"playing":true})"), true},
        {"tab id 3.5", snapshotText("", R"({"id":3.5,"documentID":"D","title":"T","volume":0.5,"muted":false,"playing":true})"), false},
        {"tab without title", snapshotText("", R"({"id":3,"documentID":"D","volume":0.5,"muted":false,"playing":true})"), false},
        {"muted as text", snapshotText("", R"({"id":3,"documentID":"D","title":"T","volume":0.5,"muted":"no","playing":true})"), false},
        {"null time", R"({"session":"S","updatedAt":null,"tabs":[]})", false},
        {"tabs not a list", R"({"session":"S","updatedAt":1,"tabs":{}})", false},
        {"a list", "[]", false},
        {"not JSON", "{", false},
        {"number beyond range", R"({"session":"S","updatedAt":1e400,"tabs":[]})", false},
    };
    for (const auto& row : rows) {
        bool decoded = true;
        // Only JsonReadError counts as a refusal; another exception type leaves the test body and
        // fails it. Even 1e400, which overflows a double, has to surface as this type.
        try {
            BrowserTabSnapshot::decode(row.text);
        } catch (const JsonReadError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, row.decodes) << row.name;
    }
    // A null browser counts as absent, not as an error, and effectiveBrowser() then falls back to
    // Safari.
    const auto withNullBrowser = BrowserTabSnapshot::decode(snapshotText(R"(,"browser":null)", tabText));
    EXPECT_FALSE(withNullBrowser.browser.has_value());
    EXPECT_EQ(withNullBrowser.effectiveBrowser(), BrowserKind::safari);
}

TEST(BrowserKind, KnowsBrowsersOnlyByTheirExactBundleIdentifier) {
    EXPECT_EQ(BrowserKind::application("com.apple.Safari"), BrowserKind::safari);
    EXPECT_EQ(BrowserKind::application("com.brave.Browser"), BrowserKind::brave);
    // A change of case alone is enough to miss, and the miss gives an empty optional rather than a
    // default browser.
    EXPECT_FALSE(BrowserKind::application("com.apple.safari").has_value());
}

}  // namespace
}  // namespace tessaly
