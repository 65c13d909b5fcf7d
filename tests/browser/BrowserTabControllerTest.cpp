/*
 * Drives the tab controller through a temporary folder in which browser reports arrive as
 * .snapshot files and commands leave as .command files. A refresh reads the folder, rebuilds the
 * list and settles waiting commands; a command that was written shows its values over the reported
 * ones until a report confirms it, its tab changes or its time runs out. Clock, running browsers,
 * Safari and main thread are test doubles, so a test has to advance time or run queued work
 * itself. The last test leaves the controller aside and checks how running browsers are
 * recognised.
 */
#include "BrowserTabFixtures.h"

#include "browser/BrowserExtensionSetupHistory.h"
#include "browser/BrowserTabController.h"
#include "browser/BrowserTabMutePolicy.h"
#include "browser/RunningBrowsers.h"
#include "browser/SafariExtensionService.h"
#include "browser/SettingsKeys.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/l10n/L10n.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "platform/processes/ScriptedProcessInformation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string failure = "浏览器连接不可用，请重试。";
const std::string siteMuted = "请先在浏览器中取消网站静音。";

// The controller is declared last because its services are built from the members above it. That
// order also destroys it first, while everything it was given still exists.
class BrowserTabControllerTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    ManualClock clock;
    SettingsStore settings;
    FakeRunningBrowsers running;
    FakeSafari safari;
    ManualExecutor mainThread;
    // Read at each folder lookup. Setting it to false makes the next lookup throw as if the
    // directory did not exist, without touching the files already in it.
    bool folderAvailable = true;
    BrowserTabController controller{BrowserTabController::Services{
        clock, settings,
        [this] {
            if (!folderAvailable) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
            return folder.path();
        },
        running, safari, mainThread, std::string("com.kovrin.corvexa.dev")}};

    // The expected messages above are literal text in the source language, so the language is
    // pinned once before the suite's first test. Otherwise the comparisons would depend on the
    // machine's settings.
    static void SetUpTestSuite() { L10n::pinLanguageForTesting(L10n::sourceLanguage); }

    double now() const { return secondsSince1970(clock.wallNow()); }
    // Written as the other side writes it: whole, through a rename.
    void report(const BrowserTabSnapshot& snapshot, const std::string& name = {}) {
        // Without a name the file is called after its session, so a new report replaces the
        // previous one. A given name lets several snapshots of one session lie side by side.
        BrowserTabExchange::writeFile(folder / (name.empty() ? snapshot.session + ".snapshot" : name), snapshot.encode());
    }
    // Stamped with the manual clock's current time, so after advancing the clock a test must
    // report again to have a current snapshot.
    void reportTabs(std::vector<BrowserAudioTab> tabs, std::optional<BrowserKind> browser = std::nullopt) {
        report(snapshot(sessionS, now(), std::move(tabs), browser));
    }
    // Searches by tab ID alone and returns the first hit, so a test that uses it should not list
    // the same ID in two sessions. A missing tab is recorded as a failure and yields a default
    // entry, which lets the test run on.
    BrowserTabController::Entry listed(std::int64_t tabID) const {
        for (const auto& entry : controller.entries()) {
            if (entry.tab.id == tabID) return entry;
        }
        ADD_FAILURE() << "tab " << tabID << " is not listed";
        return {};
    }
    // The file name is made of session and tab, so a second command for a tab replaces the first
    // and this reads the latest one.
    Json writtenCommand(std::int64_t tabID = 3) const {
        return Json::parse(readText(folder / (sessionS + "-" + std::to_string(tabID) + ".command")));
    }
    bool commandWritten(std::int64_t tabID = 3) const {
        return fs::exists(folder / (sessionS + "-" + std::to_string(tabID) + ".command"));
    }
};

TEST_F(BrowserTabControllerTest, ListsTheTabsOfValidSnapshotsOrderedBySession) {
    report(snapshot(sessionT, now(), {tab(1)}, BrowserKind::chrome));
    report(snapshot(sessionS, now() - 1, {tab(8), tab(2)}));
    report(snapshot(sessionS, now(), {tab(5)}), "another name.snapshot");  // the file name is not compared
    // Five seconds is too old while the one-second-old report above still counts. If this one were
    // read, tab 9 would be listed and Edge would appear among the connected browsers.
    report(snapshot(sessionS, now() - 5, {tab(9)}, BrowserKind::edge), "stale.snapshot");
    report(snapshot("not-a-session", now(), {tab(9)}, BrowserKind::brave), "invalid.snapshot");
    writeText(folder / "broken.snapshot", "{");
    // The size limit is inclusive: at 512000 tab 4 is listed below, and at 512001 tab 6 is not.
    writeText(folder / "exact.snapshot", paddedTo(snapshot(sessionT, now(), {tab(4)}).toJson(), 512000));
    writeText(folder / "oversized.snapshot", paddedTo(snapshot(sessionT, now(), {tab(6)}).toJson(), 512001));
    // The name has the right ending, but this is a pipe. Opening a pipe for reading normally
    // blocks until a writer comes, so a refresh that did not pass over it could hang.
    makeFifo(folder / "fifo.snapshot");

    QSignalSpy entriesChanged(&controller, &BrowserTabController::entriesChanged);
    QSignalSpy changed(&controller, &BrowserTabSource::changed);
    controller.refresh();

    std::vector<std::string> ids;
    for (const auto& entry : controller.entries()) ids.push_back(entry.id());
    // Sessions in byte order; the tabs of one snapshot in its own order; snapshots of one session
    // in the listing's order, which the system chooses.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.begin() + 2), (std::set<std::string>{sessionT + ":1", sessionT + ":4"}));
    EXPECT_EQ(std::set<std::string>(ids.begin() + 2, ids.end()),
              (std::set<std::string>{sessionS + ":8", sessionS + ":2", sessionS + ":5"}));
    // Tab 8 before tab 2 shows that the snapshot's own order is kept and the tabs are not sorted
    // by ID.
    EXPECT_LT(std::find(ids.begin(), ids.end(), sessionS + ":8"), std::find(ids.begin(), ids.end(), sessionS + ":2"));
    EXPECT_EQ(listed(1).browser, BrowserKind::chrome);
    // Session S was reported without naming a browser, and its tabs are listed as Safari's.
    EXPECT_EQ(listed(8).browser, BrowserKind::safari);
    EXPECT_EQ(controller.connectedBrowsers(), (std::set<BrowserKind>{BrowserKind::safari, BrowserKind::chrome}));
    EXPECT_EQ(controller.listedBrowsers(), controller.connectedBrowsers());
    EXPECT_EQ(entriesChanged.count(), 1);
    EXPECT_EQ(changed.count(), 1);

    controller.refresh();
    EXPECT_EQ(entriesChanged.count(), 1) << "nothing new, nothing told";
    EXPECT_EQ(changed.count(), 1);
}


TEST_F(BrowserTabControllerTest, WritesTheCommandAndShowsItsValuesAtOnce) {
    reportTabs({tab(3, 0.8)});
    controller.refresh();
    const double createdAt = now();
    ASSERT_TRUE(controller.set(listed(3), 0.2, false, false));
    const Json written = writtenCommand();
    // The seven members are the ones checked below. There is no preservePageState among them: it
    // is left out when it was not asked for.
    EXPECT_EQ(written.size(), 7u) << written.dump();
    EXPECT_TRUE(uuid::isValid(written["id"].get<std::string>()));
    EXPECT_EQ(written["session"], sessionS);
    EXPECT_EQ(written["tabID"], 3);
    EXPECT_EQ(written["documentID"], documentD);
    EXPECT_EQ(written["createdAt"], createdAt);
    EXPECT_EQ(written["volume"], 0.2);
    EXPECT_EQ(written["muted"], false);
    EXPECT_EQ(listed(3).tab.volume, 0.2) << "the commanded value, before the browser reports it";

    // Dragging the slider to 0 also mutes, so the command carries volume 0 together with muted
    // true.
    EXPECT_TRUE(controller.setVolumeFromSlider(listed(3), 0));
    EXPECT_EQ(writtenCommand()["volume"], 0.0);
    EXPECT_EQ(writtenCommand()["muted"], true);
    EXPECT_TRUE(listed(3).tab.muted);
}

TEST_F(BrowserTabControllerTest, RefusesWhatItCannotSendWithoutWriting) {
    reportTabs({tab(3)});
    controller.refresh();
    const auto entry = listed(3);
    // Each altered copy differs from the listed entry in one field, so the refusal can only come
    // from that field. The document has to match as well as the tab ID, because a tab that has
    // moved on must not receive a command meant for its earlier page.
    auto otherDocument = entry;
    otherDocument.tab.documentID = documentE;
    auto unlisted = entry;
    unlisted.tab.id = 9;
    struct Row {
        const char* name;
        BrowserTabController::Entry entry;
        std::optional<double> volume;
    } rows[] = {
        {"volume above 1", entry, 1.0000001},
        {"negative volume", entry, -0.1},
        {"infinite volume", entry, std::numeric_limits<double>::infinity()},
        {"volume not a number", entry, std::numeric_limits<double>::quiet_NaN()},
        {"tab shows another document", otherDocument, 0.5},
        {"tab not listed", unlisted, 0.5},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(controller.set(row.entry, row.volume, false, false)) << row.name;
        EXPECT_FALSE(commandWritten(3) || commandWritten(9)) << row.name;
    }
    EXPECT_FALSE(controller.errorMessage().has_value()) << "none of these is the user's failure";
    // Both ends of the range are valid: 0 is sent with muted true, 1 with muted false.
    for (double volume : {0.0, 1.0}) EXPECT_TRUE(controller.set(entry, volume, volume == 0, false));
}

TEST_F(BrowserTabControllerTest, FollowsAPendingCommandToConfirmationOrFailure) {
    reportTabs({tab(3, 0.8)});
    controller.refresh();
    ASSERT_TRUE(controller.set(listed(3), 0.5, std::nullopt, false));
    const double createdAt = now();
    const std::string key = sessionS + ":3";

    // The rows run in order against one pending command, so the confirming row has to stay last. A
    // report confirms when it is not older than the command and its volume is close enough:
    // against 0.5, a reported 0.505 is still too far off and 0.504 is accepted.
    struct Row {
        const char* name;
        double reportedAt;
        double volume;
        bool confirms;
    } rows[] = {
        {"older report at the commanded level", createdAt - 0.1, 0.5, false},
        {"report of 0.505", createdAt, 0.505, false},
        {"report of 0.504 at createdAt", createdAt, 0.504, true},
    };
    for (const auto& row : rows) {
        report(snapshot(sessionS, row.reportedAt, {tab(3, row.volume)}));
        controller.refresh();
        EXPECT_EQ(!controller.pendingCommand(key).has_value(), row.confirms) << row.name;
    }
    EXPECT_EQ(listed(3).tab.volume, 0.504) << "the browser's own value once confirmed";
    EXPECT_FALSE(controller.errorMessage().has_value());

    clock.advance(std::chrono::milliseconds(1));  // the report of 0.504 is older than this command
    ASSERT_TRUE(controller.set(listed(3), 0.5, std::nullopt, false));
    const std::string firstErrorID = controller.errorID();
    QSignalSpy errorIDChanged(&controller, &BrowserTabController::errorIDChanged);
    // The wait ends only after more than 3 seconds. At exactly 3.0 s the commanded 0.5 still
    // covers the reported 0.8; one millisecond later the command fails and 0.8 shows again. The
    // tab is reported anew because the earlier snapshot would be too old by now and the tab would
    // drop off the list.
    clock.advance(std::chrono::seconds(3));
    reportTabs({tab(3, 0.8)});
    controller.refresh();
    EXPECT_TRUE(controller.pendingCommand(key).has_value()) << "at 3.0 s it still waits";
    EXPECT_EQ(listed(3).tab.volume, 0.5);
    clock.advance(std::chrono::milliseconds(1));
    controller.refresh();
    EXPECT_FALSE(controller.pendingCommand(key).has_value());
    EXPECT_EQ(controller.errorMessage(), failure);
    EXPECT_NE(controller.errorID(), firstErrorID);
    EXPECT_EQ(errorIDChanged.count(), 1);
    EXPECT_EQ(listed(3).tab.volume, 0.8) << "the browser's report again";
}

TEST_F(BrowserTabControllerTest, DropsPendingCommandsWhoseTabIsGoneOrChanged) {
    reportTabs({tab(3), tab(4)});
    controller.refresh();
    ASSERT_TRUE(controller.set(listed(3), 0.5, std::nullopt, false));
    ASSERT_TRUE(controller.set(listed(4), 0.5, std::nullopt, false));
    // Tab 3 is missing from this report and tab 4 carries another document. Both commands go at
    // the next refresh, without waiting out the 3 seconds and without an error, since a tab that
    // went away is not a failed command.
    reportTabs({tab(4, 1, false, documentE)});
    controller.refresh();
    EXPECT_FALSE(controller.pendingCommand(sessionS + ":3").has_value()) << "tab no longer reported";
    EXPECT_FALSE(controller.pendingCommand(sessionS + ":4").has_value()) << "tab shows another document";
    EXPECT_FALSE(controller.errorMessage().has_value());
}

TEST_F(BrowserTabControllerTest, ConfirmsAPagePreservingUnmuteOnlyWhenTheBrowserLiftsItsMute) {
    auto muted = tab(3, 0.4, true);
    muted.browserMuted = true;
    reportTabs({muted});
    controller.refresh();
    // The tab is muted by the browser, so the toggle asks to keep the page's state and sends no
    // volume. Sending the volume would change the page, which was not what silenced the tab.
    controller.toggleMute(listed(3));
    EXPECT_EQ(writtenCommand()["preservePageState"], true);
    EXPECT_FALSE(writtenCommand().contains("volume"));
    // The report already says unmuted at the same level, which is not enough here. An absent
    // browserMuted means unknown; only an explicit false confirms this kind of command.
    auto unmutedPage = tab(3, 0.4, false);  // no browserMuted: does not confirm
    reportTabs({unmutedPage});
    controller.refresh();
    EXPECT_TRUE(controller.pendingCommand(sessionS + ":3").has_value());
    unmutedPage.browserMuted = false;
    reportTabs({unmutedPage});
    controller.refresh();
    EXPECT_FALSE(controller.pendingCommand(sessionS + ":3").has_value());
}

TEST_F(BrowserTabControllerTest, AChromiumSiteMuteBlocksOnlyUnmutes) {
    for (BrowserKind browser : {BrowserKind::chrome, BrowserKind::brave, BrowserKind::edge, BrowserKind::safari}) {
        // The previous round ends by writing a mute for the same tab. Left in place, that file
        // would make commandWritten() true for a browser whose command was refused.
        fs::remove_all(folder / (sessionS + "-3.command"));
        auto siteMutedTab = tab(3, 0.5);
        siteMutedTab.siteMuted = true;
        reportTabs({siteMutedTab}, browser);
        controller.refresh();
        // Only Chrome and Brave refuse the unmute. Edge and Safari accept it although the tab is
        // reported as site muted in the same way.
        const bool blocks = browser == BrowserKind::chrome || browser == BrowserKind::brave;
        const std::string errorID = controller.errorID();
        EXPECT_EQ(controller.set(listed(3), 0.7, false, false), !blocks) << browser.rawValue();
        EXPECT_EQ(commandWritten(), !blocks) << browser.rawValue();
        // The ID changes only when a command is refused, so it tells a new error from a message
        // left over from an earlier round.
        EXPECT_EQ(controller.errorID() != errorID, blocks) << browser.rawValue();
        if (blocks) {
            EXPECT_EQ(controller.errorMessage(), siteMuted);
        }
        EXPECT_TRUE(controller.set(listed(3), 0, true, false)) << "muting stays allowed";
    }

    // A browser that starts to mute the site while an unmute waits.
    reportTabs({tab(3, 0.5, true)}, BrowserKind::chrome);
    controller.refresh();
    ASSERT_TRUE(controller.set(listed(3), 0.5, false, false));
    auto nowSiteMuted = tab(3, 0.5, true);
    nowSiteMuted.browserMuted = true;  // siteMuted left out: the browser's mute counts
    reportTabs({nowSiteMuted}, BrowserKind::chrome);
    // Taken after the unmute was accepted, so the change checked below belongs to the refresh.
    // That refresh drops the waiting unmute at once with the site's message, rather than letting
    // it run into the general failure after 3 seconds.
    const std::string before = controller.errorID();
    controller.refresh();
    EXPECT_FALSE(controller.pendingCommand(sessionS + ":3").has_value());
    EXPECT_EQ(controller.errorMessage(), siteMuted);
    EXPECT_NE(controller.errorID(), before);
}

TEST_F(BrowserTabControllerTest, TogglingMuteSendsWhatTheTabNeeds) {
    auto browserMuted = tab(3, 0.4, true);
    browserMuted.browserMuted = true;
    auto pageMuted = tab(3, 0.4, true);
    pageMuted.browserMuted = false;
    struct Row {
        const char* name;
        BrowserAudioTab reported;
        // An audible tab only needs muted true. A mute by the page is lifted with the tab's own
        // volume, 0.4. A tab at 0 is sent 1.0, because unmuting it at 0 would leave it silent.
        Json expected;  // the command's members besides id, session, tab, document and time
    } rows[] = {
        {"audible", tab(3, 0.7), {{"muted", true}}},
        {"muted by the browser", browserMuted, {{"muted", false}, {"preservePageState", true}}},
        {"muted by the page", pageMuted, {{"volume", 0.4}, {"muted", false}}},
        {"silent at 0", tab(3, 0, false), {{"volume", 1.0}, {"muted", false}}},
    };
    for (const auto& row : rows) {
        reportTabs({row.reported});
        // Each row gets its own controller. With a shared one, the command still pending from the
        // row before would cover the reported values and change what the toggle sends.
        BrowserTabController fresh{BrowserTabController::Services{clock, settings, [this] { return folder.path(); },
                                                                  running, safari, mainThread, std::nullopt}};
        fresh.refresh();
        fresh.toggleMute(fresh.entries().at(0));
        Json written = writtenCommand();
        // These members identify the tab and the moment and are the same kind in each row. Without
        // them the comparison is exact, so an unexpected extra member also fails.
        for (const char* fixed : {"id", "session", "tabID", "documentID", "createdAt"}) written.erase(fixed);
        EXPECT_EQ(written, row.expected) << row.name;
    }

    // While a volume of 0.6 waits, a mute keeps it.
    reportTabs({tab(3, 0.8)});
    controller.refresh();
    ASSERT_TRUE(controller.set(listed(3), 0.6, false, false));
    // The mute replaces the waiting command, both in the file and as the pending one. It therefore
    // has to carry the 0.6 along, or the volume change would be lost.
    controller.toggleMute(listed(3));
    EXPECT_EQ(writtenCommand()["muted"], true);
    EXPECT_EQ(writtenCommand()["volume"], 0.6);
}

TEST_F(BrowserTabControllerTest, MutePolicyPreservesThePageOnlyForTheBrowsersOwnMute) {
    auto mutedTab = tab(3, 0.4, true);
    mutedTab.nativeMuteSupported = true;
    // Together with the tab above this is the case that preserves the page: a pending mute without
    // a volume, for the same document, on a tab that can mute itself and is muted above level 0.
    // Each later row that keeps a pending command breaks one of these conditions.
    auto plainMute = command(sessionS, 3, 0, std::nullopt, true);
    struct Row {
        const char* name;
        // Gets fresh copies for each row, so changes do not add up. Resetting the command stands
        // for nothing pending; then only a reported browserMuted of true preserves the page, and
        // both false and absent do not.
        std::function<void(BrowserAudioTab&, std::optional<BrowserTabCommand>&)> change;
        bool preserves;
    } rows[] = {
        {"pending plain mute on a tab that mutes itself", [](auto&, auto&) {}, true},
        {"pending mute of another document", [](auto&, auto& c) { c->documentID = documentE; }, false},
        {"pending mute with a volume", [](auto&, auto& c) { c->volume = 0.4; }, false},
        {"pending unmute", [](auto&, auto& c) { c->muted = false; }, false},
        {"tab cannot mute itself", [](auto& t, auto&) { t.nativeMuteSupported.reset(); }, false},
        {"muted at level 0", [](auto& t, auto&) { t.volume = 0; }, false},
        {"not muted", [](auto& t, auto&) { t.muted = false; }, false},
        {"nothing pending, browser muted", [](auto& t, auto& c) { c.reset(); t.browserMuted = true; }, true},
        {"nothing pending, page muted", [](auto& t, auto& c) { c.reset(); t.browserMuted = false; }, false},
        {"nothing pending, unknown", [](auto&, auto& c) { c.reset(); }, false},
    };
    for (const auto& row : rows) {
        auto subject = mutedTab;
        std::optional<BrowserTabCommand> pending = plainMute;
        row.change(subject, pending);
        EXPECT_EQ(BrowserTabMutePolicy::preservesPageOnUnmute(subject, pending), row.preserves) << row.name;
    }
}

TEST_F(BrowserTabControllerTest, WithoutAFolderListsNothingAndKeepsHistoryAndPending) {
    reportTabs({tab(3)}, BrowserKind::edge);
    running.running = {BrowserKind::edge};
    controller.refresh();
    ASSERT_TRUE(controller.set(listed(3), 0.5, std::nullopt, false));
    folderAvailable = false;
    // A missing folder clears the list and the connections. Running browsers come from another
    // source and the history from settings, so both remain. The pending command stays too, because
    // there is no report to judge it by, and a refresh without a folder is not shown as an error.
    controller.refresh();
    EXPECT_TRUE(controller.entries().empty());
    EXPECT_TRUE(controller.connectedBrowsers().empty());
    EXPECT_EQ(controller.runningBrowsers(), std::set<BrowserKind>{BrowserKind::edge});
    EXPECT_EQ(controller.previouslyConnected(), std::set<BrowserKind>{BrowserKind::edge});
    EXPECT_TRUE(controller.pendingCommand(sessionS + ":3").has_value());
    EXPECT_FALSE(controller.errorMessage().has_value());

    folderAvailable = true;
    controller.refresh();
    // No refresh follows, so tab 3 is still listed from the one above. The failure comes from the
    // folder lookup that set() makes itself, and here it is reported because the user's command
    // was lost.
    folderAvailable = false;
    EXPECT_FALSE(controller.set(listed(3), 0.7, std::nullopt, false));
    EXPECT_EQ(controller.errorMessage(), failure);
    EXPECT_EQ(controller.pendingCommand(sessionS + ":3")->volume, 0.5) << "the failed command is not pending";
}

// Only what the exchange writes is swept; another program's file stays.
TEST_F(BrowserTabControllerTest, SweepsAgedEntriesItWrites) {
    reportTabs({tab(3)});
    writeText(folder / "notes", "");
    writeText(folder / (sessionT + "-1.command"), "");
    writeText(folder / (sessionT + "-2.command"), "");
    // Files are removed when older than 30 seconds: at exactly 30 s the first command stays, at
    // 30.001 s the second goes. This file has the same age as the removed one, so only its name
    // can save it.
    setModified(folder / "notes", clock.wallNow() - std::chrono::milliseconds(30'001));
    setModified(folder / (sessionT + "-1.command"), clock.wallNow() - std::chrono::seconds(30));
    setModified(folder / (sessionT + "-2.command"), clock.wallNow() - std::chrono::milliseconds(30'001));
    // The snapshot's content carries the current time, yet the age of the file decides. It is gone
    // from the list in the same refresh that removes it.
    setModified(folder / (sessionS + ".snapshot"), clock.wallNow() - std::chrono::seconds(31));
    controller.refresh();
    EXPECT_TRUE(fs::exists(folder / "notes"));
    EXPECT_FALSE(fs::exists(folder / (sessionT + "-2.command")));
    EXPECT_TRUE(fs::exists(folder / (sessionT + "-1.command")));
    EXPECT_FALSE(fs::exists(folder / (sessionS + ".snapshot")));
    EXPECT_TRUE(controller.entries().empty());
}

TEST_F(BrowserTabControllerTest, RemembersEveryBrowserThatEverConnected) {
    // The unknown name is skipped on loading, and it disappears from the settings once record()
    // writes the merged set back.
    settings.set("browserExtensionConnectionHistory", SettingsValue::stringArray({"chrome", "bogus"}));
    EXPECT_EQ(BrowserExtensionSetupHistory::load(settings), std::set<BrowserKind>{BrowserKind::chrome});
    EXPECT_EQ(BrowserExtensionSetupHistory::record({BrowserKind::safari}, settings),
              (std::set<BrowserKind>{BrowserKind::safari, BrowserKind::chrome}));
    EXPECT_EQ(settings.stringArrayValue("browserExtensionConnectionHistory"), (std::vector<std::string>{"chrome", "safari"}));
    settings.set("browserExtensionConnectionHistory", SettingsValue::stringArray({"edge"}));
    int writes = 0;
    // Captures a local by reference while the settings outlive the test body, so it has to be
    // removed before the test ends.
    const auto observer = settings.addObserver([&](const std::string&) { ++writes; });
    BrowserExtensionSetupHistory::record({BrowserKind::edge}, settings);
    EXPECT_EQ(writes, 0) << "nothing new, nothing written";
    settings.removeObserver(observer);

    // An empty folder with Safari's extension enabled records Safari.
    settings.remove("browserExtensionConnectionHistory");
    // No snapshot exists here: the enabled extension alone is enough to enter the history.
    controller.setSafariExtensionEnabled(true);
    controller.refresh();
    EXPECT_EQ(controller.previouslyConnected(), std::set<BrowserKind>{BrowserKind::safari});
    EXPECT_EQ(settings.stringArrayValue("browserExtensionConnectionHistory"), std::vector<std::string>{"safari"});
}

TEST_F(BrowserTabControllerTest, SetupStatusFollowsConnectionHistoryAndSafarisState) {
    reportTabs({tab(3)}, BrowserKind::chrome);
    settings.set("browserExtensionConnectionHistory", SettingsValue::stringArray({"chrome", "edge"}));
    controller.refresh();
    // A current report makes a browser connected. One known only from the history, like Edge, is
    // disconnected, and one in neither is not installed. Safari goes by the state of its
    // extension: unknown and disabled both read as not installed.
    EXPECT_EQ(controller.setupStatus(BrowserKind::chrome), BrowserExtensionSetupStatus::connected);
    EXPECT_EQ(controller.setupStatus(BrowserKind::edge), BrowserExtensionSetupStatus::disconnected);
    EXPECT_EQ(controller.setupStatus(BrowserKind::brave), BrowserExtensionSetupStatus::notInstalled);
    EXPECT_EQ(controller.setupStatus(BrowserKind::safari), BrowserExtensionSetupStatus::notInstalled);
    controller.setSafariExtensionEnabled(false);
    EXPECT_EQ(controller.setupStatus(BrowserKind::safari), BrowserExtensionSetupStatus::notInstalled);
    controller.setSafariExtensionEnabled(true);
    EXPECT_EQ(controller.setupStatus(BrowserKind::safari), BrowserExtensionSetupStatus::disconnected)
        << "enabled but silent";
    EXPECT_EQ(displayText(BrowserExtensionSetupStatus::disconnected), "未连接");
}

TEST_F(BrowserTabControllerTest, AsksTheSystemAboutSafarisExtensionAndAnswersOnTheMainThread) {
    std::vector<std::optional<bool>> answers;
    controller.readSafariExtensionEnabled([&](std::optional<bool> enabled) { answers.push_back(enabled); });
    // The extension is looked up under the application's identifier with ".browser" appended.
    EXPECT_EQ(safari.identifiers, std::vector<std::string>{"com.kovrin.corvexa.dev.browser"});
    // The first argument is the state and the second tells of an error. In the later call both are
    // true and the error wins, so no state is given.
    safari.stateAnswer(true, false);
    safari.stateAnswer(false, false);  // a second answer of the platform is dropped
    EXPECT_TRUE(answers.empty()) << "not before the main thread runs it";
    mainThread.runAll();
    EXPECT_EQ(answers, std::vector<std::optional<bool>>{true});
    controller.readSafariExtensionEnabled([&](std::optional<bool> enabled) { answers.push_back(enabled); });
    safari.stateAnswer(true, true);
    mainThread.runAll();
    EXPECT_EQ(answers.back(), std::nullopt) << "an error gives no state";

    controller.openExtensionSettings();
    // Here true means that opening the settings failed. The message appears only after the queued
    // work has run, as with the state above.
    safari.preferencesAnswer(true);
    EXPECT_FALSE(controller.errorMessage().has_value());
    mainThread.runAll();
    EXPECT_EQ(controller.errorMessage(), failure);

    // The Linux system has no Safari.
    UnavailableSafariExtensionService unavailable;
    // Starts as true, so the empty value below proves that the callback ran, and did so before the
    // call returned.
    std::optional<bool> state = true;
    unavailable.stateOfExtension("x", [&](std::optional<bool> enabled, bool) { state = enabled; });
    EXPECT_EQ(state, std::nullopt);
}

TEST_F(BrowserTabControllerTest, AnAnswerAfterTheControllerIsGoneReachesNothing) {
    // Given no application identifier, the controller falls back to a built-in one, as the
    // extension identifier below shows.
    auto owned = std::make_unique<BrowserTabController>(BrowserTabController::Services{
        clock, settings, [this] { return folder.path(); }, running, safari, mainThread, std::nullopt});
    bool answered = false;
    owned->readSafariExtensionEnabled([&](std::optional<bool>) { answered = true; });
    owned->openExtensionSettings();
    EXPECT_EQ(safari.identifiers.back(), "com.kovrin.corvexa.browser");
    // Both requests are still open when the controller goes. Their answers arrive afterwards and
    // must neither use the destroyed object nor call the caller's callback, even once the main
    // thread runs what was queued.
    owned.reset();
    safari.stateAnswer(true, false);
    safari.preferencesAnswer(true);
    mainThread.runAll();
    EXPECT_FALSE(answered);
}

TEST_F(BrowserTabControllerTest, PresentationModeTouchesNoFile) {
    BrowserTabController::Entry sample{BrowserKind::chrome, sessionS, tab(3, 0.5)};
    sample.tab.browserMuted = true;
    sample.tab.siteMuted = false;
    sample.tab.nativeMuteSupported = true;
    // This constructor takes entries and connected browsers directly and no services, so there is
    // no folder to read. Both forms of refresh() below leave the sample in place, even the one
    // handed a folder with a valid report.
    BrowserTabController presentation({sample}, {BrowserKind::chrome}, true);
    EXPECT_TRUE(presentation.presentationOnly());
    EXPECT_EQ(presentation.connectedBrowsers(), std::set<BrowserKind>{BrowserKind::chrome});
    EXPECT_TRUE(presentation.previouslyConnected().empty());
    reportTabs({tab(7)});
    presentation.refresh();
    presentation.refresh(folder.path(), clock.wallNow());
    EXPECT_EQ(presentation.entries().size(), 1u);

    // Edits the entry in memory instead of writing a command. A tab that is not in the list is
    // refused here too.
    ASSERT_TRUE(presentation.set(sample, 0.25, std::nullopt, false));
    const auto edited = presentation.entries().at(0).tab;
    EXPECT_EQ(edited.volume, 0.25);
    // These are optional values, so the check asks whether they are present at all. siteMuted was
    // set to false above, and the edit must have removed it, not just left it false.
    EXPECT_FALSE(edited.browserMuted || edited.siteMuted || edited.nativeMuteSupported);
    EXPECT_EQ(edited.title, sample.tab.title);
    auto vanished = sample;
    vanished.tab.id = 4;
    EXPECT_FALSE(presentation.set(vanished, 0.5, std::nullopt, false));
    presentation.openExtensionSettings();
    EXPECT_TRUE(safari.identifiers.empty());
    EXPECT_FALSE(fs::exists(folder / (sessionS + "-3.command")));
}

TEST(SystemRunningBrowsers, KnowsBrowsersByBundleAndByExecutable) {
    ScriptedWorkspace workspace;
    RunningApplication safariApp, other;
    safariApp.bundleID = "com.apple.Safari";
    other.bundleID = "com.google.chrome";  // not Chrome's identifier
    // The last application has no bundle identifier and must simply be passed over. No application
    // here carries Chrome's exact identifier, so the chrome in the result comes from a process
    // path.
    workspace.setRunningApplications({safariApp, other, RunningApplication{}});
    ScriptedProcessInformation processes;
    processes.setProcess(10, {"/usr/lib/chromium/chromium", std::nullopt, std::nullopt});
    processes.setProcess(12, {"/usr/bin/Chromium", std::nullopt, std::nullopt});
    // A process whose executable path is unknown must not disturb the pass.
    processes.setProcess(13, {std::nullopt, std::nullopt, std::nullopt});
    ManualClock clock;
    SystemRunningBrowsers browsers(workspace, processes, clock);
    EXPECT_EQ(browsers.runningBrowsers(), (std::set<BrowserKind>{BrowserKind::safari, BrowserKind::chrome}));
    processes.setProcess(11, {"/opt/brave.com/brave/brave", std::nullopt, std::nullopt});
    // Brave is started between two queries. One millisecond short of reuseFor the old result is
    // returned; at exactly reuseFor the processes are read again and Brave appears.
    clock.advance(SystemRunningBrowsers::reuseFor - std::chrono::milliseconds(1));
    EXPECT_FALSE(browsers.runningBrowsers().contains(BrowserKind::brave)) << "the last pass is reused";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(browsers.runningBrowsers(),
              (std::set<BrowserKind>{BrowserKind::safari, BrowserKind::chrome, BrowserKind::brave}));
    // Takes the bare file name, not a path, and gives no value for a browser it does not know.
    EXPECT_EQ(SystemRunningBrowsers::browserOfExecutable("chrome"), BrowserKind::chrome);
    EXPECT_EQ(SystemRunningBrowsers::browserOfExecutable("msedge"), BrowserKind::edge);
    EXPECT_EQ(SystemRunningBrowsers::browserOfExecutable("firefox"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
