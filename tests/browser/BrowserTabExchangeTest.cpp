/*
 * Runs the exchange against a real folder under a temporary data home, with a clock that moves
 * only when a test advances it. A test places files, calls synchronize with a snapshot of reported
 * tabs, then checks three results: the commands handed back, the names left in the folder, and the
 * modes or errors. One synchronize call writes the snapshot, reads the waiting commands and sweeps
 * old files, so tests that expect no command also look at what remains on disk. The fixture's
 * paths, clock and provider are shared by its helpers and built anew for every test.
 */
#include "BrowserTabFixtures.h"

#include "browser/core/BrowserTabExchange.h"
#include "foundation/Files.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>


namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Members are built in the order written: home comes first because folder is computed from its
// root.
class BrowserTabExchangeTest : public ::testing::Test {
protected:
    ScopedXdgHome home;
    ManualClock clock;
    BrowserTabExchange::DirectoryProvider provider = BrowserTabExchange::directoryProvider(identity::developmentBundleID);
    // Spelled out by hand rather than taken from the provider, so a change in how the exchange
    // derives its path makes these tests fail instead of moving along with it.
    fs::path folder = home.root() / "XDG_DATA_HOME" / "QW7RZ2KX4P.com.kovrin.corvexa.dev.browser" / "BrowserTabs";

    double now() const { return secondsSince1970(clock.wallNow()); }
    // Stamped with the clock's present time on every call. Tests call it again after advancing the
    // clock, since a snapshot 5 s old is refused as invalid.
    BrowserTabSnapshot report(std::vector<BrowserAudioTab> tabs = {tab(3)}) const {
        return snapshot(sessionS, now(), std::move(tabs));
    }
    std::vector<BrowserTabCommand> synchronize(const BrowserTabSnapshot& reported) {
        return BrowserTabExchange::synchronize(reported, provider, clock);
    }
    // Creates the folder itself, because a test may place files before the exchange has run once.
    void place(const std::string& name, const std::string& text) {
        fs::create_directories(folder);
        writeText(folder / name, text);
    }
    // Takes the name from the exchange's own naming function, so the file name always agrees with
    // the session and tab inside the command.
    void placeCommand(const BrowserTabCommand& waiting) {
        place(BrowserTabExchange::commandFileName(waiting.session, waiting.tabID), waiting.encode());
    }
    // Lists one level only, hidden entries and links included, without entering folders. The
    // folder must exist, or the iterator throws.
    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.insert(entry.path().filename().string());
        return result;
    }
};

// The development group is chosen by a case-sensitive search: "org.example.devices" has ".dev"
// inside it and gets the development group, while "DEV" in capitals and a missing identifier get
// the release group.
TEST_F(BrowserTabExchangeTest, GroupDependsOnTheProgramsOwnIdentifier) {
    struct Row {
        std::optional<std::string> bundle;
        std::string group;
    } rows[] = {
        {"com.kovrin.corvexa", "QW7RZ2KX4P.com.kovrin.corvexa.browser"},
        {"com.kovrin.corvexa.browser", "QW7RZ2KX4P.com.kovrin.corvexa.browser"},
        {"com.kovrin.corvexa.dev", "QW7RZ2KX4P.com.kovrin.corvexa.dev.browser"},
        {"com.kovrin.corvexa.dev.browser", "QW7RZ2KX4P.com.kovrin.corvexa.dev.browser"},
        {"org.example.devices", "QW7RZ2KX4P.com.kovrin.corvexa.dev.browser"},  // contains, not ends with
        {"com.kovrin.corvexa.DEV", "QW7RZ2KX4P.com.kovrin.corvexa.browser"},
        {std::nullopt, "QW7RZ2KX4P.com.kovrin.corvexa.browser"},
    };
    for (const auto& row : rows) EXPECT_EQ(BrowserTabExchange::groupID(row.bundle), row.group) << row.bundle.value_or("none");
}

TEST_F(BrowserTabExchangeTest, ContainerFollowsTheDataFolderAndNeedsAnAbsoluteOne) {
    const std::string group = "G";
    EXPECT_EQ(BrowserTabExchange::containerDirectory(group), home.root() / "XDG_DATA_HOME" / "G");
    // A relative data folder is ignored rather than resolved against the working directory, so the
    // result falls back to .local/share under HOME.
    ScopedEnvironment relative("XDG_DATA_HOME", std::string("relative/data"));
    ScopedEnvironment homeFolder("HOME", (home.root() / "home").string());
    EXPECT_EQ(BrowserTabExchange::containerDirectory(group), home.root() / "home" / ".local" / "share" / "G");
    // With the data folder still relative and HOME unset, no candidate is left: containerDirectory
    // returns nothing, and directory turns that into an exception.
    ScopedEnvironment noHome("HOME", std::nullopt);
    EXPECT_FALSE(BrowserTabExchange::containerDirectory(group).has_value());
    try {
        BrowserTabExchange::directory(identity::developmentBundleID);
        FAIL() << "a folder without a container";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// A mask of 0 takes no bits away, so the owner-only modes must come from the exchange itself. The
// mask is set back before the checks.
TEST_F(BrowserTabExchangeTest, MakesTheFolderOwnerOnlyOnANewMachine) {
    ::umask(0);
    const auto commands = synchronize(report());
    ::umask(022);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(files::permissions(folder), 0700u);
    EXPECT_EQ(files::permissions(folder.parent_path()), 0700u) << "titles are no other user's to read";
    EXPECT_EQ(files::permissions(folder / (sessionS + ".snapshot")), 0600u);
    // A second report() equals the first because the manual clock has not moved in between.
    EXPECT_EQ(BrowserTabSnapshot::decode(readText(folder / (sessionS + ".snapshot"))), report());
}

TEST_F(BrowserTabExchangeTest, HandsOutWaitingCommandsOfTheSessionWhileTheyAreCurrent) {
    // Created 1 s in the past, so the three calls see the command at ages 1 s, 2 s and 5 s:
    // delivered twice under the same id, then withheld while its file stays.
    placeCommand(command(sessionS, 3, now() - 1, std::nullopt, true));
    const auto first = synchronize(report());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].muted, true);
    clock.advance(std::chrono::seconds(1));
    const auto second = synchronize(report());
    ASSERT_EQ(second.size(), 1u) << "a delivered command stays";
    EXPECT_EQ(second[0].id, first[0].id);
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(synchronize(report()).empty()) << "made 5 s ago";
    EXPECT_TRUE(names().contains(sessionS + "-3.command"));
}

// Each rejected row differs from an acceptable command in one respect, so that respect must be the
// reason. The cap excludes its own value: 4095 bytes are read, 4096 are not.
TEST_F(BrowserTabExchangeTest, ReadsOnlyCommandFilesOfTheSessionThatFitTheCap) {
    const auto waiting = command(sessionS, 3, now(), 0.5, std::nullopt);
    struct Row {
        const char* name;
        std::string file;
        std::string text;
        bool returned;
    } rows[] = {
        {"4095 bytes", sessionS + "-3.command", paddedTo(waiting.toJson(), 4095), true},
        {"4096 bytes", sessionS + "-3.command", paddedTo(waiting.toJson(), 4096), false},
        {"extension json", sessionS + "-3.json", waiting.encode(), false},
        {"extension in capitals", sessionS + "-3.COMMAND", waiting.encode(), false},
        {"the snapshot's own name", sessionS + ".snapshot", waiting.encode(), false},
        {"named for another session", sessionT + "-3.command", waiting.encode(), false},
        {"not a command", sessionS + "-3.command", R"({"id":"x"})", false},
        {"other document", sessionS + "-3.command", command(sessionS, 3, now(), 0.5, std::nullopt, documentE).encode(), false},
        {"tab no longer reported", sessionS + "-4.command", command(sessionS, 4, now(), 0.5, std::nullopt).encode(), false},
    };
    for (const auto& row : rows) {
        // Starts every row from an empty folder, or a command left by an earlier row would be
        // counted too.
        fs::remove_all(folder);
        place(row.file, row.text);
        EXPECT_EQ(synchronize(report()).size(), row.returned ? 1u : 0u) << row.name;
        // In the snapshot row the name is present in any case, because synchronize writes its own
        // snapshot there.
        EXPECT_TRUE(names().contains(row.file)) << row.name << ": skipped files stay";
    }
}

// The sweep removes what the exchange writes once it is older than 30 s, and nothing else: a
// folder is never entered, a link never followed, another program's file never deleted.
TEST_F(BrowserTabExchangeTest, RemovesItsOwnFilesOlderThan30Seconds) {
    // The command's own creation time is current, so only the age of its file can keep it from
    // being delivered.
    place(sessionS + "-3.command", command(sessionS, 3, now(), std::nullopt, true).encode());
    place(sessionT + "-1.command", "{}");
    place(sessionT + ".snapshot", "{}");
    place(sessionT + ".snapshot.tmp-0123456789", "{}");
    place("notes.txt", "");
    place(".hidden", "");
    // A folder and, below, a link carry the command extension, to show that the name alone does
    // not make an entry removable.
    fs::create_directories(folder / "folder.command" / "inside");
    writeText(folder / "folder.command" / "inside" / "kept.command", "");
    fs::create_symlink(home.root() / "elsewhere.command", folder / "link.command");
    writeText(home.root() / "elsewhere.command", "");
    const WallTime t = clock.wallNow();
    // The limit itself is kept: 30.001 s is removed, while exactly 30 s on the next line stays.
    setModified(folder / (sessionS + "-3.command"), t - std::chrono::milliseconds(30'001));
    setModified(folder / (sessionT + "-1.command"), t - std::chrono::seconds(30));
    // Times are set only after everything is created, since adding an entry to a folder renews
    // that folder's modification time.
    for (const char* aged : {"notes.txt", ".hidden", "folder.command", "folder.command/inside/kept.command"})
        setModified(folder / aged, t - std::chrono::minutes(5));
    for (const std::string& aged : {sessionT + ".snapshot", sessionT + ".snapshot.tmp-0123456789"})
        setModified(folder / aged, t - std::chrono::minutes(5));
    // The link's target is aged as well, so a sweep that judged the link by its target would find
    // it old.
    setModified(home.root() / "elsewhere.command", t - std::chrono::minutes(5));
    EXPECT_TRUE(synchronize(report()).empty()) << "an aged command is removed, not delivered";
    EXPECT_EQ(names(), (std::set<std::string>{sessionS + ".snapshot", sessionT + "-1.command", "notes.txt", ".hidden",
                                              "folder.command", "link.command"}));
    EXPECT_TRUE(fs::exists(folder / "folder.command" / "inside" / "kept.command"));
    EXPECT_TRUE(fs::exists(home.root() / "elsewhere.command"));
}

// The folder or its container replaced by a link to the user's documents: refused, and nothing
// there is read, deleted or narrowed.
TEST_F(BrowserTabExchangeTest, RefusesAFolderOrContainerThatIsALink) {
    const fs::path documents = home.root() / "Documents";
    const fs::path container = folder.parent_path();
    // Two cases: BrowserTabs itself is a link to the documents, or its container is a link to the
    // home root.
    for (const fs::path& linked : {folder, container}) {
        SCOPED_TRACE(linked.filename().string());
        fs::remove_all(container);
        fs::create_directories(documents / "project");
        writeText(documents / "thesis.txt", "thesis draft");
        writeText(documents / "project" / "main.c", "code");
        // A current command that matches the reported tab, which would be delivered if the link
        // were followed.
        writeText(documents / (sessionS + "-3.command"), command(sessionS, 3, now(), 0.5, std::nullopt).encode());
        // Mode 0755, so that narrowing it to owner-only would show in the check below.
        fs::permissions(documents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        for (const char* name : {"thesis.txt", "project", "project/main.c"})
            setModified(documents / name, clock.wallNow() - std::chrono::hours(1));
        fs::create_directories(linked.parent_path());
        fs::create_symlink(linked == folder ? documents : home.root(), linked);
        // Gives the linked container a real BrowserTabs folder, so the refusal cannot be explained
        // by a missing one.
        if (linked == container) fs::create_directories(home.root() / "BrowserTabs");

        LogCapture log;
        EXPECT_THROW(synchronize(report()), std::system_error);
        EXPECT_THROW(BrowserTabExchange::list(linked == folder ? folder : container), std::system_error);
        EXPECT_TRUE(log.contains("Refused the folder " + linked.string() + ": a symbolic link"));
        EXPECT_EQ(readText(documents / "thesis.txt"), "thesis draft");
        EXPECT_EQ(readText(documents / "project" / "main.c"), "code");
        EXPECT_EQ(files::permissions(documents), 0755u);
        EXPECT_FALSE(fs::exists(documents / (sessionS + ".snapshot")));
        // Removes the link itself, not what it points to.
        fs::remove(linked);
        fs::remove_all(documents);
        fs::remove_all(home.root() / "BrowserTabs");
    }
}

TEST_F(BrowserTabExchangeTest, RefusesAnInvalidSnapshotWithoutTouchingTheFolder) {
    place("keep", "");
    setModified(folder / "keep", clock.wallNow() - std::chrono::minutes(5));
    try {
        // Five seconds old and therefore invalid. The check must come before the folder is used,
        // as no snapshot may appear beside "keep".
        synchronize(snapshot(sessionS, now() - 5, {}));
        FAIL() << "an invalid snapshot";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), BrowserTabExchange::Error::invalidSnapshot);
    }
    EXPECT_EQ(names(), std::set<std::string>{"keep"});
}

// Files another program of the user left in the folder cannot stall, fool or flood the reader.
TEST_F(BrowserTabExchangeTest, ReadsRegularFilesOnlyWithoutFollowingLinks) {
    const auto waiting = command(sessionS, 3, now(), 0.5, std::nullopt);
    writeText(home.root() / "elsewhere.command", waiting.encode());
    fs::create_directories(folder);
    // The target is a valid, current command, so being a link is the only ground for skipping it.
    fs::create_symlink(home.root() / "elsewhere.command", folder / (sessionS + "-3.command"));
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that did so
    // would hang here.
    makeFifo(folder / (sessionS + "-4.command"));
    fs::create_directories(folder / (sessionS + "-5.command"));
    // All three tabs are reported, so none of the entries is skipped for want of its tab.
    EXPECT_TRUE(synchronize(report({tab(3), tab(4), tab(5)})).empty());
}

// The release group must not see the development command, and the last call shows that it was left
// in place for its own group.
TEST_F(BrowserTabExchangeTest, DevelopmentAndReleaseProgramsShareNothing) {
    placeCommand(command(sessionS, 3, now(), 0.5, std::nullopt));
    const auto release = BrowserTabExchange::directoryProvider(std::string(identity::browserBundleID));
    EXPECT_TRUE(BrowserTabExchange::synchronize(report(), release, clock).empty());
    EXPECT_NE(release(), folder);
    EXPECT_EQ(synchronize(report()).size(), 1u);
}

}  // namespace
}  // namespace tessaly
