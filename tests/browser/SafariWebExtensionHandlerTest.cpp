/*
 * Tests the native handler that stores a browser's tab snapshot and answers with the commands
 * waiting for that session. The first fixture calls the handler in this process with a manual
 * clock and a replaceable folder. The framing test covers the length-prefixed messages, and the
 * second fixture runs the built program through its input and output on the real clock. Many
 * rejected messages get the same reply as an accepted one without commands, so the tests also look
 * at the folder to tell the two apart.
 */
#include "BrowserTabFixtures.h"

#include "NativeMessaging.h"
#include "SafariWebExtensionHandler.h"
#include "browser/core/BrowserTabExchange.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A clock that moves on by a step after each reading: the handler and the exchange then read
// different times.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(Duration step) : step_(step) {}
    MonotonicTime now() const override { return base_.now(); }
    WallTime wallNow() const override {
        // The counter goes up after its use: with a step of 600 ms the readings are 0, 600 and
        // 1200 ms past the base time.
        return base_.wallNow() + std::chrono::duration_cast<WallTime::duration>(step_ * readings_++);
    }

private:
    ManualClock base_;
    Duration step_;
    // Mutable because wallNow() is const in the interface and yet has to count its calls.
    mutable int readings_ = 0;
};

class SafariWebExtensionHandlerTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    ManualClock clock;
    bool folderAvailable = true;
    // The flag is looked at on every call, so a test can make the folder fail for one request and
    // work for the next.
    BrowserTabExchange::DirectoryProvider provider = [this] {
        if (!folderAvailable) throw std::system_error(std::make_error_code(std::errc::not_a_directory));
        return folder.path();
    };

    // Record times come from the clock that the handler reads by default, so a snapshot's age is
    // exact however slowly the test runs.
    double now() const { return secondsSince1970(clock.wallNow()); }
    // Passes one message to a new handler and returns its reply. The handler must complete exactly
    // once and before beginRequest() returns, since the callback refers to locals of this
    // function. As no handler lives on, whatever carries over between requests is in the folder.
    Json request(std::optional<Json> message, const Clock& readClock) {
        std::optional<Json> reply;
        SafariExtensionContext context{std::move(message), [&](const Json& answer) {
                                           EXPECT_FALSE(reply.has_value()) << "completed twice";
                                           reply = answer;
                                       }};
        SafariWebExtensionHandler(provider, readClock).beginRequest(context);
        EXPECT_TRUE(reply.has_value()) << "never completed";
        // Without a reply this gives a null Json, which equals neither expected reply, so the
        // caller's comparison fails as well.
        return reply.value_or(Json());
    }
    Json request(std::optional<Json> message) { return request(std::move(message), clock); }
    bool snapshotWritten() const { return fs::exists(folder / (sessionS + ".snapshot")); }
};

const Json defaultReply = Json::parse(R"({"commands":[]})");
const Json unavailableReply = Json::parse(R"({"commands":[],"unavailable":true})");

TEST_F(SafariWebExtensionHandlerTest, AnswersTheDefaultToAnythingButACurrentSafariSnapshot) {
    const Json valid = snapshot(sessionS, now(), {tab(3)}).toJson();
    // Changes the browser field and nothing else. The same helper with "safari" is accepted at the
    // end, which shows that this field alone decides the other two rows.
    auto withBrowser = [&](const char* browser) {
        Json message = valid;
        message["browser"] = browser;
        return message;
    };
    // The last row matters because the session becomes part of a file name: "../../escape" would
    // lead out of the folder.
    struct Row {
        const char* name;
        std::optional<Json> message;
    } rows[] = {
        {"no message", std::nullopt},
        {"not an object", Json::array({1})},
        {"not a snapshot", Json{{"hello", 1}}},
        {"a browser of another make", withBrowser("firefox")},
        {"Chrome's snapshot", withBrowser("chrome")},
        {"stale", snapshot(sessionS, now() - 5, {tab(3)}).toJson()},
        {"session not a UUID", snapshot("../../escape", now(), {tab(3)}).toJson()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(request(row.message), defaultReply) << row.name;
        EXPECT_TRUE(fs::is_empty(folder.path())) << row.name << ": nothing written";
    }
    // A valid snapshot with no waiting command gets the default reply too, so only the written
    // file shows that it was accepted.
    EXPECT_EQ(request(withBrowser("safari")), defaultReply);
    EXPECT_TRUE(snapshotWritten());
}

TEST_F(SafariWebExtensionHandlerTest, HandsOutTheSessionsWaitingCommands) {
    // A command file is named after its session and tab, here tab 3. The command is 1 s old and
    // sets only the mute.
    writeText(folder / (sessionS + "-3.command"), command(sessionS, 3, now() - 1, std::nullopt, true).encode());
    const Json reply = request(snapshot(sessionS, now(), {tab(3)}).toJson());
    ASSERT_EQ(reply.size(), 1u) << reply.dump();
    ASSERT_EQ(reply["commands"].size(), 1u);
    const Json& delivered = reply["commands"][0];
    EXPECT_EQ(delivered["muted"], true);
    EXPECT_EQ(delivered["id"], commandID);
    // Values that were not set are left out of the reply altogether and are not sent as null.
    for (const char* absent : {"volume", "preservePageState"}) EXPECT_FALSE(delivered.contains(absent)) << absent;
    EXPECT_TRUE(snapshotWritten());

    clock.advance(std::chrono::seconds(1));
    // Delivery does not use the command up: now 2 s old, it is handed out again with the same id.
    EXPECT_EQ(request(snapshot(sessionS, now(), {tab(3)}).toJson())["commands"][0]["id"], commandID);
}

TEST_F(SafariWebExtensionHandlerTest, AnswersUnavailableWhenTheExchangeFails) {
    folderAvailable = false;
    EXPECT_EQ(request(snapshot(sessionS, now(), {tab(3)}).toJson()), unavailableReply);

    // Valid at the handler's reading, 5 s old at the exchange's own.
    folderAvailable = true;
    // The snapshot is 4.5 s old at the first reading. The second reading is 600 ms later and makes
    // it 5.1 s, past the 5 s limit, so the handler lets it through and the exchange refuses it.
    SteppingClock late(std::chrono::milliseconds(600));
    EXPECT_EQ(request(snapshot(sessionS, now() - 4.5, {}).toJson(), late), unavailableReply);
}

TEST_F(SafariWebExtensionHandlerTest, LooksAtMessagesUpTo512000Bytes) {
    const Json base = snapshot(sessionS, now(), {tab(3)}).toJson();
    // The message that is one byte too long goes first: once the accepted one has written its
    // file, a wrongly accepted message could no longer be noticed.
    EXPECT_EQ(request(Json::parse(paddedTo(base, 512001))), defaultReply);
    EXPECT_FALSE(snapshotWritten());
    EXPECT_EQ(request(Json::parse(paddedTo(base, 512000))), defaultReply);
    EXPECT_TRUE(snapshotWritten());
}

TEST(NativeMessaging, TakesOneWholeFrameOfAJsonObject) {
    // Builds a frame by hand: four bytes of length in the machine's byte order, then the body. A
    // declared length that differs from the body's imitates a cut or oversized message.
    auto framed = [](const std::string& body, std::optional<std::uint32_t> declared = std::nullopt) {
        const std::uint32_t length = declared.value_or(static_cast<std::uint32_t>(body.size()));
        std::string bytes(4, '\0');
        std::memcpy(bytes.data(), &length, 4);
        return bytes + body;
    };
    // "cut body" declares 20 bytes for a body of 7, so 13 are missing. The row with "junk" is
    // accepted because reading stops at the declared length.
    struct Row {
        const char* name;
        std::string bytes;
        bool message;
    } rows[] = {
        {"object", framed(R"({"a":1})"), true},
        {"object and more input", framed(R"({"a":1})") + "junk", true},
        {"no input", "", false},
        {"cut header", "\x07\x00", false},
        {"cut body", framed(R"({"a":1})", 20), false},
        {"declared beyond 1 MiB", framed("{}", 1024 * 1024 + 1), false},
        {"a list", framed("[1]"), false},
        {"not JSON", framed("{"), false},
        {"not UTF-8", framed("{\"a\":\"\xff\"}"), false},
        {"nested 50,000 deep", framed(R"({"a":)" + std::string(50000, '[') + std::string(50000, ']') + "}"), false},
    };
    for (const auto& row : rows) EXPECT_EQ(NativeMessaging::messageOfFrame(row.bytes).has_value(), row.message) << row.name;
    const std::string reply = NativeMessaging::frame(defaultReply);
    // What frame() writes, messageOfFrame() must read back unchanged; the program tests below
    // depend on this pair.
    EXPECT_EQ(NativeMessaging::messageOfFrame(reply), defaultReply);
}

// The handler program as a browser runs it: one framed message on its input, one framed reply on
// its output and nothing else, status 0, the caller's origin as an argument it ignores.
class SafariHandlerProgramTest : public ::testing::Test {
protected:
    TemporaryDirectory root;
    // The folder that the program works out from its data home and bundle identifier. It is not
    // created here, so its absence after a run shows that nothing was stored.
    fs::path folder = root / "data" / BrowserTabExchange::groupID(SafariWebExtensionHandler::bundleIdentifier()) /
                      BrowserTabExchange::folderName;

    struct Run {
        // Stays -1 for a program that crashed, so a crash cannot pass for exit status 0.
        int status = -1;
        std::string output;
    };
    // Starts the program once, gives it the input and collects its output. An empty data home
    // stands for the one under this test's root.
    Run run(const std::string& input, const std::string& dataHome = {}) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.empty() ? (root / "data").string() : dataHome));
        process.setProcessEnvironment(environment);
        process.start(TESSALY_SAFARI_HANDLER_PROGRAM, {"chrome-extension://aineaigecfclkmidlpfnddpaflaifced/"});
        EXPECT_TRUE(process.waitForStarted(30000));
        process.write(input.data(), static_cast<qint64>(input.size()));
        // Ends the program's input. Without it, a program given a cut frame could wait for the
        // remaining bytes until the time limit.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString()};
    }
    // The program is a separate process that reads the system clock, so a manual clock would not
    // reach it and records must carry the real time.
    static double now() { return secondsSince1970(std::chrono::system_clock::now()); }
    // The reply of one run, which must be exactly one frame.
    static Json reply(const Run& result) {
        EXPECT_EQ(result.status, 0);
        const auto message = NativeMessaging::messageOfFrame(result.output);
        EXPECT_TRUE(message.has_value()) << result.output;
        if (message) {
            // messageOfFrame() ignores input behind the frame, so stray output would go unnoticed
            // without comparing the sizes.
            EXPECT_EQ(NativeMessaging::frame(*message).size(), result.output.size()) << "nothing but the reply";
        }
        return message.value_or(Json());
    }
};

TEST_F(SafariHandlerProgramTest, StoresTheSnapshotAndRepliesWithTheWaitingCommand) {
    // The command has to be waiting before the first run, so the test makes the folder that the
    // program would otherwise make itself.
    fs::create_directories(folder);
    writeText(folder / (sessionS + "-3.command"), command(sessionS, 3, now() - 1, std::nullopt, true).encode());
    // Each round is a new process, so the repeated command can come only from its file, which has
    // to survive the first delivery.
    for (int report = 0; report < 2; ++report) {
        const Json answer = reply(run(NativeMessaging::frame(snapshot(sessionS, now(), {tab(3)}).toJson())));
        ASSERT_EQ(answer.size(), 1u) << answer.dump();
        ASSERT_EQ(answer["commands"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["commands"][0]["id"], commandID) << "the same command again";
        EXPECT_EQ(answer["commands"][0]["muted"], true);
        EXPECT_FALSE(answer["commands"][0].contains("volume"));
        EXPECT_FALSE(answer["commands"][0].contains("preservePageState"));
    }
    EXPECT_EQ(BrowserTabSnapshot::decode(readText(folder / (sessionS + ".snapshot"))).tabs.at(0).id, 3);
}

TEST_F(SafariHandlerProgramTest, RepliesTheDefaultToAnythingElse) {
    const Json chrome = snapshot(sessionS, now(), {tab(3)}, BrowserKind::chrome).toJson();
    const Json current = snapshot(sessionS, now(), {tab(3)}).toJson();
    // A header that announces 2 MiB, to be followed by only two bytes: the length alone is already
    // above the limit.
    std::string hugeLength(4, '\0');
    const std::uint32_t declared = 2 * 1024 * 1024;
    std::memcpy(hugeLength.data(), &declared, 4);
    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"Chrome's snapshot", NativeMessaging::frame(chrome)},
        {"no frame", ""},
        {"cut frame", NativeMessaging::frame(current).substr(0, 20)},
        {"declared length above 1 MiB", hugeLength + "{}"},
        {"not an object", NativeMessaging::frame(Json::array())},
        {"512001 bytes", NativeMessaging::frame(Json::parse(paddedTo(current, 512001)))},
        // About 100 KB, well inside the limit: the reply once recursed through it and died.
        {"nested 50,000 deep", [] {
             // The body is 5 + 100,000 + 1 = 100,006 bytes long. It is framed by hand as text, so
             // this test never has to hold the deeply nested value as a Json.
             const std::string body = R"({"a":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
             const auto length = static_cast<std::uint32_t>(body.size());
             std::string bytes(4, '\0');
             std::memcpy(bytes.data(), &length, 4);
             return bytes + body;
         }()},
    };
    for (const auto& row : rows) {
        // Every row still has to end with status 0 and exactly one frame, which reply() checks.
        EXPECT_EQ(reply(run(row.input)), defaultReply) << row.name;
        // The folder is shared by all rows and must not appear in any of them, so the accepted
        // message has to come after the loop.
        EXPECT_FALSE(fs::exists(folder)) << row.name << ": nothing written";
    }
    // Built afresh: the runs above can take seconds on a loaded machine, and a snapshot whose
    // record time is no longer current is refused.
    const Json fresh = snapshot(sessionS, now(), {tab(3)}).toJson();
    EXPECT_EQ(reply(run(NativeMessaging::frame(Json::parse(paddedTo(fresh, 512000))))), defaultReply);
    EXPECT_TRUE(fs::exists(folder / (sessionS + ".snapshot"))) << "512000 bytes are processed";
}

TEST_F(SafariHandlerProgramTest, RepliesUnavailableWhenItsFolderCannotBeMade) {
    // A regular file serves as the data home: no folder can be created beneath it, so the exchange
    // fails although the snapshot is valid.
    writeText(root / "a file", "");
    const Json answer = reply(run(NativeMessaging::frame(snapshot(sessionS, now(), {tab(3)}).toJson()),
                                  (root / "a file").string()));
    EXPECT_EQ(answer, unavailableReply);
}

TEST(SafariHandlerProgram, IsRegisteredByAHostManifestBesideIt) {
    const fs::path program = TESSALY_SAFARI_HANDLER_PROGRAM;
    const std::string name = SafariWebExtensionHandler::bundleIdentifier();
    // The manifest is expected in the program's own folder under the host's name, the file name by
    // which a browser looks it up.
    const Json manifest = Json::parse(readText(program.parent_path() / (name + ".json")));
    EXPECT_EQ(manifest["name"], name);
    EXPECT_EQ(manifest["type"], "stdio");
    // The path must be the very one that the tests start, so a manifest left over from another
    // build folder fails here.
    EXPECT_EQ(manifest["path"], program.string());
    EXPECT_TRUE(manifest["allowed_origins"].is_array());
}

}  // namespace
}  // namespace tessaly
