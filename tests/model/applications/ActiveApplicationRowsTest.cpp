/*
 * Checks how groups of audio processes turn into the rows of an application list, with their name,
 * icon, volume and mute state. The fixture holds scripted processes, a scripted workspace and the
 * saved settings; a test changes these, builds groups and sends them through rows(), often twice
 * with the first result as the existing rows, to see what is kept. The icon cache case calls
 * activeApplications itself, since rows() passes no cache. The last tests call the sorting, naming
 * and path functions directly, without the fixture.
 */
#include "model/applications/ActiveApplicationRows.h"

#include "foundation/l10n/L10n.h"
#include "model/discovery/AudioApplicationHostIconCache.h"
#include "platform/processes/ScriptedProcessInformation.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly {
namespace {

namespace Discovery = AudioApplicationDiscovery;

// Process object IDs are the pids plus 1000, so pid 10 gets object 1010, and tests that build an
// existing row by hand rely on that. The IDs must be derived before pids is moved into the group.
// Without reported identifiers the group reports its own, read from g because the parameter has
// already been moved from.
AudioApplicationProcessGroup group(std::string bundleID, std::vector<std::int32_t> pids,
                                   std::optional<std::string> url = std::nullopt,
                                   std::vector<std::string> reported = {}) {
    AudioApplicationProcessGroup g;
    g.bundleID = std::move(bundleID);
    for (std::int32_t pid : pids) g.processObjectIDs.push_back(static_cast<std::uint32_t>(pid) + 1000);
    g.pids = std::move(pids);
    g.reportedBundleIDs = reported.empty() ? std::vector<std::string>{g.bundleID} : std::move(reported);
    g.applicationURL = std::move(url);
    g.isRunningOutput = true;
    return g;
}

// Returns a reference into the given vector, so the caller must keep that vector in a variable
// while using the row. A missing row throws, which fails the test at once.
const AudioApplication& rowOf(const std::vector<AudioApplication>& rows, const std::string& bundleID) {
    for (const auto& row : rows) {
        if (row.bundleID() == bundleID) return row;
    }
    throw std::runtime_error("no row " + bundleID);
}

class ActiveApplicationRowsTest : public ::testing::Test {
protected:
    ActiveApplicationRowsTest() {
        install("/Applications/Player.app", "org.example.player", "Player");
        install("/Applications/Safari.app", "com.apple.Safari", "Safari");
        install("/Applications/Simulator.app", "com.apple.iphonesimulator", "Simulator");
        // Pids 2 to 99 exist from the start and have no path, so a test can use one without
        // setting it up. A test that needs a path, a process name or an icon name sets it on top
        // of this.
        for (std::int32_t pid = 2; pid < 100; ++pid) processes.setProcess(pid, {std::nullopt, 1, std::to_string(pid) + ":0"});
    }

    void install(const std::string& url, const std::string& bundleID, const std::string& name) {
        workspace.addBundle({url, bundleID, name, std::nullopt, "APPL", url + "/Contents/MacOS/run"});
        workspace.registerApplication(bundleID, url);
    }

    // The locale is fixed to US English so that the machine's own settings can't change the
    // result. An empty host function is replaced by one that finds no host, which makes groups
    // unhosted unless a test supplies a lookup.
    std::vector<AudioApplication> rows(const std::vector<AudioApplicationProcessGroup>& groups,
                                       const std::vector<AudioApplication>& existing = {},
                                       const Discovery::GroupHostApplicationURL& host = {}) {
        Discovery::RowServices services{processes, workspace, nullptr, QLocale(QLocale::English, QLocale::UnitedStates)};
        return Discovery::activeApplications(groups, savedVolumes, savedMuted, existing, services,
                                             host ? host : [](const std::vector<std::int32_t>&) { return std::optional<std::string>(); });
    }

    ScriptedProcessInformation processes;
    ScriptedWorkspace workspace;
    std::map<std::string, float> savedVolumes;
    std::map<std::string, bool> savedMuted;
};

TEST_F(ActiveApplicationRowsTest, ANewGroupIsNamedAfterItsBundleAtFullVolume) {
    auto result = rows({group("org.example.player", {10}, "/Applications/Player.app")});
    ASSERT_EQ(result.size(), 1u);
    const AudioApplication& row = result[0];
    EXPECT_EQ(row.name(), "Player");
    EXPECT_EQ(row.volume(), 1.0f);
    EXPECT_FALSE(row.isMuted());
    EXPECT_EQ(row.processObjectIDs(), (std::vector<std::uint32_t>{1010}));
    EXPECT_EQ(row.pids(), (std::vector<std::int32_t>{10}));
    // The icon may be null, so this has to stop the test before the next line dereferences it.
    ASSERT_TRUE(row.icon());
    EXPECT_EQ(row.icon()->path(), "/Applications/Player.app");
    EXPECT_EQ(row.presentationBundleID(), std::nullopt);
}

// Without a desktop entry a row takes its process's own name (a simulated application's name, a
// command name), and only without that a word of the identifier.
TEST_F(ActiveApplicationRowsTest, WithoutADesktopEntryTheProcessNamesTheRow) {
    struct Case {
        const char* bundleID;
        std::optional<std::string> processName;
        const char* name;
    };
    // An empty process name counts as none: "blank" falls back to the identifier's last word, just
    // as "quiet" does without a name. The long and the Chinese names must come through unchanged,
    // neither cut nor recased.
    for (const Case& c : {
             Case{"org.tessaly.demo.waypoint", "Waypoint Browser", "Waypoint Browser"},
             Case{"org.tessaly.demo.cjk", "网易云音乐播放器", "网易云音乐播放器"},
             Case{"org.tessaly.demo.longname", "Extremely Long Application Name That Goes On", "Extremely Long Application Name That Goes On"},
             Case{"org.tessaly.demo.quiet", std::nullopt, "Quiet"},
             Case{"org.tessaly.demo.blank", "", "Blank"},
         }) {
        SCOPED_TRACE(c.bundleID);
        // The process is removed and added again so that the name from the previous case can't
        // reach "quiet", which sets none.
        processes.removeProcess(30);
        processes.setProcess(30, {std::nullopt, 1, "30:0"});
        if (c.processName) processes.setProcessName(30, *c.processName);
        processes.setProcess(31, {std::nullopt, 1, "31:0"});
        processes.setProcessName(31, "helper");
        EXPECT_EQ(rows({group(c.bundleID, {30})})[0].name(), c.name);
    }
    // The application's process before its helper's.
    processes.setProcessName(30, "Waypoint Browser");
    // Both processes have a name here, since pid 31 was called "helper" in the loop. The row must
    // take the one from pid 30, not a mixture or the helper's.
    EXPECT_EQ(rows({group("org.tessaly.demo.waypoint", {30, 31})})[0].name(), "Waypoint Browser");
    // A desktop entry still wins.
    processes.setProcessName(10, "player-bin");
    EXPECT_EQ(rows({group("org.example.player", {10}, "/Applications/Player.app")})[0].name(), "Player");
}

// The icon: the desktop entry's, else the one the application names itself by (its stream's
// icon name, when the theme has it), else the generic one.
TEST_F(ActiveApplicationRowsTest, WithoutAnEntrysIconTheApplicationsOwnIconNameGivesIt) {
    workspace.addNamedIcon("retro-game", "/icons/retro-game.svg");
    struct Case {
        const char* what;
        std::optional<std::string> iconName;
        std::optional<std::string> url;
        std::string icon;  // its path, else the symbol's name
    };
    for (const Case& c : {
             Case{"named", "retro-game", std::nullopt, "/icons/retro-game.svg"},
             Case{"an entry's own first", "retro-game", "/Applications/Player.app", "/Applications/Player.app"},
             Case{"a name the theme lacks", "no-such-icon", std::nullopt, "waveform"},
             Case{"none", std::nullopt, std::nullopt, "waveform"},
         }) {
        SCOPED_TRACE(c.what);
        processes.removeProcess(40);
        processes.setProcess(40, {std::nullopt, 1, "40:0"});
        if (c.iconName) processes.setProcessIconName(40, *c.iconName);
        // The case with a URL uses the installed player, so a desktop entry and an icon name
        // compete and the entry has to win. The other cases use an identifier that the fixture
        // doesn't install, which leaves the icon name or the generic symbol.
        const auto result = rows({group(c.url ? "org.example.player" : "exe:retro/Retro Game", {40}, c.url)});
        ASSERT_EQ(result.size(), 1u);
        ASSERT_TRUE(result[0].icon());
        const ApplicationIcon& icon = *result[0].icon();
        // An icon comes either from a file or from a named symbol. An empty symbol name marks the
        // file kind, so the path is compared in that case.
        EXPECT_EQ(icon.symbolName().empty() ? icon.path() : icon.symbolName(), c.icon);
    }
}

// A setting saved for the application itself beats those of its helpers, for volume and mute
// separately. Without one, the lowest helper volume applies, so 0.3 and 0.6 give 0.3, and one
// muted helper is enough to mute the row. With nothing saved the row is at full volume and not
// muted.
TEST_F(ActiveApplicationRowsTest, SavedVolumeAndMuteComeFromTheApplicationOrItsHelpers) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::map<std::string, float> volumes;
        std::map<std::string, bool> muted;
        float volume;
        bool isMuted;
    };
    const std::string app = "com.example.app";
    for (const Case& c : {
             Case{"helpers: the quietest", {{app + ".helper", 0.3f}, {app + ".renderer", 0.6f}}, {}, 0.3f, false},
             Case{"own setting first", {{app, 0.8f}, {app + ".helper", 0.3f}}, {{app, false}, {app + ".helper", true}}, 0.8f, false},
             Case{"a muted helper mutes", {}, {{app + ".renderer", true}, {app + ".helper", false}}, 1.0f, true},
             Case{"above range", {{app, 1.7f}}, {}, 1.0f, false},
             Case{"below range", {{app, -0.2f}}, {}, 0.0f, false},
             Case{"not a number", {{app, nan}}, {}, 0.0f, false},
             Case{"helper not a number", {{app + ".helper", nan}, {app + ".renderer", 0.6f}}, {}, 0.0f, false},
         }) {
        SCOPED_TRACE(c.name);
        savedVolumes = c.volumes;
        savedMuted = c.muted;
        // The helpers' identifiers must be among the reported ones, as this list is what ties
        // their saved settings to the row.
        auto result = rows({group(app, {10, 11}, std::nullopt, {app, app + ".helper", app + ".renderer"})});
        ASSERT_EQ(result.size(), 1u);
        EXPECT_FLOAT_EQ(result[0].volume(), c.volume);
        EXPECT_EQ(result[0].isMuted(), c.isMuted);
    }
}

TEST_F(ActiveApplicationRowsTest, WebAudioIsNamedAfterItsHostOrAsWebAudio) {
    const std::string webAudio = "com.apple.WebKit.GPU";
    auto unhosted = rows({group(webAudio, {20})});
    EXPECT_EQ(unhosted[0].name(), L10n::text("网页音频"));
    EXPECT_EQ(unhosted[0].presentationBundleID(), std::nullopt);

    // An old icon is never kept for unhosted web audio, even with the same processes.
    AudioApplication existing(webAudio, "Old", ApplicationIcon::file("/old.png"), {1020}, {20}, 1, false);
    // Object 1020 and pid 20 are just what group() makes for this group, so the existing row
    // matches in its processes. An ordinary row would keep its icon under these conditions; web
    // audio must not, since the host behind it is unknown.
    EXPECT_NE(rows({group(webAudio, {20})}, {existing})[0].icon(), existing.icon());

    // With a host found, the name and the icon come from the host's bundle and the old row's "Old"
    // is dropped. The host's identifier goes into presentationBundleID.
    auto hosted = rows({group(webAudio, {20})}, {existing},
                       [](const std::vector<std::int32_t>&) { return std::optional<std::string>("/Applications/Safari.app"); });
    EXPECT_EQ(hosted[0].name(), "Safari");
    EXPECT_EQ(hosted[0].presentationBundleID(), "com.apple.Safari");
    EXPECT_EQ(hosted[0].icon()->path(), "/Applications/Safari.app");
}

TEST_F(ActiveApplicationRowsTest, SystemServicesAndTheSimulatorHaveFixedNames) {
    auto result = rows({group("com.apple.audio.systemsoundserverd", {30}), group("com.apple.corespeechd", {31}),
                        group(Discovery::simulatorAudioBundleID, {32})});
    const auto& sounds = rowOf(result, "com.apple.audio.systemsoundserverd");
    EXPECT_EQ(sounds.name(), L10n::text("系统声音"));
    EXPECT_EQ(sounds.icon()->symbolName(), "speaker.wave.2.fill");
    EXPECT_TRUE(sounds.icon()->isTemplate());
    EXPECT_EQ(rowOf(result, "com.apple.corespeechd").icon()->symbolName(), "waveform");
    const auto& simulator = rowOf(result, Discovery::simulatorAudioBundleID);
    EXPECT_EQ(simulator.name(), "iOS Simulator");
    EXPECT_EQ(simulator.icon()->path(), "/Applications/Simulator.app");
    // The installed simulator wins over the URL passed in, so "/elsewhere.app" must not come back.
    EXPECT_EQ(Discovery::applicationURLForAudioProcess(workspace, Discovery::simulatorAudioBundleID, "iOS Simulator",
                                                       "/elsewhere.app"),
              "/Applications/Simulator.app");
}

TEST_F(ActiveApplicationRowsTest, ExistingRowsKeepTheirNameAndIconWhileTheirProcessesStay) {
    // The first pass supplies the existing rows. The bundle is then renamed at the same path, so a
    // later row called "Player" shows that its name was carried over and not read again.
    auto first = rows({group("org.example.player", {10}, "/Applications/Player.app")});
    workspace.addBundle({"/Applications/Player.app", "org.example.player", "Renamed Player", {}, "APPL", "/x"});

    auto same = rows({group("org.example.player", {10}, "/Applications/Player.app")}, first);
    EXPECT_EQ(same[0].name(), "Player");
    // Compares the icon objects themselves, not their paths: an unchanged process list must reuse
    // the very same icon.
    EXPECT_EQ(same[0].icon(), first[0].icon());

    // Adding pid 11 changes the process list. The name still carries over, but the icon is fetched
    // again, which gives a different object for the same path.
    auto grown = rows({group("org.example.player", {10, 11}, "/Applications/Player.app")}, first);
    EXPECT_EQ(grown[0].name(), "Player");
    EXPECT_NE(grown[0].icon(), first[0].icon());
    EXPECT_EQ(grown[0].icon()->path(), "/Applications/Player.app");
}

// The workspace query is the costly step, so its count is part of the contract: one for a new row
// and none for a row that already exists with the same processes.
TEST_F(ActiveApplicationRowsTest, NewRowsAskTheWorkspaceForTheirRunningApplication) {
    workspace.addBundle({"/usr/share/applications/org.example.tool.desktop", "org.example.tool", {}, {}, "APPL", {}});
    RunningApplication tool;
    tool.pid = 40;
    tool.bundleID = "org.example.tool";
    tool.localizedName = "Toolbox";
    tool.bundleURL = "/usr/share/applications/org.example.tool.desktop";
    tool.executableURL = "/usr/bin/toolbox";
    workspace.setRunningApplications({tool});

    // The group has pid 41 while the running application has pid 40, so the match can't rest on
    // the pid. The name then comes from the running application's localized name.
    auto first = rows({group("org.example.tool", {41})});
    EXPECT_EQ(first[0].name(), "Toolbox");  // the bundle declares no name
    EXPECT_EQ(workspace.runningApplicationQueries(), 1);

    // A steady list costs no workspace scan.
    rows({group("org.example.tool", {41})}, first);
    EXPECT_EQ(workspace.runningApplicationQueries(), 1);

    // Nothing is installed or running under this identifier, so the name is made from it: "helper"
    // is skipped and "MusicPlayer" is split at the capital.
    auto unknown = rows({group("com.example.MusicPlayer.helper", {42})});
    EXPECT_EQ(unknown[0].name(), "Music Player");
    EXPECT_TRUE(unknown[0].icon()->isTemplate());  // the fallback symbol
}

// The first pass must not wait for the host lookup. It shows a provisional name and icon, the
// lookup runs through the two executors, and a later pass picks up the result. Both executors run
// only when told to, which lets the test look at the state in between.
TEST_F(ActiveApplicationRowsTest, HelpersTakeTheirHostsNameAndIconFromTheCache) {
    ManualExecutor background, mainThread;
    ManualClock clock;
    AudioApplicationHostIconCache cache(clock, processes, workspace, background, mainThread,
                                        [](std::int32_t) { return std::optional<std::string>("/Applications/Player.app"); });
    Discovery::RowServices services{processes, workspace, &cache, QLocale(QLocale::English, QLocale::UnitedStates)};
    auto helperGroup = group("org.example.renderer", {50});

    // "renderer" is skipped as a helper word, so the provisional name is made from "example".
    auto before = Discovery::activeApplications({helperGroup}, {}, {}, {}, services);
    EXPECT_EQ(before[0].name(), "Example");  // no lookup has completed yet
    EXPECT_TRUE(before[0].icon()->isTemplate());
    // The order matters: the lookup runs in the background first, and its result is delivered on
    // the main thread afterwards.
    background.runAll();
    mainThread.runAll();

    // The provisional row is passed in with unchanged processes, the condition under which a name
    // and icon are normally kept. A host found since then has to override that, or the row would
    // stay "Example".
    auto after = Discovery::activeApplications({helperGroup}, {}, {}, before, services);
    EXPECT_EQ(after[0].name(), "Player");
    EXPECT_EQ(after[0].presentationBundleID(), "org.example.player");
    EXPECT_EQ(after[0].icon()->path(), "/Applications/Player.app");
}

TEST_F(ActiveApplicationRowsTest, SimulatorServicesAreDropped) {
    // The two simulator groups are recognised in different ways. FaceTime has an ordinary
    // identifier and is dropped for the path of its process, while pid 61 has no path and is
    // dropped for its identifier.
    processes.setProcess(60, {"/Library/Developer/CoreSimulator/Volumes/iOS/FaceTime", 1, "60:0"});
    auto result = rows({group("com.apple.FaceTime", {60}), group("com.apple.CoreSimulator.Audio", {61}),
                        group("org.example.player", {62})});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].bundleID(), "org.example.player");
}

TEST_F(ActiveApplicationRowsTest, RowsAreSortedByNameLikeAFileBrowser) {
    auto named = [](const std::string& id, const std::string& name) {
        return AudioApplication(id, name, nullptr, {}, {}, 1, false);
    };
    // Case is ignored, so "music" sorts before "Safari", and digits compare as numbers, so 9 comes
    // before 10. The three spellings of Safari count as equal and must keep their input order s,
    // a, b, which sorting by identifier would turn into a, b, s.
    std::vector<AudioApplication> list{named("z", "Zoom"), named("s", "Safari"), named("m", "music"),
                                       named("t10", "Track 10"), named("t9", "Track 9"), named("a", "safari"),
                                       named("b", "Safari")};
    Discovery::sortByName(list, QLocale(QLocale::English, QLocale::UnitedStates));
    std::vector<std::string> order;
    for (const auto& row : list) order.push_back(row.bundleID());
    EXPECT_EQ(order, (std::vector<std::string>{"m", "s", "a", "b", "t9", "t10", "z"}));
}

// The name comes from a table of known identifiers or else from the last part that isn't a helper
// word such as "helper" or "GPU". That part is split at dashes, underscores and capitals, and its
// words are capitalised, so "my-great_app2Go" gives "My Great App2 Go". If nothing usable is left,
// the generic name is returned, so a row is not left without one.
TEST(ReadableBundleName, MakesANameFromTheIdentifier) {
    struct Case {
        std::string bundleID;
        std::string name;
    };
    const std::string generic = L10n::text("音频应用");
    for (const Case& c : {
             Case{"com.google.Chrome.helper", "Google Chrome"},
             Case{"com.google.ChromeCanary", "Chrome Canary"},  // no dot after the table's key
             Case{"com.apple.Safari", "Safari"},
             Case{"com.apple.audio.systemsoundserverd", L10n::text("系统声音")},
             Case{"com.example.MusicPlayer.helper", "Music Player"},
             Case{"org.example.vlc", "Vlc"},
             Case{"com.apple.WebKit.GPU", "Web Kit"},
             Case{"org.example.my-great_app2Go", "My Great App2 Go"},
             Case{"renderer", generic},
             Case{"Helper.GPU.xpc", generic},
             Case{"...", generic},
             Case{"", generic},
             Case{"com.example.--", generic},
             Case{"com.example.émile", "Émile"},
         }) {
        EXPECT_EQ(Discovery::readableBundleName(c.bundleID), c.name) << c.bundleID;
    }
}

TEST(OwnerOfHelperIdentifier, WebAudioShownAsSafariAndDotHelperIdentifiers) {
    struct Case {
        std::string bundleID, displayName;
        std::optional<std::string> owner;
    };
    // Safari is looked for in the display name without regard to case, whereas the ".helper"
    // ending must match exactly, so ".Helper" has no owner. A bare ".helper" gives an owner that
    // is present but empty, which is not the same as no owner.
    for (const Case& c : {
             Case{"com.apple.WebKit.GPU", "SAFARI Technology Preview", "com.apple.Safari"},
             Case{"com.apple.WebKit.GPU", "Web audio", std::nullopt},
             Case{"com.example.player.helper", "x", "com.example.player"},
             Case{"com.example.player.Helper", "x", std::nullopt},
             Case{".helper", "x", ""},
         }) {
        EXPECT_EQ(Discovery::ownerBundleIdentifierForAudioProcess(c.bundleID, c.displayName), c.owner) << c.bundleID;
    }
}

TEST(ContainingApplicationBundle, IsTheOutermostAppOnThePath) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> bundle;
    };
    // The outermost bundle is wanted because a helper's bundle often lies inside its
    // application's. Dot segments are resolved before the search, and ".APP" counts as well as
    // ".app", but the result keeps the spelling of the path.
    for (const Case& c : {
             Case{"/Applications/Outer.app/Contents/Resources/Inner.app/Contents/MacOS/Inner", "/Applications/Outer.app"},
             Case{"/Applications/Player.app", "/Applications/Player.app"},
             Case{"/Applications/./Player.APP/x/../y", "/Applications/Player.APP"},
             Case{"/usr/bin/player", std::nullopt},
             Case{"/", std::nullopt},
             Case{std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(Discovery::containingApplicationBundleURL(c.url), c.bundle) << c.url.value_or("(none)");
    }
}

}  // namespace
}  // namespace tessaly
