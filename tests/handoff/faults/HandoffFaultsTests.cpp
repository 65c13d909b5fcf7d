// The quit road under abrupt deaths: the real app (offscreen, with its test control), the
// quit-transition service and any guardian it starts run over one shared audio world with folders
// of their own; one of them is killed at a named point; then the survivors end, an app is launched
// and left until its restart safety is idle, and quit normally. Whatever died where, every device
// must end with the native volume and mute it had before, the app's settings unchanged, no helper
// process left, nothing of the engine left in the world and no protection pending.
//
// This test is a child subreaper: every descendant whose parent ends becomes its child, so it can
// list and reap them all. Every wait is for a state, with a generous limit.

#include "handoff/core/KillPoints.h"
#include "handoff/core/TerminalAudioProtection.h"
#include "support/TestSupport.h"

#include "foundation/text/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default output with a native volume, a second output an application plays on, a third one
// natively muted. The settings put both applications at 0.5, so a quit hands over without asking.
constexpr const char* faultWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.42}, "mute": {"controls": "main", "muted": false}},
    {"uid": "headphones", "name": "Headphones", "transport": "usb ", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.7}, "mute": {"controls": "main", "muted": false}},
    {"uid": "monitor", "name": "Monitor", "transport": "hdmi", "sampleRate": 48000,
     "volume": {"controls": "main", "value": 0.3}, "mute": {"controls": "main", "muted": true}}
  ],
  "applications": [
    {"bundleID": "test.tone", "name": "Tone", "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.routed", "name": "Routed", "signal": {"kind": "sine", "frequency": 220, "level": 0.2},
     "device": "headphones"}
  ]
})";

constexpr const char* faultSettings =
    R"({"hasCompletedPermissionIntroduction": true, "applicationVolumes": {"test.tone": 0.5, "test.routed": 0.5}})";

constexpr auto limit = 60s;

bool waitFor(const std::function<bool()>& holds, std::chrono::seconds within = limit) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string readAll(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return test::readText(file);
}

class HandoffFaults : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        for (const char* name : {"config", "data", "cache", "runtime"}) fs::create_directories(folders.path() / name);
        fs::permissions(folders.path() / "runtime", fs::perms::owner_all);
        // This process reads the same protection root as the app.
        ::setenv("XDG_DATA_HOME", (folders.path() / "data").c_str(), 1);
        test::writeText(worldFile(), faultWorld);
        fs::create_directories(settingsFile().parent_path());
        test::writeText(settingsFile(), faultSettings);
    }
    void TearDown() override {
        for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
        waitFor([&] { return reap(), descendants().empty(); }, 20s);
    }

    fs::path worldFile() const { return folders.path() / "world.json"; }
    fs::path markFile() const { return folders.path() / "killed"; }
    fs::path sharedWorld() const { return folders.path() / "runtime" / "tessaly" / "world"; }
    fs::path settingsFile() const { return folders.path() / "config" / "tessaly" / "settings.json"; }
    fs::path protectionRoot() const { return folders.path() / "data" / "tessaly" / "RestartAudioSafety"; }

    std::vector<std::string> environment(const std::optional<std::string>& killAt) const {
        const std::set<std::string> replaced = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CONFIG_HOME",
                                                "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                                                "TESSALY_WORLD", "TESSALY_SHARED_WORLD", killpoint::environmentVariable,
                                                killpoint::markVariable};
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (!replaced.contains(text.substr(0, text.find('=')))) variables.push_back(text);
        }
        const fs::path root = folders.path();
        variables.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        variables.push_back("XDG_DATA_HOME=" + (root / "data").string());
        variables.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        variables.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        variables.push_back("TESSALY_WORLD=" + worldFile().string());
        variables.push_back("TESSALY_SHARED_WORLD=" + sharedWorld().string());
        if (killAt) {
            variables.push_back(std::string(killpoint::environmentVariable) + "=" + *killAt);
            variables.push_back(std::string(killpoint::markVariable) + "=" + markFile().string());
        }
        return variables;
    }

    // Starts `program` with its output in `log`; its pid.
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const fs::path& log,
                const std::optional<std::string>& killAt = std::nullopt, bool withErrors = true) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (withErrors) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        std::vector<std::string> argumentTexts = {program};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : argumentTexts) argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment(killAt);
        std::vector<char*> envp;
        for (std::string& text : variables) envp.push_back(text.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    // Collects every ended child (descendants become children when their parent ends).
    void reap() {
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) ended[pid] = status;
    }
    bool hasEnded(pid_t pid) {
        reap();
        return ended.contains(pid);
    }

    // Every process below this one, from /proc.
    static std::vector<pid_t> descendants() {
        std::map<pid_t, std::vector<pid_t>> children;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            const std::string stat = readAll(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            fields >> state >> parent;
            children[parent].push_back(std::stoi(name));
        }
        std::vector<pid_t> found;
        std::vector<pid_t> open = {::getpid()};
        while (!open.empty()) {
            const pid_t next = open.back();
            open.pop_back();
            for (pid_t child : children[next]) {
                found.push_back(child);
                open.push_back(child);
            }
        }
        return found;
    }
    static std::string describe(const std::vector<pid_t>& pids) {
        std::string text;
        for (pid_t pid : pids) {
            std::string command = readAll("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            text += std::to_string(pid) + ": " + command + "\n";
        }
        return text;
    }

    // The app, started and with its audio running.
    pid_t launchApp(const std::optional<std::string>& killAt = std::nullopt) {
        const fs::path log = folders.path() / ("app-" + std::to_string(++launches) + ".log");
        const pid_t pid = spawn(TESSALY_APP_PROGRAM, {}, log, killAt);
        EXPECT_GT(pid, 0);
        const bool started = waitFor([&] {
            return readAll(log).find("Process Tap software volume started") != std::string::npos || hasEnded(pid);
        });
        EXPECT_TRUE(started && !hasEnded(pid)) << readAll(log);
        lastLog = log;
        return pid;
    }
    // The menu's quit through the test control; true once the app has ended.
    bool quitApp(pid_t app) {
        ::kill(app, SIGUSR1);
        return waitFor([&] { return hasEnded(app); });
    }
    // Waits until no process of the test's own is left (helpers included).
    bool allEnded() {
        return waitFor([&] {
            reap();
            return descendants().empty();
        });
    }

    Json listing() {
        const fs::path out = folders.path() / "listing.json";
        const pid_t tool = spawn(TESSALY_WORLD_TOOL, {"list", "--json"}, out, std::nullopt, false);
        if (tool <= 0 || !waitFor([&] { return hasEnded(tool); }, 30s)) return Json();
        const std::optional<Json> parsed = json::tryParse(readAll(out));
        EXPECT_TRUE(parsed) << readAll(out);
        return parsed.value_or(Json());
    }
    // Every element's native volume and mute, by device.
    static std::map<std::string, Json> controls(const Json& world) {
        std::map<std::string, Json> found;
        for (const Json& device : world.value("devices", Json::array())) found[device.value("uid", "")] = device["controls"];
        return found;
    }
    // The settings the app keeps of what the user set.
    Json userSettings() const {
        const std::optional<Json> all = json::tryParse(readAll(settingsFile()));
        Json kept = Json::object();
        if (!all || !all->is_object()) return kept;
        for (const char* key : {"softwareVolume", "applicationVolumes", "applicationMuted", "deviceAudioProfiles"}) {
            if (all->contains(key)) kept[key] = (*all)[key];
        }
        // An application stored as not muted is one that was never muted.
        if (kept.contains("applicationMuted") && kept["applicationMuted"].is_object()) {
            Json muted = Json::object();
            for (const auto& [bundleID, value] : kept["applicationMuted"].items()) {
                if (value != Json(false)) muted[bundleID] = value;
            }
            if (muted.empty()) kept.erase("applicationMuted");
            else kept["applicationMuted"] = muted;
        }
        return kept;
    }
    // A protection folder whose cleanup was asked for and has not completed.
    static bool protectionPending() { return !TerminalAudioProtection::pendingFolders().empty(); }
    // The restart safety of `app` has nothing to do: no guardian or other helper runs, none is
    // active, nothing is pending.
    bool restartSafetyIdle(pid_t app) {
        return waitFor([&] {
            reap();
            const std::vector<pid_t> others = descendants();
            const bool onlyApp = others.size() == 1 && others.front() == app;
            return onlyApp && !fs::exists(protectionRoot() / "active.json") && !protectionPending();
        });
    }
    std::string rootFiles() const {
        std::string text;
        std::error_code error;
        for (fs::recursive_directory_iterator it(protectionRoot(), error), end; it != end; it.increment(error)) {
            if (error) break;
            text += it->path().string().substr(protectionRoot().string().size());
            if (it->is_regular_file() && it->file_size() < 512) text += " = " + readAll(it->path());
            text += "\n";
        }
        return text;
    }

    test::TemporaryDirectory folders;
    std::map<pid_t, int> ended;
    int launches = 0;
    fs::path lastLog;
};

TEST_P(HandoffFaults, AKillAnywhereLeavesTheSoundAsItWas) {
    const std::string point = GetParam();

    // Warm-up: one launch and quit, after which the world's levels are what "before" means.
    const pid_t warmUp = launchApp();
    ASSERT_TRUE(quitApp(warmUp)) << readAll(lastLog);
    ASSERT_TRUE(allEnded()) << describe(descendants());
    const Json before = listing();
    ASSERT_FALSE(before.is_null());
    const Json settingsBefore = userSettings();

    // The run that dies at `point`, in the app or in a helper it started.
    const pid_t dying = launchApp(point == "none" ? std::nullopt : std::optional<std::string>(point));
    ::kill(dying, SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return hasEnded(dying); })) << point << "\n" << readAll(lastLog);
    // Survivors end by themselves, unless one waits for an app to take the audio back.
    waitFor([&] {
        reap();
        return descendants().empty();
    }, 20s);
    // Every point named was reached (a process may die at each), and nothing else.
    std::set<std::string> named;
    for (std::string rest = point; point != "none" && !rest.empty();) {
        const std::size_t comma = rest.find(',');
        named.insert(rest.substr(0, comma));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    std::set<std::string> reached;
    std::istringstream marks(readAll(markFile()));
    for (std::string line; std::getline(marks, line);) reached.insert(line);
    EXPECT_EQ(reached, named) << point << ": not every point was reached\n" << readAll(lastLog) << rootFiles();

    // An app takes over whatever is left, becomes idle, and quits normally.
    const pid_t recovery = launchApp();
    EXPECT_TRUE(restartSafetyIdle(recovery)) << point << "\n" << describe(descendants()) << rootFiles();
    ASSERT_TRUE(quitApp(recovery)) << readAll(lastLog);
    EXPECT_TRUE(allEnded()) << point << "\n" << describe(descendants());

    const Json after = listing();
    ASSERT_FALSE(after.is_null());
    const auto was = controls(before);
    const auto is = controls(after);
    for (const auto& [uid, elements] : was) {
        ASSERT_TRUE(is.contains(uid)) << uid;
        ASSERT_EQ(elements.size(), is.at(uid).size()) << uid;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Json& a = elements[i];
            const Json& b = is.at(uid)[i];
            if (a.contains("volume")) {
                EXPECT_NEAR(a["volume"].get<double>(), b.value("volume", -1.0), 1e-6)
                    << point << " " << uid << " element " << i << "\n" << after.dump(1) << rootFiles();
            }
            EXPECT_EQ(a.value("mute", false), b.value("mute", false)) << point << " " << uid << " element " << i;
        }
    }
    for (const char* kind : {"taps", "aggregates", "ioProcs"}) {
        EXPECT_TRUE(after.value(kind, Json::array()).empty()) << point << " " << kind << "\n" << after.dump(1);
    }
    EXPECT_EQ(userSettings(), settingsBefore) << point;
    EXPECT_FALSE(protectionPending()) << point << "\n" << rootFiles();
    EXPECT_FALSE(fs::exists(protectionRoot() / "quit" / "active.json")) << point << "\n" << rootFiles();
}

// The quitting app, the start of its service and the service's life; "none" is the plain quit.
// A service killed after the commit has the app protect the audio through a guardian of its own
// relay and then take it back; the guardian or the app die there too.
INSTANTIATE_TEST_SUITE_P(Quit, HandoffFaults,
                         ::testing::Values("none", "host.after-active", "host.after-launch", "service.before-owner",
                                           "service.after-bridge-start", "service.standby", "service.after-commit",
                                           "quit.after-commit", "service.mid-fade",
                                           "service.after-commit,guardian.after-owner",
                                           "service.after-commit,guardian.after-backup",
                                           "service.after-commit,guardian.between-outputs",
                                           "service.after-commit,guardian.after-armed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace tessaly
