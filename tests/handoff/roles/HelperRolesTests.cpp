/*
 * Checks how a command line is turned into a helper role, and that the helper and the app act on
 * such a role when run for real. The table tests call the parser in process, first with a small
 * role table of their own and then with the real one. The startup tests place records under a
 * scoped XDG home, run an executable, and judge it by its exit status and the files it leaves, so
 * that home has to be made before the records and the process.
 */
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/roles/HelperRoles.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
// One UUID in both letter cases. The parser takes either and must hand it back as written, because
// the token also names the transition's folder.
constexpr const char* upperToken = "6F9619FF-8B86-4011-B42D-00CF4FC964FF";
constexpr const char* lowerToken = "6f9619ff-8b86-4011-b42d-00cf4fc964ff";

int ranA(const std::string&) { return 1; }
int ranB(const std::string&) { return 2; }
// The order counts: EarlierRoleWins relies on --first-role standing before --second-role. The
// second column tells whether a UUID must follow the flag; --bare-role has false and is selected
// with an empty token.
constexpr HelperRoles::Role testRoles[] = {
    {"--first-role", true, &ranA},
    {"--second-role", true, &ranB},
    {"--bare-role", false, &ranB},
};

struct ArgumentsCase {
    const char* name;
    std::vector<std::string_view> arguments;
    const char* expectedFlag;  // nullptr: no role
    // Compared only when a role is expected, so the rows without one leave it empty.
    const char* expectedToken;
};

class HelperRoleArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(HelperRoleArguments, SelectTheRoleOnlyWithAUuidAfterItsFlag) {
    const ArgumentsCase& row = GetParam();
    const auto request = HelperRoles::requested(row.arguments, testRoles);
    // Rows without a role end here, because the checks below read through the optional.
    if (row.expectedFlag == nullptr) {
        EXPECT_FALSE(request.has_value());
        return;
    }
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->role->flag, row.expectedFlag);
    EXPECT_EQ(request->token, row.expectedToken);
}

// In OnlyTheFirstOccurrenceDecides the word after the first --second-role is "x", so the valid
// UUID after the second one is not looked at. In EarlierRoleWins --second-role comes first on the
// command line, yet --first-role is chosen because it comes first in testRoles. In
// LaterRoleWhenTheEarlierHasNoToken the word after --first-role is a flag and no UUID, so the
// search goes on to the next role.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperRoleArguments,
    testing::Values(
        ArgumentsCase{"NoFlag", {"/bin/app", upperToken}, nullptr, ""},
        ArgumentsCase{"FlagLast", {"/bin/app", "--second-role"}, nullptr, ""},
        ArgumentsCase{"FlagBeforeNonUuid", {"/bin/app", "--second-role", "../../etc"}, nullptr, ""},
        ArgumentsCase{"OnlyTheFirstOccurrenceDecides", {"/bin/app", "--second-role", "x", "--second-role", upperToken},
                      nullptr, ""},
        ArgumentsCase{"TokenAsWritten", {"/bin/app", "--second-role", lowerToken}, "--second-role", lowerToken},
        ArgumentsCase{"EarlierRoleWins", {"/bin/app", "--second-role", upperToken, "--first-role", lowerToken},
                      "--first-role", lowerToken},
        ArgumentsCase{"LaterRoleWhenTheEarlierHasNoToken", {"/bin/app", "--first-role", "--second-role", upperToken},
                      "--second-role", upperToken},
        ArgumentsCase{"RoleWithoutToken", {"/bin/app", "--bare-role"}, "--bare-role", ""}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

TEST(HelperRoles, TheQuitTransitionServiceIsARole) {
    const std::vector<std::string_view> arguments = {"tessaly-handoff", "--audio-quit-transition", upperToken};
    const auto request = HelperRoles::requested(arguments, HelperRoles::roles());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->role->flag, "--audio-quit-transition");
}

// The watcher beside the app is given the app's pid, and nothing else.
TEST(HelperRoles, TheReleaseWatcherIsARoleGivenAPid) {
    // Digits alone are not enough: 1 and 99999999 are refused just like 12a, an empty word or a
    // UUID.
    for (const auto& [token, selected] : std::vector<std::pair<std::string_view, bool>>{
             {"4242", true}, {"1", false}, {"", false}, {"12a", false}, {"../4242", false}, {"99999999", false}, {upperToken, false}}) {
        const std::vector<std::string_view> arguments = {"tessaly-handoff", "--audio-release-watcher", token};
        const auto request = HelperRoles::requested(arguments, HelperRoles::roles());
        EXPECT_EQ(request.has_value(), selected) << token;
        if (request) {
            EXPECT_EQ(request->token, token);
        }
    }
}

// Both executables answer the role before anything else.
struct ExecutableCase {
    const char* name;
    const char* program;
    const char* token;
    const char* snapshot;  // nullptr: no snapshot.json
};

class QuitTransitionStartup : public testing::TestWithParam<ExecutableCase> {};

TEST_P(QuitTransitionStartup, AnUnreadableSnapshotEndsWithStatusTwoAndClearsTheActiveRecord) {
    const ExecutableCase& row = GetParam();
    test::ScopedXdgHome home;
    const fs::path folder = RestartAudioFiles::quitRoot() / row.token;
    RestartAudioFiles::write(std::string(row.token), RestartAudioFiles::quitRoot() / "active.json");
    // A null snapshot leaves the file out. The other rows cover text cut off in the middle of an
    // object, and valid JSON of the wrong shape, an array or a bare true.
    if (row.snapshot != nullptr) test::writeText(folder / "snapshot.json", row.snapshot);

    QProcess process;
    process.start(row.program, {"--audio-quit-transition", row.token});
    ASSERT_TRUE(process.waitForFinished(30000));
    // A crashed process has an exit code too, so the 2 below means something only after a normal
    // exit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    // An unreadable snapshot is told by the status alone. Startup failures that come after the
    // snapshot was read do leave an error.json.
    EXPECT_FALSE(fs::exists(folder / "error.json"));
    EXPECT_FALSE(fs::exists(RestartAudioFiles::quitRoot() / "active.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuitTransitionStartup,
    testing::Values(ExecutableCase{"HelperMissing", TESSALY_HANDOFF_HELPER, upperToken, nullptr},
                    ExecutableCase{"HelperCorrupt", TESSALY_HANDOFF_HELPER, upperToken, "{\"sourcePID\": 12"},
                    ExecutableCase{"HelperLowerCaseToken", TESSALY_HANDOFF_HELPER, lowerToken, "[]"},
                    ExecutableCase{"AppMissing", TESSALY_APP, upperToken, nullptr},
                    ExecutableCase{"AppCorrupt", TESSALY_APP, upperToken, "true"}),
    [](const testing::TestParamInfo<ExecutableCase>& info) { return std::string(info.param.name); });

TEST(QuitTransitionStartup, AFlagWithoutATokenIsNoRole) {
    test::ScopedXdgHome home;
    // Still being there at the end shows that no service ran, since the service would have cleared
    // this record on its way out.
    RestartAudioFiles::write(std::string(upperToken), RestartAudioFiles::quitRoot() / "active.json");
    QProcess process;
    process.start(TESSALY_HANDOFF_HELPER, {"--audio-quit-transition", "not-a-token"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 64) << "the helper's usage answer, not the service";
    EXPECT_TRUE(fs::exists(RestartAudioFiles::quitRoot() / "active.json"));
}

}  // namespace
}  // namespace tessaly
