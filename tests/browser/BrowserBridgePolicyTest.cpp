/*
 * Pins down how a browser extension is paired with the application and how its messages are
 * checked and decoded. The credential tests work on real files under a temporary home: a token is
 * created, stored, loaded back and refused when the file is not exactly right. The policy tests
 * are pure calls, from splitting handshake lines into headers, through the origin check and the
 * pairing request, to comparing tokens and building the pairing code. The message tests decode a
 * report and encode a response. Most cases sit in tables of near misses, and one 43-character
 * token serves throughout as the valid value.
 */
#include "BrowserTabFixtures.h"

#include "browser/core/BrowserBridgeMessage.h"
#include "browser/core/BrowserBridgePolicy.h"
#include "browser/core/BrowserPairingCredential.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include <sys/stat.h>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Scheme and extension ID with no trailing slash, port or path, which is the exact form the origin
// check accepts. The refused rows are mostly built by adding to this string.
const std::string origin = std::string("chrome-extension://") + identity::chromiumExtensionID;
// Has 43 characters (26 letters, 10 digits, '-', '_' and 5 more letters), so it meets the required
// length and uses each kind of character the format allows. Rows that swap one character keep the
// length and break only the alphabet.
const std::string tokenT = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// Members are initialised in the order they are declared, so the home must stay first: the folder
// path is built from its root, and the file path from the folder. GoogleTest makes a new fixture
// for each test, so no credential carries over.
class BrowserPairingCredentialTest : public ::testing::Test {
protected:
    ScopedXdgHome home;
    fs::path folder = home.root() / "XDG_DATA_HOME" / "tessaly" / "BrowserConnection";
    fs::path file = folder / "pairing-v1";

    // Bypasses create() so that a test can store bytes create() would not write. Opening the
    // stream truncates the file, so each call replaces the former content, and the temporary
    // stream closes at the end of the statement, before load() reads.
    void place(const std::string& bytes) {
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

TEST_F(BrowserPairingCredentialTest, CreatesAnOwnerOnlyTokenThatLoadsBack) {
    // Under 022 a file requested with 0666 would become 0644, and under 0 it would stay 0666.
    // Expecting exactly 0600 and 0700 in both passes shows that the modes do not depend on the
    // caller's mask.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE(mask);
        // The folder has to go too, or the second pass would check the mode left by the first.
        fs::remove_all(folder);
        // The mask belongs to the whole process, so it is put back right after create(), before
        // the checks run.
        const mode_t previous = ::umask(mask);
        const std::string token = BrowserPairingCredential::create();
        ::umask(previous);
        EXPECT_TRUE(std::regex_match(token, std::regex("^[A-Za-z0-9_-]{43}$"))) << "token of " << token.size();
        EXPECT_EQ(BrowserPairingCredential::load(), token);
        // No line end is stored; load() refuses a token followed by one.
        EXPECT_EQ(fs::file_size(file), 43u);
        EXPECT_EQ(files::permissions(file), 0600u);
        EXPECT_EQ(files::permissions(folder), 0700u);
    }
    // A second token replaces the first.
    const std::string first = *BrowserPairingCredential::load();
    const std::string second = BrowserPairingCredential::create();
    EXPECT_NE(first, second);
    EXPECT_EQ(BrowserPairingCredential::load(), second);
}

TEST_F(BrowserPairingCredentialTest, LoadsOnlyAWellFormedRegularFile) {
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt) << "no file";
    // Most bad rows keep 43 bytes so that length alone cannot reject them. The non-ASCII row, for
    // instance, is 2 bytes plus the 41 left after dropping two characters.
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"token", tokenT, true},
        {"token and line end", tokenT + "\n", false},
        {"42 bytes", tokenT.substr(1), false},
        {"empty", "", false},
        {"plus", "+" + tokenT.substr(1), false},
        {"slash", "/" + tokenT.substr(1), false},
        {"padding", tokenT.substr(1) + "=", false},
        {"space", " " + tokenT.substr(1), false},
        {"non-ASCII in 43 bytes", "\xc3\xa9" + tokenT.substr(2), false},
        {"NUL", std::string(1, '\0') + tokenT.substr(1), false},
        {"a megabyte", std::string(1 << 20, 'a'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        place(row.bytes);
        EXPECT_EQ(BrowserPairingCredential::load(), row.valid ? std::optional(row.bytes) : std::nullopt);
        EXPECT_TRUE(fs::exists(file)) << "a foreign file stays as it is";
    }
    // A link to a valid token is not followed; a folder in the file's place is no token.
    const fs::path elsewhere = home.root() / "elsewhere";
    // The link's target holds a valid token, so a nullopt can only come from the link itself.
    std::ofstream(elsewhere, std::ios::binary) << tokenT;
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt) << "link";
    // Removes the link, not the file it points to, and frees the name for the folder.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt) << "folder";
    EXPECT_THROW(BrowserPairingCredential::create(), BrowserPairingCredential::Error) << "a folder cannot be replaced";
}

TEST_F(BrowserPairingCredentialTest, FailsWhenTheFolderCannotBeMade) {
    fs::create_directories(folder.parent_path());
    // A regular file takes the folder's name, so the folder cannot be created. Its parent must
    // exist first, or this write would fail silently and leave nothing in the way.
    std::ofstream(folder) << "in the way";
    EXPECT_THROW(BrowserPairingCredential::fileURL(), BrowserPairingCredential::Error);
    EXPECT_THROW(BrowserPairingCredential::create(), BrowserPairingCredential::Error);
    // Unlike the two calls above, load() reports an unusable location as an absent token and does
    // not throw.
    EXPECT_EQ(BrowserPairingCredential::load(), std::nullopt);
}

TEST(BrowserBridgePolicy, RecognisesOnlyThePairingRequest) {
    // Whitespace between JSON tokens is accepted, but the size is bounded. The text before the
    // padding has 14 bytes and the closing brace adds 1, so 112 spaces give 127 bytes, which
    // passes, and 113 give 128, which does not. An extra key also disqualifies the object, so a
    // message carrying a token is not taken for a pairing request.
    struct Row {
        std::string message;
        bool pairing;
    } rows[] = {
        {R"({"type":"pair"})", true},
        {" {\n\t\"type\" :\r\n \"pair\" } \n", true},
        {std::string(R"({"type":"pair")") + std::string(127 - 15, ' ') + "}", true},
        {std::string(R"({"type":"pair")") + std::string(128 - 15, ' ') + "}", false},
        {R"({"type":"pair","token":"x"})", false},
        {R"({"type":"Pair"})", false},
        {R"({"type":["pair"]})", false},
        {R"({"type":1})", false},
        {R"({"kind":"pair"})", false},
        {R"([{"type":"pair"}])", false},
        {R"("pair")", false},
        {R"({})", false},
        {R"({"type":"pair")", false},
        {"{\"type\":\"pair\"}\xff", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BrowserBridgePolicy::isPairingRequest(row.message), row.pairing) << row.message;
}

TEST(BrowserBridgePolicy, AcceptsExactlyOneOriginOfTheOwnExtension) {
    using Headers = std::vector<BrowserBridgePolicy::Header>;
    // The header name matches in any letter case, while the value must match byte for byte.
    // Comparing only a parsed host would let the port, query, fragment and user information rows
    // through. Two origins are refused even when equal, so the headers must arrive with repeats
    // intact.
    struct Row {
        const char* name;
        Headers headers;
        bool accepted;
    } rows[] = {
        {"own extension", {{"Host", "127.0.0.1"}, {"Origin", origin}}, true},
        {"lower-case name", {{"origin", origin}}, true},
        {"mixed-case name", {{"oRiGiN", origin}}, true},
        {"no origin", {{"Host", "127.0.0.1"}}, false},
        {"two equal origins", {{"Origin", origin}, {"origin", origin}}, false},
        {"trailing slash", {{"Origin", origin + "/"}}, false},
        {"port", {{"Origin", origin + ":443"}}, false},
        {"empty port", {{"Origin", origin + ":"}}, false},
        {"query", {{"Origin", origin + "?a=1"}}, false},
        {"fragment", {{"Origin", origin + "#f"}}, false},
        {"user information", {{"Origin", "chrome-extension://user:pw@" + std::string(identity::chromiumExtensionID)}}, false},
        {"upper-case host", {{"Origin", "chrome-extension://JOFJOHIAONKDNPGIBNMMAGJPFBEPBEOI"}}, false},
        {"upper-case scheme", {{"Origin", "Chrome-Extension://" + std::string(identity::chromiumExtensionID)}}, false},
        {"other extension", {{"Origin", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}, false},
        {"web page", {{"Origin", "https://example.com"}}, false},
        {"null", {{"Origin", "null"}}, false},
        {"empty", {{"Origin", ""}}, false},
        {"header named like origin", {{"X-Origin", origin}}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(BrowserBridgePolicy::acceptsOrigin(row.headers), row.accepted) << row.name;
}

TEST(BrowserBridgePolicy, ReadsTheHandshakesHeaderLinesAsSent) {
    using Headers = std::vector<BrowserBridgePolicy::Header>;
    // The first line is dropped whatever it holds, even if it looks like an Origin header. Others
    // split at the first colon, with blanks around the value trimmed, so "A:" gives an empty
    // value. Repeats must survive, because acceptsOrigin() refuses a second origin and could not
    // see one that had been merged.
    struct Row {
        const char* name;
        std::string head;
        Headers headers;
    } rows[] = {
        {"request line skipped", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin:  " + origin + " ",
         {{"Host", "127.0.0.1"}, {"Origin", origin}}},
        {"repeats and letter case kept", "GET / HTTP/1.1\r\norigin: a\r\nORIGIN:b", {{"origin", "a"}, {"ORIGIN", "b"}}},
        {"bare line ends", "GET /\nOrigin: a\nX: b", {{"Origin", "a"}, {"X", "b"}}},
        {"a colon in the value", "GET /\r\nOrigin: chrome-extension://x:1", {{"Origin", "chrome-extension://x:1"}}},
        {"lines without a name skipped", "GET /\r\nno colon\r\n: value\r\n \t: x\r\nA:", {{"A", ""}}},
        {"request line only", "Origin: " + origin, {}},
        {"nothing", "", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(BrowserBridgePolicy::handshakeHeaders(row.head), row.headers) << row.name;
}

TEST(BrowserBridgePolicy, AuthenticatesOnlyTheWholeToken) {
    std::string oneOff = tokenT;
    // Index 42 is the last of the 43 characters, so a comparison that stops one short would
    // wrongly pass this row.
    oneOff[42] = 'f';
    // Equality is not enough: both sides must also have the token's length, which is why two equal
    // 44-byte strings and two empty ones fail. The empty case matters when no token is at hand on
    // either side.
    struct Row {
        const char* name;
        std::string presented, token;
        bool authenticated;
    } rows[] = {
        {"equal", tokenT, tokenT, true},
        {"last character off", oneOff, tokenT, false},
        {"first character off", "B" + tokenT.substr(1), tokenT, false},
        {"42-byte prefix", tokenT.substr(0, 42), tokenT, false},
        {"44 bytes starting with the token", tokenT + "x", tokenT, false},
        {"both 44 bytes and equal", tokenT + "x", tokenT + "x", false},
        {"two empty strings", "", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BrowserBridgePolicy::authenticates(row.presented, row.token), row.authenticated) << row.name;
}

TEST(BrowserBridgePolicy, PairingCodeNamesTheBuild) {
    EXPECT_EQ(BrowserBridgePolicy::pairingReply(tokenT, std::string(identity::developmentBundleID)),
              R"({"pairingCode":"qz1.dev.)" + tokenT + R"("})");
    // The prefix "qz1.dev." has 8 characters and the token 43, giving 51. With "qz1.release." it
    // is 12 + 43 = 55, the size expected below when there is no bundle ID.
    EXPECT_EQ(BrowserBridgePolicy::pairingCode(tokenT, std::string(identity::developmentBundleID)).size(), 51u);
    EXPECT_EQ(BrowserBridgePolicy::pairingCode(tokenT, std::string(identity::productionBundleID)), "qz1.release." + tokenT);
    EXPECT_EQ(BrowserBridgePolicy::pairingCode(tokenT, std::nullopt).size(), 55u);
    // Having "dev" as a middle part of the ID does not select the dev channel; an unrecognised ID
    // falls back to release.
    EXPECT_EQ(BrowserBridgePolicy::buildChannel(std::string("x.dev.y")), "release");
}

TEST(BrowserBridgeMessage, DecodesTheExtensionsReport) {
    Json report{{"token", tokenT},
                {"snapshot", snapshot(sessionS, 1'767'225'600, {tab(3, 0.5)}, BrowserKind::chrome).toJson()},
                {"events", {"browser.extension.more", "other"}},
                {"unknown", 1}};
    const auto message = BrowserBridgeMessage::decode(report.dump());
    EXPECT_EQ(message.token, tokenT);
    EXPECT_EQ(message.snapshot, snapshot(sessionS, 1'767'225'600, {tab(3, 0.5)}, BrowserKind::chrome));
    EXPECT_EQ(message.events, (std::vector<std::string>{"browser.extension.more", "other"}));
    // A null list counts as no events. The report keeps this null from here on, so the rows below
    // start from a message that still decodes.
    report["events"] = nullptr;
    EXPECT_TRUE(BrowserBridgeMessage::decode(report.dump()).events.empty());

    struct Row {
        const char* name;
        std::function<void(Json&)> change;
    } rows[] = {
        {"no token", [](Json& m) { m.erase("token"); }},
        {"token a number", [](Json& m) { m["token"] = 43; }},
        {"no snapshot", [](Json& m) { m.erase("snapshot"); }},
        {"snapshot without tabs", [](Json& m) { m["snapshot"].erase("tabs"); }},
        {"events not an array", [](Json& m) { m["events"] = "browser.extension.more"; }},
        {"an event not a string", [](Json& m) { m["events"] = {1}; }},
        {"an array", [](Json& m) { m = Json::array({m}); }},
    };
    for (const auto& row : rows) {
        // Each row changes its own copy, so exactly one defect is present at a time.
        Json changed = report;
        row.change(changed);
        try {
            BrowserBridgeMessage::decode(changed.dump());
            ADD_FAILURE() << row.name << " decoded";
        } catch (const JsonReadError& error) {
            // The error text must not quote the message, since most rows still carry the real
            // token and the text may end up in a log. Any other exception type escapes the handler
            // and fails the test.
            EXPECT_EQ(std::string(error.what()).find(tokenT), std::string::npos) << row.name << ": the token stays out";
        }
    }
    // The limit is inclusive: a message of exactly the maximum size decodes, and one byte more
    // throws.
    EXPECT_THROW(BrowserBridgeMessage::decode(paddedTo(report, browserBridgeMaximumMessageBytes + 1)), JsonReadError);
    EXPECT_NO_THROW(BrowserBridgeMessage::decode(paddedTo(report, browserBridgeMaximumMessageBytes)));
}

TEST(BrowserBridgeMessage, ResponseLeavesOutAnAbsentRevision) {
    BrowserBridgeResponse response;
    // An unset revision drops its key altogether, whereas an empty command list is still written
    // as [].
    EXPECT_EQ(response.encode(), R"({"commands":[]})");
    response.extensionRevision = "R1";
    response.commands.push_back(command(sessionS, 3, 1'767'225'600, 0.3, std::nullopt));
    const auto decoded = BrowserBridgeResponse::decode(response.encode());
    EXPECT_EQ(decoded.extensionRevision, "R1");
    // Stops the test here on a wrong count, because the next line indexes the first command.
    ASSERT_EQ(decoded.commands.size(), 1u);
    // Compared without tolerance, so 0.3 has to come back from its JSON text as the same number.
    EXPECT_EQ(decoded.commands[0].volume, 0.3);
}

}  // namespace
}  // namespace tessaly
