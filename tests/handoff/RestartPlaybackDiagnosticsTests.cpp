/*
 * Checks that a failed handoff leaves a private JSON file and a log line, and that trouble while
 * writing it stays away from the caller. Record takes a failure and a transition token that
 * selects the folder. The tests call flush before they look at the disk or the log, so the results
 * are complete by then. A temporary home directory keeps the files away from the real one.
 */
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
// Must have the form of a UUID. Record refuses other tokens, as the last test shows.
constexpr const char* token = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

RestartPlaybackDiagnostics::Failure failure(const char* stage) {
    RestartPlaybackDiagnostics::Failure f;
    // A quarter is exact in binary floating point, so the date can be compared for equality after
    // a trip through JSON.
    f.date = RestartAudioFiles::dateFromValue(1000.25);
    f.pid = 77;
    f.stage = stage;
    f.reason = "timeout";
    f.elapsedSeconds = 1.5;
    return f;
}

// Uses the error code forms of the iterator, so a missing folder gives an empty list instead of an
// exception and the size check reports it.
std::vector<fs::path> failureFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("handoff-failure-")) found.push_back(it->path());
    }
    return found;
}

TEST(RestartPlaybackDiagnostics, EachFailureIsOneOwnerOnlyFileOnDiskOnceFlushed) {
    test::ScopedXdgHome home;
    LogCapture log;
    RestartPlaybackDiagnostics::record(failure("waiting_bridge"), token);
    // The same failure again. It must get a file of its own and not replace the first, so the name
    // cannot depend on the content alone.
    RestartPlaybackDiagnostics::record(failure("waiting_bridge"), token);
    ASSERT_TRUE(RestartPlaybackDiagnostics::flush());

    const fs::path folder = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::quitTransition, token);
    const std::vector<fs::path> files = failureFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files::permissions(folder), 0700u);
    for (const fs::path& file : files) {
        EXPECT_EQ(files::permissions(file), 0600u);
        // The prefix has 16 characters, a UUID 36 and ".json" 5, which makes 57.
        EXPECT_EQ(file.filename().string().size(), std::string("handoff-failure-").size() + 36 + 5);
        const Json json = Json::parse(test::readText(file));
        std::vector<std::string> keys;
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        // Exactly the fields that failure() sets. Optional fields without a value are left out of
        // the file and not written as null.
        EXPECT_EQ(keys, (std::vector<std::string>{"date", "elapsedSeconds", "pid", "reason", "stage"}));
        EXPECT_EQ(RestartPlaybackDiagnostics::Failure::fromJson(json), failure("waiting_bridge"));
    }
    EXPECT_EQ(log.count("handoff failure: stage=waiting_bridge reason=timeout elapsed=1.500000 code=0"), 2u);
}

TEST(RestartPlaybackDiagnostics, OptionalFieldsRoundTripAndFailuresNeverReachTheCaller) {
    RestartPlaybackDiagnostics::Failure full = failure("adopt_handoff_clock");
    full.errorDomain = "Brivane.QuitAudioTransition";
    full.errorCode = 1;
    full.bridgeReady = false;
    full.bridgeDetails = std::map<std::string, std::string>{{"state", "idle"}};
    full.incomingAcknowledged = true;
    full.outputMatches = false;
    // Goes through text, not just a Json object, so number formatting and parsing are covered as
    // well.
    EXPECT_EQ(RestartPlaybackDiagnostics::Failure::fromJson(Json::parse(full.toJson().dump())), full);

    test::ScopedXdgHome home;
    LogCapture log;
    // The root cannot be created: a file stands where its parent folder should be.
    fs::create_directories(paths::applicationSupport().parent_path());
    test::writeText(paths::applicationSupport(), "not a folder");
    RestartPlaybackDiagnostics::record(full, token);
    // A token that would climb out of the folder if used as a path. It is turned down for its
    // form, with a log line of its own.
    RestartPlaybackDiagnostics::record(full, "../../elsewhere");
    // Flush still reports success: it tells that the pending work is done, not that the files were
    // written.
    ASSERT_TRUE(RestartPlaybackDiagnostics::flush());
    EXPECT_TRUE(log.contains("handoff diagnostic file write failed: code=20")) << "ENOTDIR";
    EXPECT_TRUE(log.contains("handoff diagnostic file not written: the transition token is not a UUID"));
}

}  // namespace
}  // namespace tessaly
