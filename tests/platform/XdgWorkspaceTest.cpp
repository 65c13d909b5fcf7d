/*
 * Checks how installed and running applications are found from desktop entries, application
 * bundles and icon themes under a folder of fixtures. Most questions go through one
 * `XdgWorkspace`: an identifier leads to an entry's path, a path to what the entry declares, and a
 * process to its entry by its sandbox, its executable or a program name. Processes are scripted,
 * so the machine's own never count. The order of the data folders matters throughout, since an
 * entry in the user's folder hides the system's entry of the same name. The last tests ask the
 * folder list, `IconTheme` and `ApplicationIcon` directly.
 */
#include "platform/desktop/workspace/XdgWorkspace.h"

#include "platform/processes/ScriptedProcessInformation.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly {
namespace {

std::filesystem::path xdg(const std::string& name = {}) { return test::fixture("platform/xdg") / name; }

// Members are initialised in the order they are declared, so the folders and the processes must
// stay above the workspace that is built from them.
class XdgWorkspaceTest : public ::testing::Test {
protected:
    // The order is the precedence: the user's folder comes before the system's.
    std::vector<std::filesystem::path> folders{xdg("home"), xdg("system")};
    ScriptedProcessInformation processes;
    // The German locale is what makes the translated names below differ from the plain ones.
    XdgWorkspace workspace{folders, processes, "hicolor", "de_DE.UTF-8"};

    // Applications are identified by the plain path of their entry, without a URL scheme, even
    // where a member is called a URL.
    std::string entry(const std::string& folder, const std::string& file) const {
        return (xdg(folder) / "applications" / file).string();
    }
};

TEST_F(XdgWorkspaceTest, InstalledApplicationsAreFoundByIdentifier) {
    struct Case {
        std::string bundleID;
        std::optional<std::string> url;
    };
    // An entry in a subfolder gets the folder's name and a dash in front, so `vendor/tray.desktop`
    // is `vendor-tray`. An entry that names its own identifier is found by that one only, which is
    // why `notes` finds nothing although `notes.desktop` exists.
    for (const Case& c : {
             Case{"org.example.Player", entry("home", "org.example.Player.desktop")},  // shadows the system one
             Case{"com.example.Notes", entry("system", "notes.desktop")},               // named in the entry
             Case{"notes", std::nullopt},
             Case{"vendor-tray", entry("system", "vendor/tray.desktop")},
             Case{"gone", std::nullopt},  // hidden in the user's folder: deleted
             Case{"not-an-entry", std::nullopt},
             // Identifiers come from other processes: none of these reaches the file system.
             Case{"../applications/notes", std::nullopt},
             Case{"../../../../../../etc/passwd", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(workspace.urlForApplication(c.bundleID), c.url) << c.bundleID;
    }
}

TEST_F(XdgWorkspaceTest, BundlesDeclareWhatTheirEntriesSay) {
    auto player = workspace.bundle(entry("home", "org.example.Player.desktop"));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->bundleIdentifier, "org.example.Player");
    // `name` stays untranslated, while `displayName` follows the workspace's locale.
    EXPECT_EQ(player->name, "Music Player");
    EXPECT_EQ(player->displayName, "Musikspieler");
    EXPECT_EQ(player->packageType, "APPL");
    // The program's path alone, with its space intact and no quotes or escapes around it.
    EXPECT_EQ(player->executablePath, "/opt/Example Player/bin/player");

    auto nameless = workspace.bundle(entry("system", "nameless.desktop"));
    ASSERT_TRUE(nameless);
    // Without an identifier of its own the entry goes by its file name. The name has no such
    // substitute: it stays `nullopt`, so a caller must be ready for a bundle without one.
    EXPECT_EQ(nameless->bundleIdentifier, "nameless");
    EXPECT_EQ(nameless->name, std::nullopt);
    EXPECT_EQ(nameless->displayName, std::nullopt);

    auto website = workspace.bundle(entry("system", "website.desktop"));
    ASSERT_TRUE(website);
    // The type tells an entry that opens an address from one that runs a program, which is
    // reported as `APPL` above.
    EXPECT_EQ(website->packageType, "Link");

    // A bundle is a folder rather than an entry, yet it answers through the same call. Its
    // executable is given as a full path inside the folder.
    std::string corvidURL = xdg("bundles/Corvid.app").string();
    auto corvid = workspace.bundle(corvidURL);
    ASSERT_TRUE(corvid);
    EXPECT_EQ(corvid->bundleIdentifier, "com.example.corvid");
    EXPECT_EQ(corvid->executablePath, corvidURL + "/Contents/MacOS/corvid");
    EXPECT_TRUE(workspace.isExecutableFile(*corvid->executablePath));
    EXPECT_FALSE(workspace.isExecutableFile(corvidURL + "/Contents/Info.desktop"));

    // An invalid entry, an ordinary folder, a bundle that does not exist and the root all give no
    // bundle instead of one with empty fields.
    for (const std::string& url : {entry("system", "not-an-entry.desktop"), xdg("bundles").string(),
                                   xdg("bundles/Missing.app").string(), std::string("/")}) {
        EXPECT_FALSE(workspace.bundle(url)) << url;
    }
}

TEST_F(XdgWorkspaceTest, RunningApplicationsAreProcessesOfInstalledPrograms) {
    processes.setProcess(30, {"/usr/bin/unrelated", 1, "1:0"});
    processes.setProcess(20, {"/usr/lib/tray/tray-helper", 1, "1:0"});
    processes.setProcess(10, {"/opt/Example Player/bin/player", 1, "1:0"});
    processes.setProcess(11, {"/usr/bin/shadowed-player", 1, "1:0"});
    // A process whose executable cannot be read. The list goes by executables, so it leaves this
    // one out.
    processes.setProcess(12, {std::nullopt, 1, "1:0"});

    processes.setProcess(50, {"/usr/bin/python3.11", 1, "1:0"});
    processes.setProcess(51, {"/usr/bin/perl", 1, "1:0"});

    auto running = workspace.runningApplications();
    // Seven processes are set and only pid 10 counts: its executable is the program of an entry
    // that is in force and meant to be shown.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, 10);
    EXPECT_EQ(running[0].bundleID, "org.example.Player");
    EXPECT_EQ(running[0].localizedName, "Musikspieler");
    EXPECT_EQ(running[0].activationPolicy, ApplicationActivationPolicy::regular);
    // The entry supplies the bundle's path, the process supplies the executable's.
    EXPECT_EQ(running[0].bundleURL, entry("home", "org.example.Player.desktop"));
    EXPECT_EQ(running[0].executableURL, "/opt/Example Player/bin/player");
    ASSERT_TRUE(running[0].icon);

    // An entry not meant to be shown (the tray's helper, Debian's python3.11.desktop) or one that
    // runs an interpreter (a perl script's) names none of the processes of its program: each
    // script run by it is an application of its own.
    for (const auto& [pid, program] : std::map<std::int32_t, std::string>{
             {20, "tray-helper"}, {30, "unrelated"}, {50, "python3.11"}, {51, "perl"}}) {
        EXPECT_FALSE(workspace.runningApplication(pid)) << program;
        // Asked again with the program's name, since the search by name must not bring back an
        // entry that the search by executable has ruled out.
        EXPECT_FALSE(workspace.runningApplication(pid, program)) << program;
    }
}

// A sound server names a stream's program: an entry whose launcher runs it is found by its window
// class, a process whose executable cannot be read by its program's name.
TEST_F(XdgWorkspaceTest, AProgramNamedByTheProcessFindsTheEntryByWindowClassOrProgramName) {
    // Three kinds of process: one whose executable no entry names, one whose executable is
    // unreadable, and one whose executable settles the matter.
    processes.setProcess(40, {"/opt/radio/radio-engine", 1, "1:0"});
    processes.setProcess(41, {std::nullopt, 1, "1:0"});
    processes.setProcess(42, {"/opt/Example Player/bin/player", 1, "1:0"});
    struct Case {
        std::int32_t pid;
        std::string program;
        std::optional<std::string> bundleID;
    };
    // The comparison ignores case and uses the last part of a path, so `/opt/radio/RADIO-ENGINE`
    // matches the window class `Radio-Engine`. An empty name matches nothing.
    for (const Case& c : {
             Case{40, "radio-engine", "org.example.Radio"},          // StartupWMClass=Radio-Engine
             Case{40, "/opt/radio/RADIO-ENGINE", "org.example.Radio"},
             Case{41, "player", "org.example.Player"},                // Exec's program has that name
             Case{42, "something-else", "org.example.Player"},        // the executable decides first
             Case{41, "example-radio", std::nullopt},
             Case{41, "", std::nullopt},
         }) {
        const auto application = workspace.runningApplication(c.pid, c.program);
        // No application and an application without an identifier both compare as `nullopt`.
        EXPECT_EQ(application ? application->bundleID : std::nullopt, c.bundleID) << c.pid << " " << c.program;
    }
    // The program that is really running, not the launcher the entry starts.
    EXPECT_EQ(workspace.runningApplication(40, "radio-engine")->executableURL, "/opt/radio/radio-engine");
    EXPECT_FALSE(workspace.runningApplication(40)) << "its executable alone names no entry";
}

// A sandboxed process is the application its sandbox records, whatever its executable: a Flatpak
// by its application id, a snap by the entry snapd exports for it.
TEST_F(XdgWorkspaceTest, SandboxedProcessesAreTheApplicationsTheirSandboxesName) {
    using Sandbox = SandboxedApplication;
    struct Case {
        const char* what;
        std::optional<Sandbox> sandbox;
        std::optional<std::string> bundleID;
    };
    // This executable belongs to an installed application. A row that expects `org.example.Player`
    // therefore shows the fallback at work, and another identifier shows that the sandbox came
    // first.
    const std::string player = "/opt/Example Player/bin/player";
    // A snap's entries are named after the snap and the app with an underscore between them, as in
    // `mpv_mpv`. A service or hook without an entry of its own takes one that belongs to its snap.
    // The snap's name must match in full up to the underscore: `radio` may not take
    // `radio-box_tuner-settings`.
    for (const Case& c : {
             Case{"a Flatpak", Sandbox{Sandbox::Kind::flatpak, "org.example.Tuner", ""}, "org.example.Tuner"},
             Case{"a snap", Sandbox{Sandbox::Kind::snap, "mpv", "mpv"}, "mpv_mpv"},
             Case{"a snap's service", Sandbox{Sandbox::Kind::snap, "radio-box", "tuner-daemon"}, "radio-box_tuner-settings"},
             Case{"a snap's hook", Sandbox{Sandbox::Kind::snap, "mpv", ""}, "mpv_mpv"},
             // Without an entry of its own the executable decides, as for any process.
             Case{"a Flatpak not installed", Sandbox{Sandbox::Kind::flatpak, "org.example.Missing", ""}, "org.example.Player"},
             Case{"a snap whose name begins another's", Sandbox{Sandbox::Kind::snap, "radio", "radio"}, "org.example.Player"},
             Case{"no sandbox", std::nullopt, "org.example.Player"},
         }) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new process, so the sandbox set for the row before cannot carry
        // over into the one that has none.
        processes.removeProcess(50);
        processes.setProcess(50, {player, 1, "1:0"});
        if (c.sandbox) processes.setSandboxedApplication(50, *c.sandbox);
        const auto application = workspace.runningApplication(50);
        EXPECT_EQ(application ? application->bundleID : std::nullopt, c.bundleID);
        // The name `player` alone would lead to the player's entry, so this shows that the sandbox
        // is asked before the name too.
        const auto named = workspace.runningApplication(50, "player");
        EXPECT_EQ(named ? named->bundleID : std::nullopt, c.bundleID);
    }
    // Process 50 was left without a sandbox by the last row and gets one again for the checks
    // below.
    processes.setSandboxedApplication(50, Sandbox{Sandbox::Kind::flatpak, "org.example.Tuner", ""});
    const auto tuner = workspace.runningApplication(50);
    ASSERT_TRUE(tuner);
    EXPECT_EQ(tuner->localizedName, "Tuner");
    EXPECT_EQ(tuner->bundleURL, entry("system", "org.example.Tuner.desktop"));
    ASSERT_TRUE(tuner->icon);
    EXPECT_EQ(tuner->icon->path(), xdg("system/icons/hicolor/64x64/apps/notes.png").string());
    // Asked by the sandbox alone, as a sound server that read a client's snap asks.
    EXPECT_EQ(workspace.bundleIDOfSandboxedApplication(Sandbox{Sandbox::Kind::snap, "mpv", "mpv"}), "mpv_mpv");
    EXPECT_EQ(workspace.bundleIDOfSandboxedApplication(Sandbox{Sandbox::Kind::snap, "radio-box", ""}), "radio-box_tuner-settings");
    EXPECT_EQ(workspace.bundleIDOfSandboxedApplication(Sandbox{Sandbox::Kind::flatpak, "org.example.Tuner", ""}), "org.example.Tuner");
    // There is no process here and so no executable to fall back on: the same snap led to the
    // player in the loop above and gives nothing here.
    EXPECT_EQ(workspace.bundleIDOfSandboxedApplication(Sandbox{Sandbox::Kind::snap, "radio", ""}), std::nullopt);
    // The list of all of them reads no sandboxes: the process counts by its executable there.
    const auto running = workspace.runningApplications();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].bundleID, "org.example.Player");
}

// An icon an application names itself by comes from the theme, never from a path it names.
TEST_F(XdgWorkspaceTest, NamedIconsComeFromTheThemeOnly) {
    const auto notes = workspace.iconNamed("notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->path(), xdg("system/icons/hicolor/64x64/apps/notes.png").string());
    EXPECT_TRUE(workspace.iconNamed("tray")) << "a pixmap";
    // The absolute path of the icon that `notes` finds is refused as well, although
    // `IconTheme::lookup` accepts existing absolute paths. `iconNamed` therefore has to check the
    // name before any lookup. Line breaks, overlong names and relative steps are refused in the
    // same way.
    for (const std::string& name : {std::string("missing-icon"), std::string(), std::string("/etc/passwd"),
                                    xdg("system/icons/hicolor/64x64/apps/notes.png").string(), std::string("../apps/notes"),
                                    std::string(".."), std::string("notes\n"), std::string(300, 'a')}) {
        EXPECT_FALSE(workspace.iconNamed(name)) << name;
    }
}

// Listing the running applications reads every process's link: with a clock, one pass of the
// controller (several questions within a moment) scans once.
TEST_F(XdgWorkspaceTest, AListIsReusedBrieflyWithAClock) {
    ManualClock clock;
    // Shares the scripted processes with the fixture's workspace, so the two differ only in having
    // a clock.
    XdgWorkspace timed{folders, processes, "hicolor", "de_DE.UTF-8", &clock};
    processes.setProcess(10, {"/opt/Example Player/bin/player", 1, "1:0"});
    EXPECT_EQ(timed.runningApplications().size(), 1u);
    // Another installed program starts, which only a new scan can notice.
    processes.setProcess(20, {"/usr/bin/notes", 1, "1:0"});
    // One millisecond before the reuse time runs out, the old list of one still stands.
    clock.advance(XdgWorkspace::scanReuse - std::chrono::milliseconds(1));
    EXPECT_EQ(timed.runningApplications().size(), 1u) << "the last list again";
    EXPECT_EQ(workspace.runningApplications().size(), 2u) << "without a clock every call scans";
    // The list is now exactly `scanReuse` old and is no longer used: its age has to be below the
    // limit.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(timed.runningApplications().size(), 2u);
}

TEST_F(XdgWorkspaceTest, IconsComeFromTheIconTheme) {
    // The same folders with another theme, so that a different icon can only come from the theme's
    // name.
    XdgWorkspace fancy{folders, processes, "Fancy", "C"};
    struct Case {
        // A reference, so the workspaces must outlive the rows; both are declared outside the
        // loop.
        const Workspace& workspace;
        std::string file;
        std::filesystem::path icon;
    };
    // `notes.desktop` gives the 32x32 icon of the Fancy theme in one workspace and the 64x64 one
    // of hicolor in the other. The tray's icon is in neither theme and comes from the `pixmaps`
    // folder.
    for (const Case& c : {
             Case{workspace, entry("home", "org.example.Player.desktop"),
                  xdg("home/icons/hicolor/scalable/apps/org.example.Player.svg")},
             Case{workspace, entry("system", "notes.desktop"), xdg("system/icons/hicolor/64x64/apps/notes.png")},
             Case{fancy, entry("system", "notes.desktop"), xdg("system/icons/Fancy/32x32/apps/notes.png")},
             Case{workspace, entry("system", "vendor/tray.desktop"), xdg("system/pixmaps/tray.xpm")},
             Case{workspace, xdg("bundles/Corvid.app").string(), xdg("system/icons/hicolor/64x64/apps/notes.png")},
             // Anything else gets the theme's generic audio icon.
             Case{workspace, entry("system", "nameless.desktop"),
                  xdg("system/icons/hicolor/64x64/apps/audio-x-generic.png")},
             Case{workspace, "/usr/bin/env", xdg("system/icons/hicolor/64x64/apps/audio-x-generic.png")},
         }) {
        auto icon = c.workspace.iconForFile(c.file);
        ASSERT_TRUE(icon) << c.file;
        EXPECT_EQ(icon->path(), c.icon.string()) << c.file;
        // Icons from files keep their own colours; only the shipped symbols are templates.
        EXPECT_FALSE(icon->isTemplate());
    }
    // This folder holds no theme, so not even the generic audio icon can be found.
    XdgWorkspace bare{{xdg("bundles")}, processes};
    // Without a theme, the app's own waveform.
    EXPECT_EQ(bare.iconForFile("/usr/bin/env")->symbolName(), "waveform");
}

// Flatpak's and snapd's entries are found also where the session's $XDG_DATA_DIRS lacks them (an
// autostarted app), and never twice where it has them.
TEST(XdgWorkspaceFolders, IncludeFlatpakAndSnapExportsOnce) {
    // Fixes the user's folder for both rows, so the result does not depend on the account that
    // runs the test.
    test::ScopedEnvironment home("XDG_DATA_HOME", std::string("/home/u/.local/share"));
    struct Row {
        const char* name;
        const char* dataDirs;
        std::vector<std::filesystem::path> expected;
    };
    // The user's folder comes first, then the session's folders in their given order, then
    // whichever exports are still absent. In the second row two exports keep the places the
    // session gave them and only the user's Flatpak folder is added at the end.
    const Row rows[] = {
        {"plain session", "/usr/share",
         {"/home/u/.local/share", "/usr/share", "/home/u/.local/share/flatpak/exports/share",
          "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop"}},
        {"session with the exports", "/var/lib/snapd/desktop:/usr/share:/var/lib/flatpak/exports/share",
         {"/home/u/.local/share", "/var/lib/snapd/desktop", "/usr/share", "/var/lib/flatpak/exports/share",
          "/home/u/.local/share/flatpak/exports/share"}},
    };
    for (const Row& row : rows) {
        test::ScopedEnvironment dirs("XDG_DATA_DIRS", std::string(row.dataDirs));
        // Comparing whole vectors checks the order too, which decides whose entry hides another's.
        EXPECT_EQ(XdgWorkspace::standardDataDirectories(), row.expected) << row.name;
    }
}

TEST(IconTheme, OnlyBareNamesAndExistingAbsolutePathsAreLookedUp) {
    IconTheme theme({xdg("system")});
    std::string existing = xdg("system/pixmaps/tray.xpm").string();
    // An absolute path to an existing file is returned as it is, without a search in the theme.
    EXPECT_EQ(theme.lookup(existing), existing);
    // A bare name has no extension; the lookup finds the `.xpm` file by itself.
    EXPECT_EQ(theme.lookup("tray"), existing);
    // `pixmaps/tray` would lead to a real icon below the data folder and is still refused: a name
    // with a slash counts only as a complete absolute path.
    for (const std::string& name : {std::string("/nonexistent/icon.png"), std::string("../pixmaps/tray"),
                                    std::string("pixmaps/tray"), std::string(".."), std::string("")}) {
        EXPECT_EQ(theme.lookup(name), std::nullopt) << name;
    }
}

TEST(ApplicationIcon, SymbolsAreShippedTemplateImages) {
    for (const char* name : {"waveform", "speaker.wave.2.fill", "application"}) {
        EXPECT_TRUE(ApplicationIcon::hasSymbol(name)) << name;
    }
    // Lets a caller test a name before asking for its symbol.
    EXPECT_FALSE(ApplicationIcon::hasSymbol("no.such.symbol"));
    auto symbol = ApplicationIcon::symbol("waveform", "Audio");
    // A template image, unlike the icons `iconForFile` reads from a theme.
    EXPECT_TRUE(symbol->isTemplate());
    EXPECT_EQ(symbol->symbolName(), "waveform");
    EXPECT_EQ(symbol->accessibilityDescription(), "Audio");
}

}  // namespace
}  // namespace tessaly
