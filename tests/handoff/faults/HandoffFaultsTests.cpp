// The quit and restart roads under abrupt deaths: the real app (offscreen, with its test
// controls), the quit-transition service, the guardians, the relaunched app and the
// protected-restart requester run over one shared audio world with folders of their own; one of
// them is killed at a named point or at a random instant; then the survivors end, an app is
// launched (unless one runs) and left until its restart safety is idle, and quit normally.
// Whatever died where, every device must end with the native volume and mute it had before, the
// app's settings unchanged, no helper process left, nothing of the engine left in the world and
// no protection pending.
//
// Each case is a child subreaper: every descendant whose parent ends becomes its child, so it can
// list and reap them all. Every wait is for a state, with a generous limit; the only delays are
// the random instants of the seeded cases.

#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "support/TestSupport.h"

#include "foundation/text/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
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

// The default output with a native volume, a second output with one of its own, a third one
// natively muted. The settings put both applications at 0.5, so a quit hands over without asking,
// and route one of them to the second output.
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
    {"bundleID": "test.routed", "name": "Routed", "signal": {"kind": "sine", "frequency": 220, "level": 0.2}}
  ]
})";
constexpr const char* routedOutput = "headphones";

constexpr const char* faultSettings = R"({"hasCompletedPermissionIntroduction": true,
  "applicationVolumes": {"test.tone": 0.5, "test.routed": 0.5},
  "applicationOutputDeviceUIDs": {"test.routed": "headphones"}})";

constexpr auto limit = 60s;
// Long enough for a restart service that waits 20 s for a return before it fades on its own.
constexpr auto survivorLimit = 45s;

// How a case drives the processes before the recovery.
enum class Scenario {
    // The menu's quit.
    quit,
    // A quit whose routed output is unplugged right after the commit, while the app is held
    // there: the service hands the audio to a guardian and the app takes it back from it.
    removedOutput,
    // The same up to the guardian being armed; then the app is killed and the next app launched
    // takes the audio back from the guardian.
    resume,
    // The same guardian killed as well: the next app finds it dead and cleans up after it.
    deadGuardian,
    // The same guardian holding, no app: an installer's requester gets no answer and gives every
    // protection up.
    requesterAlone,
    // The app restarting itself through its relauncher; the relaunched app takes the audio back.
    restart,
    // An installer's requester asks the running app to protect its audio; answered, the installer
    // kills the app and starts a new one, which adopts the audio.
    requester,
    // The same guardian holding for an app still running, then SIGTERM to the app (a logout): the
    // app preserves the guardian's folder for the system termination, and the session's end kills
    // the guardian. The next launch turns the folder back into ordinary protection and gives the
    // outputs their native volumes back.
    systemTermination,
};

// A process of a case, by what it runs as.
enum class Role { app, service, guardian, requester, other };

struct FaultCase {
    const char* name;
    Scenario scenario;
    // Kill points, separated by commas; a point marked "?" is reached only when a race goes its
    // way (a hand-over beating its deadline); "" kills nothing at a point.
    const char* points = "";
    // The seeded cases: the role killed at a random instant after the quit or restart was asked.
    std::optional<Role> randomVictim = std::nullopt;
};

void PrintTo(const FaultCase& run, std::ostream* out) { *out << run.name; }

// The points of `points`, each with whether it is marked as reached only by a won race.
std::vector<std::pair<std::string, bool>> pointsOf(const std::string& points) {
    std::vector<std::pair<std::string, bool>> found;
    for (std::string rest = points; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        std::string name = rest.substr(0, comma);
        const bool raced = name.ends_with('?');
        if (raced) name.pop_back();
        found.emplace_back(name, raced);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    return found;
}

std::string readAll(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return test::readText(file);
}

std::string commandLine(pid_t pid) {
    std::string command = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

Role roleOf(pid_t pid) {
    const std::string command = commandLine(pid);
    if (command.find("--audio-quit-transition") != std::string::npos) return Role::service;
    if (command.find("--audio-restart-guardian") != std::string::npos) return Role::guardian;
    if (command.find("--request-protected-restart") != std::string::npos) return Role::requester;
    const std::string app = TESSALY_APP_PROGRAM;
    if (command.starts_with(app + " ") || command == app) return Role::app;
    return Role::other;
}

const char* roleName(Role role) {
    switch (role) {
    case Role::app: return "app";
    case Role::service: return "service";
    case Role::guardian: return "guardian";
    case Role::requester: return "requester";
    case Role::other: break;
    }
    return "other";
}

// The seed of the random instants: $TESSALY_FAULT_SEED replays a run, else a fresh one.
std::uint64_t baseSeed() {
    static const std::uint64_t seed = [] {
        if (const char* given = std::getenv("TESSALY_FAULT_SEED"); given != nullptr && *given != '\0') {
            return static_cast<std::uint64_t>(std::strtoull(given, nullptr, 10));
        }
        return static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
    }();
    return seed;
}

class HandoffFaults : public ::testing::TestWithParam<FaultCase> {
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

    // Tells what was left when the case failed, and kills every process of the case.
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "---- " << GetParam().name << ": points \"" << GetParam().points << "\", seed " << seed
                      << "\n---- the world\n" << toolOutput({"list"}) << "---- the protection root\n" << rootFiles()
                      << "---- processes left\n" << describe(descendants());
        }
        for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
        waitFor([&] { return reap(), descendants().empty(); }, 20s);
    }

    static bool waitFor(const std::function<bool()>& holds, std::chrono::milliseconds within = limit) {
        return test::eventually(holds, within);
    }

    fs::path worldFile() const { return folders.path() / "world.json"; }
    fs::path markFile() const { return folders.path() / "killed"; }
    fs::path releaseFile() const { return folders.path() / "go-on"; }
    fs::path sharedWorld() const { return folders.path() / "runtime" / "tessaly" / "world"; }
    fs::path settingsFile() const { return folders.path() / "config" / "tessaly" / "settings.json"; }
    fs::path protectionRoot() const { return folders.path() / "data" / "tessaly" / "RestartAudioSafety"; }

    // What the processes of the case are started with; `faults` adds the case's kill points and
    // `pauseAt` a point to stop at.
    std::vector<std::string> environment(bool faults, const std::string& pauseAt) const {
        const std::set<std::string> replaced = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CONFIG_HOME",
                                                "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                                                "TESSALY_WORLD", "TESSALY_SHARED_WORLD", killpoint::environmentVariable,
                                                killpoint::pauseVariable, killpoint::pauseReleaseVariable,
                                                killpoint::markVariable,
                                                "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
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
        if (faults && !killPoints.empty()) {
            variables.push_back(std::string(killpoint::environmentVariable) + "=" + killPoints);
        }
        if (!pauseAt.empty()) {
            variables.push_back(std::string(killpoint::pauseVariable) + "=" + pauseAt);
            variables.push_back(std::string(killpoint::pauseReleaseVariable) + "=" + releaseFile().string());
        }
        variables.push_back(std::string(killpoint::markVariable) + "=" + markFile().string());
        return variables;
    }

    // Starts `program` with its output in `log`; its pid.
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const fs::path& log,
                bool faults = false, const std::string& pauseAt = {}, bool withErrors = true) {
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
        std::vector<std::string> variables = environment(faults, pauseAt);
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
    // The descendants that still run: a helper that ended and waits for the app that started it
    // to collect it (at its next launch or check) counts as ended.
    std::vector<pid_t> living() {
        reap();
        std::vector<pid_t> found = descendants();
        std::erase_if(found, [](pid_t pid) { return test::processGone(pid); });
        return found;
    }
    std::vector<pid_t> running(Role role) {
        std::vector<pid_t> found = living();
        std::erase_if(found, [&](pid_t pid) { return roleOf(pid) != role; });
        return found;
    }
    static std::string describe(const std::vector<pid_t>& pids) {
        std::string text;
        for (pid_t pid : pids) text += std::to_string(pid) + ": " + commandLine(pid) + "\n";
        return text;
    }

    // The app, started and with its audio running (unless it died on the way).
    pid_t launchApp(bool faults = false, const std::string& pauseAt = {}) {
        const fs::path log = folders.path() / ("app-" + std::to_string(++launches) + ".log");
        const pid_t pid = spawn(TESSALY_APP_PROGRAM, {}, log, faults, pauseAt);
        EXPECT_GT(pid, 0);
        const bool started = waitFor([&] {
            return readAll(log).find("Process Tap software volume started") != std::string::npos || hasEnded(pid);
        });
        EXPECT_TRUE(started) << readAll(log);
        EXPECT_TRUE(faults || !hasEnded(pid)) << readAll(log);
        lastLog = log;
        return pid;
    }
    // The menu's quit through the test control; true once the app has ended.
    bool quitApp(pid_t app) {
        ::kill(app, SIGUSR1);
        return waitFor([&] { return hasEnded(app); });
    }
    // Waits until no process of the case's own is left (helpers included).
    bool allEnded() {
        return waitFor([&] {
            reap();
            return descendants().empty();
        });
    }

    // The tool's output; `code` gets its exit status (-1: it did not end).
    std::string toolOutput(const std::vector<std::string>& arguments, int* code = nullptr) {
        const fs::path out = folders.path() / "tool.out";
        const pid_t tool = spawn(TESSALY_WORLD_TOOL, arguments, out, false, {}, false);
        const bool done = tool > 0 && waitFor([&] { return hasEnded(tool); }, 30s);
        if (code != nullptr) *code = done && WIFEXITED(ended[tool]) ? WEXITSTATUS(ended[tool]) : -1;
        return readAll(out);
    }
    Json listing() {
        const std::optional<Json> parsed = json::tryParse(toolOutput({"list", "--json"}));
        EXPECT_TRUE(parsed) << "the world tool's listing";
        return parsed.value_or(Json());
    }
    bool worldTool(const std::vector<std::string>& arguments) {
        int code = -1;
        const std::string output = toolOutput(arguments, &code);
        EXPECT_EQ(code, 0) << arguments.front() << ": " << output;
        return code == 0;
    }
    // Every element's native volume and mute, by device.
    static std::map<std::string, Json> controls(const Json& world) {
        std::map<std::string, Json> found;
        for (const Json& device : world.value("devices", Json::array())) {
            found[device.value("uid", "")] = device["controls"];
        }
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
    // The protection folders marked preserved for a system termination, one a line; with
    // `inUse`, only the active and pending ones (no one looks at the others again).
    std::string preservedFolders(bool inUse = false) const {
        std::set<fs::path> used;
        for (const fs::path& folder : TerminalAudioProtection::activeFolders()) used.insert(folder);
        for (const fs::path& folder : TerminalAudioProtection::pendingFolders()) used.insert(folder);
        std::string found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(protectionRoot(), error), end; it != end; it.increment(error)) {
            if (error) break;
            if (it->path().filename() != "system-termination.json") continue;
            if (!inUse || used.contains(it->path().parent_path())) found += it->path().parent_path().string() + "\n";
        }
        return found;
    }
    // No protection is active or pending and no quit transition runs.
    bool nothingProtected() const {
        const fs::path root = protectionRoot();
        return !fs::exists(root / "active.json") && !fs::exists(root / "quit" / "active.json") && !protectionPending();
    }
    // The restart safety of `app` has nothing to do: no guardian or other helper runs, none is
    // active, nothing is pending.
    bool restartSafetyIdle(pid_t app) {
        return waitFor([&] {
            const std::vector<pid_t> others = living();
            return others.size() == 1 && others.front() == app && nothingProtected();
        });
    }
    // Launches an app of the case's own (with its kill points) that takes over whatever is left;
    // waits until it has died or has taken it.
    void launchTakingOver() {
        const pid_t app = launchApp(true);
        waitFor([&] { return hasEnded(app) || nothingProtected(); });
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
    std::set<std::string> reachedPoints() const {
        std::set<std::string> reached;
        std::istringstream marks(readAll(markFile()));
        for (std::string line; std::getline(marks, line);) reached.insert(line);
        return reached;
    }
    // A guardian armed for the outputs (its folder says so) and running.
    bool guardianArmed() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(protectionRoot(), error)) {
            if (fs::exists(entry.path() / "armed.json") && !running(Role::guardian).empty()) return true;
        }
        return false;
    }

    // ---- The scenarios

    // Asks the app to quit (SIGUSR1) or restart (SIGUSR2); in a seeded case, kills the chosen role
    // at a random instant; waits for the app to end.
    void askAndWait(pid_t app, int signal) {
        ::kill(app, signal);
        if (const std::optional<Role> victim = GetParam().randomVictim) {
            std::mt19937_64 random(seed);
            const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random));
            std::cout << GetParam().name << ": seed " << seed << " kills the " << roleName(*victim) << " after "
                      << delay.count() << " ms\n";
            std::this_thread::sleep_for(delay);
            for (pid_t pid : running(*victim)) ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << GetParam().name << "\n" << readAll(lastLog);
    }

    // A quit held right after its commit, with the routed output unplugged there. True when
    // the app got there: a loaded machine may miss the quit's deadline before the commit.
    bool quitWithOutputRemoved(pid_t& app) {
        const std::string stop(killpoint::quitAfterCommit);
        app = launchApp(true, stop);
        ::kill(app, SIGUSR1);
        auto held = [&] { return reachedPoints().contains(stop) && !hasEnded(app); };
        EXPECT_TRUE(waitFor([&] { return held() || hasEnded(app); })) << readAll(lastLog);
        if (!held()) return false;
        outputRemoved = worldTool({"remove-device", routedOutput});
        return outputRemoved;
    }
    // Up to a guardian holding the audio with no app: the app is killed where it was held. The
    // quit's exit watchdog ends the held app 2 s after the quit was asked for; a guardian not
    // armed by then is given up with it, and the scenario has lost its race.
    bool guardianHolding() {
        pid_t app = 0;
        if (!quitWithOutputRemoved(app)) return false;
        waitFor([&] { return guardianArmed() || hasEnded(app); });
        const bool armed = guardianArmed() && !hasEnded(app);
        ::kill(app, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return hasEnded(app); }));
        plugBackIn();
        return armed;
    }
    // The unplugged output comes back (the guardian, if one holds, silences it too).
    void plugBackIn() {
        if (outputRemoved) worldTool({"add-device", routedOutput});
        outputRemoved = false;
    }

    // A guardian holding the audio for the quitting app (as in guardianHolding()), and then the
    // session's end: SIGTERM to the app, which preserves the guardian's folder for the system
    // termination (the guardian then holds the outputs silent), and every helper killed. False
    // when the quit's exit deadline came first.
    bool guardianPreservedForASystemTermination() {
        pid_t app = 0;
        if (!quitWithOutputRemoved(app)) return false;
        waitFor([&] { return guardianArmed() || hasEnded(app); });
        const bool armed = guardianArmed() && !hasEnded(app);
        ::kill(app, armed ? SIGTERM : SIGKILL);
        test::writeText(releaseFile(), "");
        EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << readAll(lastLog);
        plugBackIn();
        if (!armed || readAll(lastLog).find("SIGTERM received") == std::string::npos) return false;
        EXPECT_NE(preservedFolders(), "") << rootFiles();
        for (pid_t pid : living()) ::kill(pid, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return living().empty(); }));
        return true;
    }

    // Drives the case's scenario; false when a race on the way went against it, so that the
    // case's points could not be reached.
    bool drive() {
        const Scenario scenario = GetParam().scenario;
        switch (scenario) {
        case Scenario::quit:
            askAndWait(launchApp(true), SIGUSR1);
            return true;
        case Scenario::restart:
            askAndWait(launchApp(true), SIGUSR2);
            return true;
        case Scenario::removedOutput: {
            pid_t app = 0;
            const bool removed = quitWithOutputRemoved(app);
            // The app goes on once the service has seen the output go; were the app's quit to
            // end first, the service would give the audio up rather than protect it.
            waitFor([&] {
                return !running(Role::guardian).empty() || running(Role::service).empty() || hasEnded(app);
            });
            if (removed) test::writeText(releaseFile(), "");
            EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << readAll(lastLog);
            return removed;
        }
        case Scenario::resume:
            if (!guardianHolding()) return false;
            launchTakingOver();
            return true;
        case Scenario::deadGuardian:
            if (!guardianHolding()) return false;
            for (pid_t guardian : running(Role::guardian)) ::kill(guardian, SIGKILL);
            EXPECT_TRUE(waitFor([&] { return running(Role::guardian).empty(); }));
            launchTakingOver();
            return true;
        case Scenario::requesterAlone: {
            if (!guardianHolding()) return false;
            const pid_t requester = spawn(TESSALY_APP_PROGRAM, {"--request-protected-restart"},
                                          folders.path() / "requester.log", true);
            EXPECT_TRUE(waitFor([&] { return hasEnded(requester); }));
            return true;
        }
        case Scenario::systemTermination:
            return guardianPreservedForASystemTermination();
        case Scenario::requester: {
            const pid_t app = launchApp(true);
            const pid_t requester = spawn(TESSALY_APP_PROGRAM, {"--request-protected-restart"},
                                          folders.path() / "requester.log", true);
            EXPECT_TRUE(waitFor([&] { return hasEnded(requester); }));
            const int status = ended[requester];
            // The installer goes ahead only when the audio is protected.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return true;
            ::kill(app, SIGKILL);
            EXPECT_TRUE(waitFor([&] { return hasEnded(app); }));
            launchTakingOver();
            return true;
        }
        }
        return false;
    }

    test::TemporaryDirectory folders;
    std::map<pid_t, int> ended;
    int launches = 0;
    fs::path lastLog;
    std::string killPoints;  // the case's points without their marks
    std::uint64_t seed = 0;
    bool outputRemoved = false;
};

TEST_P(HandoffFaults, AKillAnywhereLeavesTheSoundAsItWas) {
    const FaultCase& run = GetParam();
    killPoints = run.points;
    std::erase(killPoints, '?');
    seed = baseSeed() + static_cast<std::uint64_t>(std::hash<std::string>{}(run.name) % 1000);

    // Warm-up: one launch and quit, after which the world's levels are what "before" means.
    const pid_t warmUp = launchApp();
    ASSERT_TRUE(quitApp(warmUp)) << readAll(lastLog);
    ASSERT_TRUE(allEnded()) << describe(descendants());
    const Json before = listing();
    ASSERT_FALSE(before.is_null());
    const Json settingsBefore = userSettings();

    // The case's own run, with its deaths.
    const bool driven = drive();
    plugBackIn();
    // Survivors end by themselves, except a guardian that holds the audio for an app and an app
    // that was never asked to end.
    waitFor([&] {
        const std::vector<pid_t> left = living();
        return std::all_of(left.begin(), left.end(), [](pid_t pid) {
            const Role role = roleOf(pid);
            return role == Role::app || role == Role::guardian;
        });
    }, survivorLimit);

    // Every point named was reached (a process may die at each), and nothing else; a point
    // marked "?" is reached only when a race goes its way, and none of them when the scenario
    // lost its race before getting to them.
    std::set<std::string> named;
    std::set<std::string> optional;
    for (const auto& [name, raced] : pointsOf(run.points)) {
        named.insert(name);
        if (raced || !driven) optional.insert(name);
    }
    std::set<std::string> reached = reachedPoints();
    // Where a scenario's quitting app was held, when it was not to die there.
    if (const std::string stop(killpoint::quitAfterCommit); !named.contains(stop)) reached.erase(stop);
    if (!driven) std::cout << run.name << ": the scenario lost its race before its points\n";
    for (const std::string& name : optional) {
        if (reached.contains(name)) continue;
        named.erase(name);
        std::cout << run.name << ": " << name << " was not reached this time\n";
    }
    if (!run.randomVictim) {
        EXPECT_EQ(reached, named) << "not every point was reached\n" << readAll(lastLog);
    }

    // An app takes over whatever is left, becomes idle, and quits normally.
    const std::vector<pid_t> apps = running(Role::app);
    const pid_t recovery = apps.empty() ? launchApp() : apps.front();
    EXPECT_TRUE(restartSafetyIdle(recovery)) << describe(descendants());
    ASSERT_TRUE(quitApp(recovery)) << readAll(lastLog);
    EXPECT_TRUE(allEnded()) << describe(descendants());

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
                EXPECT_NEAR(a["volume"].get<double>(), b.value("volume", -1.0), 1e-6) << uid << " element " << i;
            }
            EXPECT_EQ(a.value("mute", false), b.value("mute", false)) << uid << " element " << i;
        }
    }
    // What a process killed last left behind counts as gone: the system takes a process's objects
    // with it, and the world stands in for that at its next attach or render.
    for (const char* kind : {"taps", "aggregates", "ioProcs"}) {
        for (const Json& object : after.value(kind, Json::array())) {
            const Json owner = object.value("owner", Json());
            EXPECT_TRUE(owner.is_object() && !owner.value("alive", true)) << kind << " left: " << object.dump();
        }
    }
    EXPECT_EQ(userSettings(), settingsBefore);
    EXPECT_FALSE(protectionPending());
    EXPECT_EQ(preservedFolders(true), "") << "preserved for a system termination that is over";
    EXPECT_FALSE(fs::exists(protectionRoot() / "quit" / "active.json"));
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// The quitting app, the start of its service and the service's life; "Plain" is the plain quit.
// The points after the commit are reached only when the hand-over gets there within the quit's
// 1.5 s, which a heavily loaded machine may not grant.
// A service killed after the commit has the app protect the audio through a guardian of its own
// relay and then take it back; the guardian dies there too, at a point it reaches only when the
// quit's 1.5 s have not run out first (then the quit gives protection up before the guardian gets
// there). The app's restart safety starts raising the audio back from the guardian only when its
// poll comes before that deadline: a guardian that dies on that prepare dies only then.
const FaultCase quitCases[] = {FaultCase{"Plain", Scenario::quit},
                      FaultCase{"HostAfterActive", Scenario::quit, "host.after-active"},
                      FaultCase{"HostAfterLaunch", Scenario::quit, "host.after-launch"},
                      FaultCase{"ServiceBeforeOwner", Scenario::quit, "service.before-owner"},
                      FaultCase{"ServiceAfterBridgeStart", Scenario::quit, "service.after-bridge-start"},
                      FaultCase{"ServiceStandby", Scenario::quit, "service.standby"},
                      FaultCase{"ServiceAfterCommit", Scenario::quit, "service.after-commit?"},
                      FaultCase{"QuitAfterCommit", Scenario::quit, "quit.after-commit?"},
                      FaultCase{"ServiceMidFade", Scenario::quit, "service.mid-fade?"},
                      FaultCase{"GuardianAfterOwner", Scenario::quit, "service.after-commit?,guardian.after-owner?"},
                      FaultCase{"GuardianAfterBackup", Scenario::quit, "service.after-commit?,guardian.after-backup?"},
                      FaultCase{"GuardianBetweenOutputs", Scenario::quit,
                                "service.after-commit?,guardian.between-outputs?"},
                      FaultCase{"GuardianAfterArmed", Scenario::quit, "service.after-commit?,guardian.after-armed?"},
                      FaultCase{"GuardianAfterPrepareAck", Scenario::quit,
                                "service.after-commit?,guardian.after-prepare-ack?"}};
INSTANTIATE_TEST_SUITE_P(Quit, HandoffFaults, ::testing::ValuesIn(quitCases), caseName);

// The routed output unplugged while the app stands right after its commit: the service hands the
// audio to a guardian and ends; the app, going on, takes it back. The app gets past its commit
// only when its hand-over beat the quit's deadline; what follows the app's own wait is reached
// only when the deadline has not passed by then.
const FaultCase removedOutputCases[] = {FaultCase{"Unplugged", Scenario::removedOutput},
                      FaultCase{"ServiceAfterGuardianLaunch", Scenario::removedOutput,
                                "service.after-guardian-launch"},
                      FaultCase{"GuardianBetweenOutputs", Scenario::removedOutput, "guardian.between-outputs"},
                      FaultCase{"QuitAfterCancelled", Scenario::removedOutput, "quit.after-cancelled?"},
                      FaultCase{"SafetyDuringRollback", Scenario::removedOutput, "safety.during-rollback?"}};
INSTANTIATE_TEST_SUITE_P(RemovedOutput, HandoffFaults, ::testing::ValuesIn(removedOutputCases), caseName);

// A guardian left holding the audio by a quit that died after it was armed; the next app takes
// the audio back from it, the app or the guardian dying on the way. The resume has 1.5 s: the
// points of its ramp and its commit are reached only when a loaded machine grants it that.
const FaultCase resumeCases[] = {FaultCase{"TakenBack", Scenario::resume},
                      FaultCase{"ResumeAfterPrepareAck", Scenario::resume, "resume.after-prepare-ack"},
                      FaultCase{"ResumeRampStep20", Scenario::resume, "resume.ramp-step-20?"},
                      FaultCase{"ResumeAfterCommitCommand", Scenario::resume, "resume.after-commit-command?"},
                      FaultCase{"GuardianAfterPrepareAck", Scenario::resume, "guardian.after-prepare-ack"},
                      FaultCase{"GuardianBetweenRestoredOutputs", Scenario::resume,
                                "guardian.between-restored-outputs?"}};
INSTANTIATE_TEST_SUITE_P(Resume, HandoffFaults, ::testing::ValuesIn(resumeCases), caseName);

// The same guardian killed before the next app starts: that app's cleanup pass gives the outputs
// their native volumes back from the guardian's backups, and dies on the way.
const FaultCase deadGuardianCases[] = {FaultCase{"CleanedUp", Scenario::deadGuardian},
                      FaultCase{"CleanupAfterPending", Scenario::deadGuardian, "cleanup.after-pending"},
                      FaultCase{"CleanupAfterKill", Scenario::deadGuardian, "cleanup.after-kill"},
                      FaultCase{"CleanupBetweenControls", Scenario::deadGuardian, "cleanup.between-controls"},
                      FaultCase{"SafetyDuringDeadAbandon", Scenario::deadGuardian, "safety.during-dead-abandon"}};
INSTANTIATE_TEST_SUITE_P(DeadGuardian, HandoffFaults, ::testing::ValuesIn(deadGuardianCases), caseName);

// The same guardian holding with no app: a requester gets no answer and gives the protection up;
// it dies having asked, or the guardian dies giving the outputs back (reached only when the
// requester's 3 s watchdog leaves its abandonment the time to tell the guardian).
const FaultCase requesterAloneCases[] = {FaultCase{"GivenUp", Scenario::requesterAlone},
                      FaultCase{"RequesterAfterRequest", Scenario::requesterAlone, "requester.after-request"},
                      FaultCase{"GuardianDuringAbandon", Scenario::requesterAlone, "guardian.during-abandon?"}};
INSTANTIATE_TEST_SUITE_P(RequesterAlone, HandoffFaults, ::testing::ValuesIn(requesterAloneCases), caseName);

// The restart through the relauncher. Its preparation races a deadline of 1.5 s; a machine too
// loaded for it restarts without handing the audio to a service, and the service's points are
// not reached.
const FaultCase restartCases[] = {FaultCase{"Relaunched", Scenario::restart},
                      FaultCase{"RelauncherAfterSchedule", Scenario::restart, "relauncher.after-schedule"},
                      FaultCase{"RestartAfterServiceReady", Scenario::restart, "restart.after-service-ready?"},
                      FaultCase{"RestartAfterCommit", Scenario::restart, "restart.after-commit?"},
                      FaultCase{"ServiceAfterIncomingReady", Scenario::restart, "service.after-incoming-ready?"},
                      FaultCase{"RelaunchAfterAdoption", Scenario::restart, "relaunch.after-adoption?"},
                      FaultCase{"RelaunchAfterReturnTime", Scenario::restart, "relaunch.after-return-time?"}};
INSTANTIATE_TEST_SUITE_P(Restart, HandoffFaults, ::testing::ValuesIn(restartCases), caseName);

// The installer's handshake with a running app, which prepares its restart within 1.5 s; then the
// installer kills it and starts a new one, which adopts the service.
const FaultCase requesterCases[] = {FaultCase{"Answered", Scenario::requester},
                      FaultCase{"RequesterAfterRequest", Scenario::requester, "requester.after-request"},
                      FaultCase{"RelaunchAfterAdoption", Scenario::requester, "relaunch.after-adoption?"},
                      FaultCase{"ServiceAfterIncomingReady", Scenario::requester, "service.after-incoming-ready?"}};
INSTANTIATE_TEST_SUITE_P(Requester, HandoffFaults, ::testing::ValuesIn(requesterCases), caseName);

// A logout in the middle of a quit: what the ended app preserved is given back by the next app.
const FaultCase systemTerminationCases[] = {FaultCase{"SigtermDuringQuit", Scenario::systemTermination}};
INSTANTIATE_TEST_SUITE_P(SystemTermination, HandoffFaults, ::testing::ValuesIn(systemTerminationCases), caseName);

// Random instants: the chosen process killed after a delay drawn from the printed seed;
// TESSALY_FAULT_SEED=<seed> replays them.
const FaultCase randomCases[] = {FaultCase{"QuitApp", Scenario::quit, "", Role::app},
                      FaultCase{"QuitService", Scenario::quit, "", Role::service},
                      FaultCase{"RestartApp", Scenario::restart, "", Role::app},
                      FaultCase{"RestartService", Scenario::restart, "", Role::service}};
INSTANTIATE_TEST_SUITE_P(Random, HandoffFaults, ::testing::ValuesIn(randomCases), caseName);

// Every kill point is the point of one case or more.
TEST(HandoffFaultMatrix, NamesEveryKillPoint) {
    std::set<std::string> named;
    auto note = [&](const auto& cases) {
        for (const FaultCase& run : cases) {
            for (const auto& point : pointsOf(run.points)) named.insert(point.first);
        }
    };
    note(quitCases);
    note(removedOutputCases);
    note(resumeCases);
    note(deadGuardianCases);
    note(requesterAloneCases);
    note(restartCases);
    note(requesterCases);
    note(systemTerminationCases);
    note(randomCases);
    for (std::string_view point : killpoint::all) EXPECT_TRUE(named.contains(std::string(point))) << point;
    EXPECT_EQ(named.size(), killpoint::all.size()) << "a case names a point that does not exist";
}

}  // namespace
}  // namespace tessaly
