// The app started as a user starts it: its own process, its own folders, offscreen.

#include "support/PrivateXServer.h"
#include "support/StandInSettingsPortal.h"
#include "support/TestSupport.h"

#include "foundation/text/Json.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>
#include <sstream>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"config", "data", "cache", "runtime"}) fs::create_directories(folders / name);
        fs::permissions(folders / "runtime", fs::perms::owner_all);
    }

    fs::path settingsFile() const { return folders / "config" / "tessaly" / "settings.json"; }

    void start(const std::string& world = {}, const std::string& display = {}, const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The app's own X connections (keys) reach only the test's X server, if any.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");
        if (!display.empty()) environment.insert("DISPLAY", QString::fromStdString(display));
        // A test run keeps no crash marker; this one must, as the user's app does.
        environment.remove("TESSALY_UNDER_TEST");
        environment.remove("TESSALY_WORLD");
        if (!world.empty()) environment.insert("TESSALY_WORLD", QString::fromStdString(world));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folders / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folders / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folders / "cache").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folders / "runtime").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : environmentOverrides) environment.insert(name, value);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(TESSALY_APP_PROGRAM, arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // Waits (generously) until the app has logged `text`.
    bool waitForLog(const std::string& text) {
        while (output.find(text) == std::string::npos) {
            if (!process.waitForReadyRead(30000)) return false;
            output += process.readAll().toStdString();
        }
        return true;
    }

    // Started, and it has found the world's applications (its first bridge had them, or it is
    // rebuilding for them): a quit while it is still building its first picture of them meets a
    // bridge about to be replaced, and rightly gives the hand-over up.
    bool waitUntilApplicationsFound() {
        const std::regex found(test::applicationsFoundLog);
        if (!waitForLog("Process Tap software volume started")) return false;
        while (!std::regex_search(output, found)) {
            if (!process.waitForReadyRead(30000)) return false;
            output += process.readAll().toStdString();
        }
        return true;
    }

    // The same, while this process's event loop runs (for services of the test's own that the app
    // calls, such as a stand-in desktop portal).
    bool waitForLogServing(const std::string& text) {
        return test::runEventLoopUntil(
            [&] {
                output += process.readAll().toStdString();
                return output.find(text) != std::string::npos;
            },
            60000);
    }

    // SIGTERM, then the exit status; -1 when the app did not end normally.
    int terminate() {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        output += process.readAll().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The crash marker the run armed holds nothing: no fatal signal was seen.
    void expectMarkerArmedAndClear() {
        int markers = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folders / "data")) {
            if (entry.path().filename() != "fatal-signal") continue;
            ++markers;
            EXPECT_EQ(test::readText(entry.path()), "") << entry.path();
        }
        EXPECT_EQ(markers, 1);
    }

    test::TemporaryDirectory folders;
    QProcess process;
    std::string output;
    std::map<QString, QString> environmentOverrides;
};

// The window between the first log line and the audio's start is where a quit used to crash
// at the end of main(); the other points are there so that a quit anywhere stays clean. The
// permission introduction counts as done, so that audio starts at launch.
TEST_F(AppRun, EndsCleanlyOnSigtermAtEachPointOfStartUp) {
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true})");
    for (const char* point : {"Tessaly started", "Tap discovery", "Resource begin", "Process Tap software volume started"}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(std::string(point) + " #" + std::to_string(attempt));
            output.clear();
            start();
            ASSERT_TRUE(waitForLog(point)) << output;
            EXPECT_EQ(terminate(), 0) << output;
            EXPECT_NE(output.find("Tessaly quit"), std::string::npos) << output;
            expectMarkerArmedAndClear();
        }
    }
}

// The language picked in the settings is the one the app shows from its start, whatever the
// machine's own language.
TEST_F(AppRun, ShowsTheTextsInTheLanguagePickedInTheSettings) {
    for (const char* language : {"de", "ja"}) {
        SCOPED_TRACE(language);
        output.clear();
        fs::create_directories(settingsFile().parent_path());
        test::writeText(settingsFile(), std::string(R"({"hasCompletedPermissionIntroduction": true, "selectedAppLanguage": ")") +
                                            language + "\"}");
        start();
        ASSERT_TRUE(waitForLog(std::string("Showing the texts in ") + language)) << output;
        EXPECT_EQ(terminate(), 0) << output;
    }
}

// With the appearance set to follow the desktop, the app starts dark when the desktop portal
// prefers dark, and an open quick panel or settings window turns dark when the portal switches.
TEST_F(AppRun, FollowsTheDesktopPortalsColourSchemeAtStartAndLive) {
    test::PrivateBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty()) << "dbus-daemon did not start";
    {
        auto bus = QDBusConnection::connectToBus(daemon.address(), "stand-in-portal");
        test::StandInSettingsPortal portal(bus);
        ASSERT_TRUE(portal.registered());
        const QString appearance = QStringLiteral("org.freedesktop.appearance");
        const QString scheme = QStringLiteral("color-scheme");
        fs::create_directories(settingsFile().parent_path());
        test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true, "appTheme": "system"})");
        environmentOverrides["DBUS_SESSION_BUS_ADDRESS"] = daemon.address();

        portal.preset(appearance, scheme, QVariant(uint(1)));
        start();
        EXPECT_TRUE(waitForLogServing("Appearance: dark")) << "a start while the portal prefers dark\n" << output;
        EXPECT_EQ(terminate(), 0) << output;

        const struct {
            const char* argument;
            const char* shown;
            const char* window;
        } openWindows[] = {{"--demo-open-menu", "Quick panel shown", "quickPanel"},
                           {"--show-settings", "Settings window shown", "settingsWindow"}};
        for (const auto& open : openWindows) {
            SCOPED_TRACE(open.window);
            output.clear();
            portal.preset(appearance, scheme, QVariant(uint(2)));
            const int readsBefore = portal.reads();
            start({}, {}, {open.argument});
            ASSERT_TRUE(waitForLogServing(open.shown)) << output;
            // Once the app has read all four settings it follows, a change reaches it as a signal.
            ASSERT_TRUE(test::runEventLoopUntil([&] { return portal.reads() >= readsBefore + 4; }, 60000))
                << "the app's reads of the portal\n" << output;
            portal.set(appearance, scheme, QVariant(uint(1)));
            EXPECT_TRUE(waitForLogServing(std::string(open.window) + " dark")) << "a switch to dark while running\n" << output;
            EXPECT_EQ(terminate(), 0) << output;
        }
    }
    QDBusConnection::disconnectFromBus("stand-in-portal");
}

// Files a hand edit, another tool or someone with access to the user's folders may leave: the
// app starts anyway, says why it set each aside, and runs on the defaults.
TEST_F(AppRun, StartsOnDefaultsOverBadSettingsAndWorldFiles) {
    const struct {
        const char* name;
        std::function<void()> plant;
        bool namesWorld;
        const char* logged;
    } cases[] = {
        {"settingsBeyondDoubleRange", [this] { test::writeText(settingsFile(), R"({"maximumVolume": 1e400})"); },
         false, "number overflow"},
        {"settingsOneTaggedValue", [this] { test::writeText(settingsFile(), R"({"$data":"AAAA"})"); }, false,
         "the settings file is not a dictionary"},
        {"settingsFifo", [this] { test::makeFifo(settingsFile()); }, false, "is unreadable (cannot read: not a regular file)"},
        {"worldFifo", [this] { test::makeFifo(folders / "world.json"); }, true,
         "Audio world rejected, using the default world: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        fs::remove_all(folders / "config");
        fs::create_directories(settingsFile().parent_path());
        fs::remove(folders / "world.json");
        c.plant();
        start(c.namesWorld ? (folders / "world.json").string() : std::string());
        // On the defaults the permission introduction is not done yet, so audio waits for it.
        ASSERT_TRUE(waitForLog("Audio waits for the permission introduction")) << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        EXPECT_EQ(terminate(), 0) << output;
    }
}

// The world tool (apps/tessaly-world) on the running app's shared world.
class AppWorld : public AppRun {
protected:
    fs::path world() const { return folders / "runtime" / "tessaly" / "world"; }

    QProcessEnvironment toolEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("TESSALY_WORLD");
        environment.insert("TESSALY_SHARED_WORLD", QString::fromStdString(world().string()));
        return environment;
    }

    // Runs the tool to its end: its exit code and standard output.
    std::pair<int, std::string> tool(const QStringList& arguments) const {
        QProcess run;
        run.setProcessEnvironment(toolEnvironment());
        run.start(TESSALY_WORLD_TOOL, arguments);
        if (!run.waitForFinished(30000)) {
            run.kill();
            run.waitForFinished();
            return {-1, ""};
        }
        return {run.exitCode(), run.readAllStandardOutput().toStdString()};
    }

    Json list() const {
        auto [code, text] = tool({"list", "--json"});
        return code == 0 ? Json::parse(text) : Json();
    }

    static std::size_t ownedBy(const Json& document, qint64 pid) {
        std::size_t owned = 0;
        for (const char* kind : {"applications", "taps", "aggregates", "ioProcs"}) {
            for (const Json& object : document.value(kind, Json::array())) {
                const Json owner = object.value("owner", Json());
                if (owner.is_object() && owner.value("pid", 0) == pid) ++owned;
            }
        }
        return owned;
    }

    // Waits (generously) until `holds` is true of the world's listing.
    bool waitForWorld(const std::function<bool(const Json&)>& holds) const {
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (holds(list())) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Peak of a recording's samples from `fromSecond` on.
    static float recordedPeak(const fs::path& wav, double fromSecond, double rate, int channels) {
        const std::string bytes = test::readText(wav);
        float peak = 0;
        const std::size_t first = 58 + static_cast<std::size_t>(fromSecond * rate) * channels * 4;
        for (std::size_t at = first; at + 4 <= bytes.size(); at += 4) {
            float sample;
            std::memcpy(&sample, bytes.data() + at, 4);
            peak = std::max(peak, std::fabs(sample));
        }
        return peak;
    }
};

TEST_F(AppWorld, ARefusedWorldFileIsLoggedAndTheAppRunsOnAPrivateWorld) {
    fs::create_directories(world().parent_path());
    fs::permissions(world().parent_path(), fs::perms::owner_all);
    test::writeText(world(), "not a world");
    fs::permissions(world(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    start();
    EXPECT_TRUE(waitForLog("Shared audio world refused, using a private world: "));
    EXPECT_TRUE(waitForLog("Tessaly started"));
    EXPECT_EQ(terminate(), 0);
    EXPECT_EQ(test::readText(world()), "not a world");
}

TEST_F(AppWorld, TheToolSeesTheAppsObjectsChangesItsWorldAndHearsItAfterAKill) {
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true})");
    start();
    ASSERT_TRUE(waitForLog("Process Tap software volume started"));
    const qint64 app = process.processId();

    // Its taps and aggregate are listed under its pid, alive.
    ASSERT_TRUE(waitForWorld([&](const Json& w) {
        return !w.is_null() && !w["aggregates"].empty() && w["aggregates"][0]["owner"].value("pid", 0) == app &&
               w["aggregates"][0]["owner"].value("alive", false) && !w["taps"].empty();
    }));
    Json before = list();
    std::string speakers;
    double volume = 0;
    for (const Json& device : before["devices"]) {
        if (device.value("default", false)) {
            speakers = device["uid"];
            volume = device["controls"][0].value("volume", 0.0);
        }
    }
    ASSERT_FALSE(speakers.empty());
    ASSERT_GT(volume, 0.0);

    // set-volume moves the level of a recording of the default output.
    auto peakOf = [&](const std::string& text) {
        std::istringstream words(text);
        std::string word;
        float peak = -1;
        while (words >> word) {
            if (word == "peak") words >> peak;
        }
        return peak;
    };
    auto recordPeak = [&] {
        auto [code, text] = tool({"record", QString::fromStdString(speakers), "0.5",
                                  QString::fromStdString((folders / "level.wav").string())});
        return code == 0 ? peakOf(text) : -1.0f;
    };
    // The app fades its audio in at start: wait until two recordings in a row agree.
    float steady = recordPeak();
    for (int attempt = 0; attempt < 40; ++attempt) {
        float next = recordPeak();
        if (std::fabs(next - steady) < 1e-4f) break;
        steady = next;
    }
    ASSERT_GT(steady, 0.0f);
    ASSERT_EQ(tool({"set-volume", QString::fromStdString(speakers), QString::number(volume / 2)}).first, 0);
    // Cycles rendered ahead of the change still carry the old gain: wait until a recording has none.
    float halved = recordPeak();
    for (int attempt = 0; attempt < 20 && std::fabs(halved - steady / 2) >= 1e-3f; ++attempt) halved = recordPeak();
    EXPECT_NEAR(halved, steady / 2, 1e-3);

    // Killed while a recording runs: its objects are reclaimed and the applications heard directly.
    QProcess recording;
    recording.setProcessEnvironment(toolEnvironment());
    const fs::path afterKill = folders / "c.wav";
    recording.start(TESSALY_WORLD_TOOL, {"record", QString::fromStdString(speakers), "2", QString::fromStdString(afterKill.string())});
    ASSERT_TRUE(waitForWorld([](const Json& w) {
        for (const Json& attached : w.value("attached", Json::array())) {
            if (attached.value("role", "") == "tool") return true;
        }
        return false;
    }));
    ::kill(static_cast<pid_t>(app), SIGKILL);
    process.waitForFinished(30000);
    EXPECT_TRUE(waitForWorld([&](const Json& w) { return !w.is_null() && ownedBy(w, app) == 0; }));
    ASSERT_TRUE(recording.waitForFinished(30000));
    EXPECT_GT(recordedPeak(afterKill, 1.5, 48000, 2), 0.0f);
}

// A volume key pressed on the desktop reaches the app through its media-key agent and moves the
// master volume by one step.
TEST_F(AppWorld, AVolumeKeyRaisesTheMasterVolume) {
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().empty());
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true})");
    start({}, server.display());
    ASSERT_TRUE(waitForLog("Isolated media-key helper is ready")) << output;
    ASSERT_TRUE(waitForLog("Process Tap software volume started")) << output;

    auto defaultVolume = [&]() -> std::optional<double> {
        const Json listing = list();
        if (listing.is_null()) return std::nullopt;
        for (const Json& device : listing["devices"]) {
            if (device.value("default", false)) return device["controls"][0].value("volume", 0.0);
        }
        return std::nullopt;
    };
    const std::optional<double> before = defaultVolume();
    ASSERT_TRUE(before);

    QProcess key;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(server.display()));
    key.setProcessEnvironment(environment);
    key.start("xdotool", {"key", "XF86AudioRaiseVolume"});
    ASSERT_TRUE(key.waitForFinished(30000));
    ASSERT_EQ(key.exitCode(), 0);

    ASSERT_TRUE(waitForLog("System media key received")) << output;
    EXPECT_TRUE(waitForWorld([&](const Json&) {
        const std::optional<double> after = defaultVolume();
        return after && std::fabs(*after - std::min(1.0, *before + 0.05)) < 1e-3;
    })) << *before << " " << defaultVolume().value_or(-1);
    EXPECT_EQ(terminate(), 0) << output;
}

// Two applications with a window each, as two processes on the tests' private X server, and the
// test in the window manager's place: the hot key for the application in front acts on the one
// brought to the front last, though the quick panel was never opened.
TEST_F(AppWorld, TheHotKeyForTheApplicationInFrontFollowsTheActiveWindow) {
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().empty());
    test::XClient windowManager(server.display());
    ASSERT_TRUE(windowManager.isConnected());

    // Each window's program is the executable of an installed application.
    const std::string names[] = {"alpha", "beta"};
    fs::create_directories(folders / "bin");
    fs::create_directories(folders / "data" / "applications");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(server.display()));
    QProcess windows[2];
    xcb_window_t windowIDs[2] = {};
    for (int i = 0; i < 2; ++i) {
        const fs::path program = folders / "bin" / names[i];
        fs::copy_file(TESSALY_TEST_WINDOW, program);
        fs::permissions(program, fs::perms::owner_all);
        test::writeText(folders / "data" / "applications" / ("test." + names[i] + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + names[i] + "\nExec=" + program.string() + "\n");
        windows[i].setProcessEnvironment(environment);
        windows[i].start(QString::fromStdString(program.string()), {});
        ASSERT_TRUE(windows[i].waitForStarted(30000));
        while (!windows[i].canReadLine()) ASSERT_TRUE(windows[i].waitForReadyRead(30000));
        windowIDs[i] = windows[i].readLine().trimmed().toUInt();
        ASSERT_NE(windowIDs[i], 0u);
    }

    const fs::path worldFile = folders / "two-players.json";
    test::writeText(worldFile, R"({"defaultOutput": "speakers",
      "devices": [{"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
                   "volume": {"controls": "main", "value": 0.5}, "mute": {"controls": "main"}}],
      "applications": [
        {"bundleID": "test.alpha", "name": "Alpha", "signal": {"kind": "sine", "frequency": 440, "level": 0.2}},
        {"bundleID": "test.beta", "name": "Beta", "signal": {"kind": "sine", "frequency": 220, "level": 0.2}}]})");
    // Ctrl+Alt+U raises the volume of the application in front.
    const QByteArray shortcuts = R"({"foregroundApplicationVolumeUp":{"keyCode":117,"modifiers":6,"keyDisplay":"U"}})";
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true,
      "applicationVolumes": {"test.alpha": 0.5, "test.beta": 0.5},
      "globalHotKeyDefinitions": {"$data": ")" + shortcuts.toBase64().toStdString() + R"("}})");
    start(worldFile.string(), server.display());
    ASSERT_TRUE(waitForLog("Process Tap software volume started")) << output;

    auto volumes = [&] {
        std::map<std::string, double> found;
        const std::optional<Json> stored = json::tryParse(test::readText(settingsFile()));
        if (!stored || !stored->is_object()) return found;
        for (const std::string& name : names) {
            const Json volume = stored->value("applicationVolumes", Json::object()).value("test." + name, Json());
            if (volume.is_number()) found[name] = volume.get<double>();
        }
        return found;
    };
    auto pressShortcut = [&] {
        QProcess key;
        key.setProcessEnvironment(environment);
        key.start("xdotool", {"key", "ctrl+alt+u"});
        ASSERT_TRUE(key.waitForFinished(30000));
        ASSERT_EQ(key.exitCode(), 0);
    };
    std::map<std::string, double> expected{{"alpha", 0.5}, {"beta", 0.5}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        windowManager.setActiveWindow(windowIDs[i]);
        pressShortcut();
        // Each press waits for the previous one's effect, so that the next window comes to the
        // front only after it.
        EXPECT_TRUE(test::eventually([&] { return volumes()[names[i]] > 0.5 + 1e-6; }, std::chrono::seconds(30)))
            << output;
        expected[names[i]] = volumes()[names[i]];
        EXPECT_EQ(volumes(), expected) << "only the application in front moved";
    }
    EXPECT_EQ(terminate(), 0) << output;
    for (QProcess& window : windows) {
        window.closeWriteChannel();
        window.waitForFinished(30000);
    }
}

// An output without a volume control of its own: the app's software master shapes what is heard, so
// a quit hands the audio to the quit-transition service rather than letting it jump.
constexpr const char* softwareMasterWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "none"}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.tone", "name": "Tone", "signal": {"kind": "sine", "frequency": 440, "level": 0.3}}
  ]
})";

class AppQuit : public AppWorld {
protected:
    // The one quit transition folder of the run.
    std::optional<fs::path> transition() const {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folders / "data", error), end; it != end; it.increment(error)) {
            if (error) break;
            if (it->path().filename() == "snapshot.json" && it->path().parent_path().parent_path().filename() == "quit") {
                return it->path().parent_path();
            }
        }
        return std::nullopt;
    }
};

TEST_F(AppQuit, QuittingHandsOverAndALaunchDuringTheFadeWaitsForTheService) {
    fs::create_directories(settingsFile().parent_path());
    test::writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true, "softwareVolume": 0.5})");
    const fs::path worldFile = folders / "software-master.json";
    test::writeText(worldFile, softwareMasterWorld);
    start(worldFile.string());
    ASSERT_TRUE(waitUntilApplicationsFound()) << output;

    // The menu's quit, as the development build's test control asks for it.
    ::kill(static_cast<pid_t>(process.processId()), SIGUSR1);
    ASSERT_TRUE(process.waitForFinished(30000)) << output;
    output += process.readAll().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(output.find("Quit audio handed over to the transition service"), std::string::npos) << output;
    const std::optional<fs::path> folder = transition();
    ASSERT_TRUE(folder) << output;
    EXPECT_EQ(Json::parse(test::readText(*folder / "host-released.json")), Json(true));
    EXPECT_FALSE(fs::exists(*folder / "host-error.json"));
    const Json owner = Json::parse(test::readText(*folder / "owner.json"));
    const pid_t service = owner.value("pid", 0);
    ASSERT_GT(service, 0);

    // Launched again while the service still fades: the new instance waits for it (at most about
    // 2 s) and finds no transition active once its audio runs.
    const fs::path active = folder->parent_path() / "active.json";
    output.clear();
    start(worldFile.string());
    ASSERT_TRUE(waitForLog("Process Tap software volume started")) << output;
    EXPECT_FALSE(fs::exists(active)) << output;
    EXPECT_TRUE(test::eventually([&] { return test::processGone(service); })) << "the service ends by itself";
    EXPECT_EQ(terminate(), 0) << output;
}

// The listening sockets on `port` of /proc/net/tcp or /proc/net/tcp6: their local address column
// and their inode.
std::vector<std::pair<std::string, std::string>> listenersOn(quint16 port, const char* table) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(test::readText(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && local.ends_with(suffix)) found.emplace_back(local, inode);
    }
    return found;
}

bool processHoldsSocket(qint64 pid, const std::string& inode) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (fs::read_symlink(fd.path(), error) == "socket:[" + inode + "]") return true;
    return false;
}

// The loopback bridge of a development build: 127.0.0.1:49673 after launch, and no other address.
TEST_F(AppRun, TheBrowserBridgeListensOnTheLoopbackOnly) {
    constexpr quint16 port = 49673;
    if (!listenersOn(port, "/proc/net/tcp").empty() || !listenersOn(port, "/proc/net/tcp6").empty())
        GTEST_SKIP() << "127.0.0.1:49673 is taken by another program";
    start();
    while (output.find("the browser bridge listens on 127.0.0.1:49673") == std::string::npos) {
        if (output.find("cannot listen on 127.0.0.1:49673") != std::string::npos) {
            terminate();
            GTEST_SKIP() << "another program took 127.0.0.1:49673 meanwhile";
        }
        ASSERT_TRUE(process.waitForReadyRead(30000)) << output;
        output += process.readAll().toStdString();
    }
    std::vector<std::string> ours;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        for (const auto& [local, inode] : listenersOn(port, table))
            if (processHoldsSocket(process.processId(), inode)) ours.push_back(local);
    EXPECT_EQ(ours, std::vector<std::string>{"0100007F:C209"});
    EXPECT_EQ(terminate(), 0) << output;
}

}  // namespace
}  // namespace tessaly
