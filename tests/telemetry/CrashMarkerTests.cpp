/*
 * Checks the small file that tells the next launch a fatal signal ended the last one. Arming
 * leaves the file empty, a fatal signal puts "1" in it, and the following start takes its
 * modification time as the crash date before arming again. Tests that need a real signal run a
 * separate helper program and inspect its output, its way of ending and the file. The others plant
 * files in a temporary directory and call TelemetryCrashState in the test process.
 */
#include "telemetry/SettingsKeys.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/SettingsDate.h"
#include "support/TestSupport.h"
#include "telemetry/TelemetryCrashState.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the helper
// inherits the test's environment.
extern char** environ;

namespace tessaly {
namespace {

using test::readText;
using test::TemporaryDirectory;
using test::writeText;

// Only one of the two numbers is set by a run: after a signal exitCode stays -1, and after a
// normal exit deathSignal stays 0.
struct HelperRun {
    std::string output;
    int exitCode = -1;    // when it quit
    int deathSignal = 0;  // when a signal ended it
};

// Starts the helper with its standard output on a pipe, reads until the pipe closes, then collects
// the exit status. It blocks until the helper has ended.
HelperRun runHelper(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {TESSALY_CRASH_MARKER_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of `all`, so they are taken after the last insertion,
    // which could have moved the strings, and `all` has to live until the spawn.
    for (auto& argument : all) argv.push_back(argument.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The read loop sees end of file only when no write end is open, so keeping this one would
    // make it wait forever.
    close(pipeFds[1]);

    HelperRun run;
    char buffer[256];
    // Reading comes before waitpid(): a helper with more output than the pipe holds would
    // otherwise block on writing while the test waits for it to exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.deathSignal = WTERMSIG(status);
    return run;
}

// The mask keeps the nine permission bits. A file that cannot be examined yields 0, which fails a
// comparison with 0600.
unsigned modeOf(const std::filesystem::path& path) { return files::permissions(path).value_or(0) & 0777; }

// Both runs use the same path, so the second arms a marker that already exists. The mode is
// checked after each, since neither creating nor reusing the file may widen it.
TEST(CrashMarker, FatalSignalsLeaveOneInAnOwnerOnlyMarkerAndNormalQuitLeavesItEmpty) {
    TemporaryDirectory directory;
    const auto marker = directory / "fatal-signal";

    auto quit = runHelper({"install", marker});
    EXPECT_EQ(quit.output, "install 0\n");
    EXPECT_EQ(quit.exitCode, 0);
    EXPECT_EQ(readText(marker), "");
    EXPECT_EQ(modeOf(marker), 0600u);

    auto crash = runHelper({"segv", marker});
    EXPECT_EQ(crash.output, "install 0\n");
    EXPECT_EQ(crash.deathSignal, SIGSEGV);
    EXPECT_EQ(readText(marker), "1");
    EXPECT_EQ(modeOf(marker), 0600u);
}

// Arming reports -1, yet the helper goes on to raise its signal. The untouched text shows that
// neither the truncation nor the "1" went through the link.
TEST(CrashMarker, RefusesASymbolicLinkAtTheMarkerPath) {
    TemporaryDirectory directory;
    const auto target = directory / "elsewhere";
    writeText(target, "keep");
    std::filesystem::create_symlink(target, directory / "fatal-signal");

    auto run = runHelper({"segv", directory / "fatal-signal"});
    EXPECT_EQ(run.output, "install -1\n");
    EXPECT_EQ(run.deathSignal, SIGSEGV);
    EXPECT_EQ(readText(target), "keep");
}

TEST(CrashMarker, ArmingTwiceKeepsTheFirstFile) {
    TemporaryDirectory directory;
    const auto marker = directory / "fatal-signal";
    writeText(marker, "old");

    auto run = runHelper({"install-twice", marker});
    EXPECT_EQ(run.output, "install 0 0\n");
    // Truncated once by the first arming, then overwritten by the helper; the second arming
    // did not truncate again.
    EXPECT_EQ(readText(marker), "Z");
}

// The reporter's line is printed from inside its handler: marker=1 there means that the file was
// already written when the reporter ran. The death by SIGABRT shows that the handlers do not
// swallow the signal.
TEST(CrashMarker, RefreshRunsTheMarkerBeforeALaterReporterAndStillDiesOfTheSignal) {
    TemporaryDirectory directory;
    const auto marker = directory / "fatal-signal";

    auto run = runHelper({"reporter-abort", marker});
    EXPECT_EQ(run.output, "install 0\nreporter s=06 info=1 context=1 marker=1\n");
    EXPECT_EQ(run.deathSignal, SIGABRT);
    EXPECT_EQ(readText(marker), "1");
}

// Two processes share one support folder, as two launches would. The first finds no earlier crash
// and dies; the second reports the date and leaves an empty marker behind.
TEST(CrashMarker, NextStartRecordsTheCrashTimeThenClearsTheMarker) {
    TemporaryDirectory support;
    const auto marker = TelemetryCrashState::markerPath(support.path(), identity::developmentBundleID);

    auto first = runHelper({"prepare", support.path(), "segv"});
    EXPECT_EQ(first.output, "lastCrashAt none\n");
    EXPECT_EQ(first.deathSignal, SIGSEGV);
    ASSERT_EQ(readText(marker), "1");
    struct stat status {};
    // The time has to be read before the second run, because arming truncates the file and thereby
    // changes it.
    ASSERT_EQ(stat(marker.c_str(), &status), 0);

    auto second = runHelper({"prepare", support.path()});
    EXPECT_EQ(second.output, "lastCrashAt " + std::to_string(status.st_mtim.tv_sec) + "\n");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(readText(marker), "");
    EXPECT_EQ(modeOf(marker), 0600u);
}

struct PreviousCrashCase {
    const char* name;
    const char* content;  // nullptr: no marker file
    // Counted back from the crash: 60 is a date one minute earlier, -60 one minute later, and an
    // empty optional means that no date is stored.
    std::optional<double> storedSecondsBeforeCrash;
    bool expectUpdatedToCrash;
};

class RecordPreviousCrash : public testing::TestWithParam<PreviousCrashCase> {};

// A marker counts as a crash when its content starts with "1", so "11" qualifies while "0" and an
// empty file do not. With 60 the stored date is older and gives way to the crash time; with -60 it
// is newer and stays.
TEST_P(RecordPreviousCrash, StoresTheLaterOfTheStoredDateAndTheMarkerTime) {
    const auto& row = GetParam();
    TemporaryDirectory directory;
    const auto marker = directory / "fatal-signal";
    const auto crashTime = wallTimeFromSecondsSince1970(1'700'000'000);
    if (row.content) {
        writeText(marker, row.content);
        // Set after the text is written, since writing would move the time again. from_sys
        // converts because the file clock may use another epoch than the system clock.
        std::filesystem::last_write_time(
            marker, std::filesystem::file_time_type::clock::from_sys(crashTime));
    }
    SettingsStore defaults;
    std::optional<WallTime> stored;
    if (row.storedSecondsBeforeCrash) {
        stored = crashTime - std::chrono::seconds(static_cast<long>(*row.storedSecondsBeforeCrash));
        setDate(defaults, keys::lastCrashAt.name, *stored);
    }

    // The last argument is an hour after the crash, so recording it in place of the file's time
    // would fail the check below.
    TelemetryCrashState::recordPreviousCrash(marker, defaults, crashTime + std::chrono::hours(1));

    auto after = dateValue(defaults, keys::lastCrashAt.name);
    // When nothing was stored, `stored` is empty, so the comparison also demands that no date was
    // added.
    EXPECT_EQ(after, row.expectUpdatedToCrash ? std::optional(crashTime) : stored);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, RecordPreviousCrash,
    testing::Values(PreviousCrashCase{"NoMarker", nullptr, std::nullopt, false},
                    PreviousCrashCase{"EmptyMarker", "", 60.0, false},
                    PreviousCrashCase{"OtherByte", "0", std::nullopt, false},
                    PreviousCrashCase{"CrashNothingStored", "1", std::nullopt, true},
                    PreviousCrashCase{"CrashAfterStoredDate", "11", 60.0, true},
                    PreviousCrashCase{"StoredDateLaterThanCrash", "1", -60.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Arming fails here before any handler is installed, so it can run inside the test process.
TEST(CrashMarkerState, AMarkerThatCannotBeReadOrArmedIsLoggedAndNeverWaitedOn) {
    // The flag says that this is not a test run; with true the environment would keep no marker
    // and prepare() would have nothing to refuse.
    const RunEnvironment app{BundleInfo{.identifier = identity::developmentBundleID}, false};
    // Each row plants an obstacle and lists texts that must all be logged. The fifo and the link
    // are refused twice, once on reading and once on arming. Opening a fifo for reading normally
    // waits for a writer, so a missing type check could hang the test.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& support, const std::filesystem::path& marker)> plant;
        std::vector<std::string> logged;
    } cases[] = {
        {"folderIsAFile", [](const auto& support, const auto&) { writeText(support / "BrivaneTelemetry", ""); },
         {"Crash marker not armed: cannot create"}},
        {"fifo", [](const auto&, const auto& marker) {
             std::filesystem::create_directories(marker.parent_path());
             test::makeFifo(marker);
         }, {"cannot be read: not a regular file", "fatal-signal: not a regular file"}},
        {"link", [](const auto& support, const auto& marker) {
             std::filesystem::create_directories(marker.parent_path());
             std::filesystem::create_symlink(support / "elsewhere", marker);
         }, {"cannot be read: a symbolic link", "Crash marker not armed: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory support;
        const auto marker = TelemetryCrashState::markerPath(support.path(), identity::developmentBundleID);
        c.plant(support.path(), marker);
        SettingsStore defaults;
        LogCapture log;

        EXPECT_EQ(TelemetryCrashState::prepare(app, support.path(), defaults, WallTime{}), std::nullopt);

        for (const std::string& text : c.logged) EXPECT_TRUE(log.contains(text)) << text;
    }
}

// The development identity keeps a marker too, but under test it does not. An unknown or empty
// identifier never does.
TEST(CrashMarkerState, OnlyTheAppIdentitiesOutsideTestsKeepAMarker) {
    struct Row {
        std::string identifier;
        bool underTest;
        bool keeps;
    };
    for (const auto& row : {Row{identity::productionBundleID, false, true}, Row{identity::developmentBundleID, false, true},
                            Row{identity::developmentBundleID, true, false}, Row{"org.example.other", false, false},
                            Row{"", false, false}}) {
        RunEnvironment environment{BundleInfo{.identifier = row.identifier}, row.underTest};
        EXPECT_EQ(environment.keepsCrashMarker(), row.keeps) << row.identifier << " " << row.underTest;
    }
    // Neither a development build nor a run under CTest counts as production.
    EXPECT_FALSE(RunEnvironment::current().isProduction());
}

}  // namespace
}  // namespace tessaly
