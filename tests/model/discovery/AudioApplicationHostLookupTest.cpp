/*
 * Checks how a helper process is traced to its application by questioning a command line tool
 * three times: for the helper's coalition, for the application holding that coalition, and for
 * that application's details. Each answer supplies an argument for the next question, and any
 * doubt ends the search with no result. Most tests replace the tool with canned text and count the
 * questions, which shows where a search stopped. The rest cover the parser for that text, the
 * runner that limits a real child process, and the standard lookup on Linux.
 */
#include "model/discovery/AudioApplicationHostLookup.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

namespace HostLookup = AudioApplicationHostLookup;
using Arguments = std::vector<std::string>;

// The tool's three answers for helper 4321 whose coalition 77 holds the application 4000.
struct Answers {
    // The defaults form one consistent, successful conversation, so a test replaces just the
    // answer it wants to break. Coalition 77 has to agree in the first and third.
    std::optional<std::string> member = "\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=77\n";
    std::optional<std::string> find = "\"ASN:0x0-0x1a2b:\" \"Corvid\"\n";
    std::optional<std::string> application =
        "\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=4000\n\"LSBundlePath\"=\"/Applications/Corvid.app\"\n";
};

// Keeps the questions along with the result, since two searches without a result may have stopped
// at different steps.
struct Lookup {
    std::optional<std::string> url;
    std::vector<Arguments> queries;
};

Lookup lookUp(std::int32_t pid, const Answers& answers, bool isApplication = true) {
    Lookup result;
    auto run = [&](const Arguments& arguments) {
        result.queries.push_back(arguments);
        const std::optional<std::string>* replies[] = {&answers.member, &answers.find, &answers.application};
        // Replies go by the number of the call, not by its arguments: the first call gets index 0,
        // the third index 2. The min keeps a surplus call inside the array, and it would still
        // show up in queries.
        return *replies[std::min<std::size_t>(result.queries.size(), 3) - 1];
    };
    result.url = HostLookup::ownerURL(pid, run, [&](const std::string&) { return isApplication; });
    return result;
}

TEST(AudioApplicationHostLookup, FindsTheApplicationOfTheHelpersCoalition) {
    auto lookup = lookUp(4321, {});
    EXPECT_EQ(lookup.url, "/Applications/Corvid.app");
    // The helper's identifier, the coalition 77 and the application's ASN each move from one
    // answer into the next command. The ASN loses its quotes but keeps its final colon.
    EXPECT_EQ(lookup.queries,
              (std::vector<Arguments>{
                  {"info", "-only", "LSApplicationMemberCoalitionIDKey,pid", "-long", "-app", "4321"},
                  {"find", "LSApplicationCoalitionIDKey=77"},
                  {"info", "-only", "LSApplicationCoalitionIDKey,pid,bundlepath", "-long", "-app", "ASN:0x0-0x1a2b:"},
              }));
}

// The last number of each case is how many questions may be asked. One more would mean a bad
// answer was accepted, one fewer that a good one was refused.
TEST(AudioApplicationHostLookup, EveryDoubtAnswersNothingAndStopsAsking) {
    struct Case {
        const char* name;
        std::int32_t pid;
        Answers answers;
        std::size_t queries;
    };
    // Each helper replaces one answer and leaves the other two valid, so that answer alone can be
    // the reason for the failure.
    auto member = [](std::optional<std::string> text) { Answers a; a.member = std::move(text); return a; };
    auto find = [](std::optional<std::string> text) { Answers a; a.find = std::move(text); return a; };
    auto application = [](std::optional<std::string> text) { Answers a; a.application = std::move(text); return a; };
    // The value is inserted as it stands, so a case must supply its own quotes. That is how the
    // unquoted path and the bare number can be tested.
    auto bundlePath = [&](const std::string& value) {
        return application("\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=4000\n\"LSBundlePath\"=" + value + "\n");
    };
    const std::vector<Case> cases{
        {"identifier 0", 0, {}, 0},
        {"identifier 1", 1, {}, 0},
        {"no first answer", 4321, member(std::nullopt), 1},
        {"empty first answer", 4321, member(""), 1},
        {"answer for another process", 4321, member("\"pid\"=4322\n\"LSApplicationMemberCoalitionIDKey\"=77\n"), 1},
        {"pid with a trailing space", 4321, member("\"pid\"=4321 \n\"LSApplicationMemberCoalitionIDKey\"=77\n"), 1},
        {"repeated key", 4321, member("\"pid\"=4321\n\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=77\n"), 1},
        {"coalition 0", 4321, member("\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=0\n"), 1},
        {"negative coalition", 4321, member("\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=-5\n"), 1},
        {"empty coalition", 4321, member("\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=\n"), 1},
        {"coalition not a number", 4321, member("\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=7x\n"), 1},
        {"no coalition", 4321, member("\"pid\"=4321\n"), 1},
        {"no second answer", 4321, find(std::nullopt), 2},
        {"no application in the coalition", 4321, find("nothing\n"), 2},
        {"two applications", 4321, find("ASN:0x0-0x1a2b: a\nASN:0x0-0x1a2c: b\n"), 2},
        {"one application twice", 4321, find("ASN:0x0-0x1a2b: a\nASN:0x0-0x1a2b: a\n"), 2},
        {"no third answer", 4321, application(std::nullopt), 3},
        {"unusable third answer", 4321, application("\"pid\"=4000\n\"pid\"=4000\n"), 3},
        {"other coalition", 4321, application("\"LSApplicationCoalitionIDKey\"=78\n\"pid\"=4000\n\"LSBundlePath\"=\"/A.app\"\n"), 3},
        {"helper is the application", 4321, application("\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=4321\n\"LSBundlePath\"=\"/A.app\"\n"), 3},
        {"application pid 1", 4321, application("\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=1\n\"LSBundlePath\"=\"/A.app\"\n"), 3},
        {"no bundle path", 4321, application("\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=4000\n"), 3},
        {"bundle path without quotes", 4321, bundlePath("/Applications/Corvid.app"), 3},
        {"relative bundle path", 4321, bundlePath("\"Applications/Corvid.app\""), 3},
        {"not an app bundle", 4321, bundlePath("\"/Applications/Corvid\""), 3},
        {"bundle path not a string", 4321, bundlePath("42"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lookup = lookUp(c.pid, c.answers);
        EXPECT_EQ(lookup.url, std::nullopt);
        EXPECT_EQ(lookup.queries.size(), c.queries);
    }
    // Here all three answers are valid and only the final check of the bundle refuses, so a
    // well-formed path alone is not enough.
    EXPECT_EQ(lookUp(4321, {}, /*isApplication=*/false).url, std::nullopt);
}

TEST(AudioApplicationHostLookup, BundlePathsAreDecodedAndStandardised) {
    struct Case {
        std::string value;
        std::string url;
    };
    for (const Case& c : {
             Case{"\"/Applications/Tools/../Corvid.app/\"", "/Applications/Corvid.app"},
             Case{"\"/Applications/Cor\\u0076id.app\"", "/Applications/Corvid.app"},
             Case{"\"/Applications/CORVID.APP\"", "/Applications/CORVID.APP"},  // the extension test ignores case
         }) {
        Answers answers;
        answers.application = "\"LSApplicationCoalitionIDKey\"=77\n\"pid\"=4000\n\"LSBundlePath\"=" + c.value + "\n";
        EXPECT_EQ(lookUp(4321, answers).url, c.url) << c.value;
    }
}

TEST(AudioApplicationHostLookup, CoalitionTextIsComparedAsPrinted) {
    Answers answers;
    // +77 is accepted as the number 77, and the second question is asked with 77. The third answer
    // says 77 as well, yet it is refused because the printed texts +77 and 77 differ.
    answers.member = "\"pid\"=4321\n\"LSApplicationMemberCoalitionIDKey\"=+77\n";
    auto rejected = lookUp(4321, answers);
    EXPECT_EQ(rejected.url, std::nullopt);
    ASSERT_EQ(rejected.queries.size(), 3u);
    EXPECT_EQ(rejected.queries[1], (Arguments{"find", "LSApplicationCoalitionIDKey=77"}));

    // With +77 in both answers the texts agree and the search succeeds.
    answers.application =
        "\"LSApplicationCoalitionIDKey\"=+77\n\"pid\"=4000\n\"LSBundlePath\"=\"/Applications/Corvid.app\"\n";
    EXPECT_EQ(lookUp(4321, answers).url, "/Applications/Corvid.app");
}

TEST(AudioApplicationHostLookup, FieldsAreKeyValueLinesOfOneRecord) {
    using Fields = std::map<std::string, std::string>;
    struct Case {
        std::string text;
        Fields fields;
    };
    // A line counts only if it starts with a quote and has a key before the first quote and equals
    // sign. In the noise case that leaves just b, whose value keeps the second separator. A
    // repeated key empties the whole result, which is why such answers end a search.
    for (const Case& c : {
             // String values keep their quotes here, so a later step can still tell a string from
             // a number.
             Case{"\"pid\"=42\n\"LSBundlePath\"=\"/A b.app\"\n", Fields{{"pid", "42"}, {"LSBundlePath", "\"/A b.app\""}}},
             Case{"\n\n\"a\"= spaced \n", Fields{{"a", " spaced "}}},        // values are not trimmed
             Case{"noise\n \"a\"=1\n\"=x\n\"b\"=\"=2\n", Fields{{"b", "\"=2"}}},  // first separator counts
             Case{"\"a\"=1\n\"b\"=2\n\"a\"=3\n", Fields{}},                   // several records: unusable
             Case{"", Fields{}},
         }) {
        EXPECT_EQ(HostLookup::fields(c.text), c.fields) << c.text;
    }
}

TEST(AudioApplicationHostLookup, BoundedQueryAnswersOnlyCleanExitsWithTextOutput) {
    EXPECT_EQ(HostLookup::runBoundedQuery("/bin/sh", {"-c", "printf '\"pid\"=42'"}, 5), "\"pid\"=42");
    // The output is the same as in the line before; only the exit status differs, and that alone
    // discards it.
    EXPECT_EQ(HostLookup::runBoundedQuery("/bin/sh", {"-c", "printf '\"pid\"=42'; exit 1"}, 5), std::nullopt);
    // These two bytes, 0xFF and 0xFE, can never occur in UTF-8, so the output is not text.
    EXPECT_EQ(HostLookup::runBoundedQuery("/bin/sh", {"-c", "printf '\\377\\376'"}, 5), std::nullopt);
    // This is one byte more than 64 KiB. Zero bytes are valid UTF-8, so this case differs from the
    // one before.
    EXPECT_EQ(HostLookup::runBoundedQuery("/bin/sh", {"-c", "head -c 65537 /dev/zero"}, 5), std::nullopt);
    // With exec the shell becomes sleep, so the process that overruns its 0.2 s is the child
    // itself and no grandchild remains.
    EXPECT_EQ(HostLookup::runBoundedQuery("/bin/sh", {"-c", "exec sleep 30"}, 0.2), std::nullopt);
    EXPECT_EQ(HostLookup::runBoundedQuery(HostLookup::coalitionTool, {"info"}, 2), std::nullopt);
}

TEST(AudioApplicationHostLookup, TheLinuxLookupFindsNoHost) {
    auto lookup = HostLookup::standardLookup();
    // The identifiers include 0 and 1, which the search refuses outright, and ordinary ones, so
    // the result does not depend on that early refusal.
    for (std::int32_t pid : {0, 1, 2, 4321}) EXPECT_EQ(lookup(pid), std::nullopt);
}

}  // namespace
}  // namespace tessaly
