#include "FaultRun.h"

#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessaly::faults {

void PrintTo(const FaultCase& run, std::ostream* out) { *out << run.name; }

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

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

// The quitting app, the start of its service and the service's life; "Plain" is the plain quit.
// The points after the commit are reached only when the hand-over gets there within the quit's
// 1.5 s, which a heavily loaded machine may not grant.
// A service killed after the commit has the app protect the audio through a guardian of its own
// relay and then take it back; the guardian dies there too, at a point it reaches only when the
// quit's 1.5 s have not run out first (then the quit gives protection up before the guardian gets
// there). The app's restart safety starts raising the audio back from the guardian only when its
// poll comes before that deadline: a guardian that dies on that prepare dies only then.
const std::vector<FaultCase> quitCases = {
    FaultCase{"Plain", Scenario::quit},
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
    FaultCase{"GuardianBetweenOutputs", Scenario::quit, "service.after-commit?,guardian.between-outputs?"},
    FaultCase{"GuardianAfterArmed", Scenario::quit, "service.after-commit?,guardian.after-armed?"},
    FaultCase{"GuardianAfterPrepareAck", Scenario::quit, "service.after-commit?,guardian.after-prepare-ack?"}};

// The restart through the relauncher. Its preparation races a deadline of 1.5 s; a machine too
// loaded for it restarts without handing the audio to a service, and the service's points are
// not reached.
const std::vector<FaultCase> restartCases = {
    FaultCase{"Relaunched", Scenario::restart},
    FaultCase{"RelauncherAfterSchedule", Scenario::restart, "relauncher.after-schedule"},
    FaultCase{"RestartAfterServiceReady", Scenario::restart, "restart.after-service-ready?"},
    FaultCase{"RestartAfterCommit", Scenario::restart, "restart.after-commit?"},
    FaultCase{"ServiceAfterIncomingReady", Scenario::restart, "service.after-incoming-ready?"},
    FaultCase{"RelaunchAfterAdoption", Scenario::restart, "relaunch.after-adoption?"},
    FaultCase{"RelaunchAfterReturnTime", Scenario::restart, "relaunch.after-return-time?"}};

// Random instants: the chosen process killed after a delay drawn from the printed seed;
// TESSALY_FAULT_SEED=<seed> replays them.
const std::vector<FaultCase> randomCases = {FaultCase{"QuitApp", Scenario::quit, "", Role::app},
                                            FaultCase{"QuitService", Scenario::quit, "", Role::service},
                                            FaultCase{"RestartApp", Scenario::restart, "", Role::app},
                                            FaultCase{"RestartService", Scenario::restart, "", Role::service}};

std::string readAll(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return test::readText(file);
}

// The last `count` lines of `text`.
std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t lines = 0; start > 0 && lines <= count; --start) {
        if (text[start - 1] == '\n') ++lines;
    }
    return text.substr(start == 0 ? 0 : start + 1);
}

std::string commandLine(pid_t pid) {
    std::string command = readAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

namespace {

// The fields of /proc/<pid>/stat after the command's closing parenthesis, from the state on.
std::istringstream statFields(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return std::istringstream(close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2));
}

}  // namespace

std::uint64_t startTimeOf(pid_t pid) {
    std::istringstream fields = statFields(pid);
    // The start time is the 22nd field; the state is the 3rd.
    std::string skipped;
    for (int field = 3; field < 22 && fields >> skipped;) ++field;
    std::uint64_t start = 0;
    fields >> start;
    return start;
}

Role roleOf(pid_t pid) {
    const std::string command = commandLine(pid);
    if (command.find("--audio-quit-transition") != std::string::npos) return Role::service;
    if (command.find("--audio-restart-guardian") != std::string::npos) return Role::guardian;
    if (command.find("--request-protected-restart") != std::string::npos) return Role::requester;
    if (command.find("--audio-release-watcher") != std::string::npos) return Role::watcher;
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
    case Role::watcher: return "watcher";
    case Role::other: break;
    }
    return "other";
}

std::uint64_t baseSeed() {
    static const std::uint64_t seed = [] {
        if (const char* given = std::getenv("TESSALY_FAULT_SEED"); given != nullptr && *given != '\0') {
            return static_cast<std::uint64_t>(std::strtoull(given, nullptr, 10));
        }
        return static_cast<std::uint64_t>(std::random_device{}()) << 32 | std::random_device{}();
    }();
    return seed;
}

void FaultRun::SetUp() {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const char* name : {"config", "data", "cache", "runtime"}) fs::create_directories(folders.path() / name);
    fs::permissions(folders.path() / "runtime", fs::perms::owner_all);
    // This process reads the same protection root as the app.
    ::setenv("XDG_DATA_HOME", (folders.path() / "data").c_str(), 1);
    fs::create_directories(settingsFile().parent_path());
}

void FaultRun::TearDown() {
    if (HasFailure()) {
        // What failed comes last again, in short: a log that keeps only its end still says it.
        std::string failures;
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int part = 0; part < result.total_part_count(); ++part) {
            const testing::TestPartResult& failure = result.GetTestPartResult(part);
            if (!failure.failed()) continue;
            std::istringstream message(failure.message());
            failures += std::string(failure.file_name() ? failure.file_name() : "") + ":" + std::to_string(failure.line_number()) + "\n";
            std::string line;
            for (int kept = 0; kept < 6 && std::getline(message, line); ++kept) failures += "  " + line + "\n";
        }
        std::cout << "---- " << GetParam().name << ": points \"" << GetParam().points << "\", seed " << seed
                  << "\n---- the protection root\n" << rootFiles() << "---- processes left\n" << describe(descendants())
                  << "---- the sound system\n" << describeWorld() << "---- what failed (" << GetParam().name << ", seed "
                  << seed << ")\n" << failures << "---- the helpers' and relaunched apps' log (its end)\n"
                  << lastLines(readAll(helperLogFile()), 300);
    }
    // Every process's log and the protection root, kept for a closer look where asked.
    if (const char* keep = std::getenv("TESSALY_FAULT_KEEP"); keep != nullptr && *keep != '\0') {
        const fs::path kept = fs::path(keep) / (std::string(GetParam().name) + "-" + std::to_string(seed));
        std::error_code error;
        fs::create_directories(kept, error);
        fs::copy(folders.path(), kept, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        std::cout << "---- the case's folders: " << kept.string() << (error ? " (" + error.message() + ")" : "") << "\n";
    }
    for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
    waitFor([&] { return reap(), descendants().empty(); }, 20s);
}

bool FaultRun::waitFor(const std::function<bool()>& holds, std::chrono::milliseconds within) {
    return test::eventually(holds, within);
}

std::vector<std::string> FaultRun::environment(bool faults, const std::string& pauseAt) const {
    const std::set<std::string> replaced = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CONFIG_HOME",
                                            "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                                            "TESSALY_AUDIO", "TESSALY_WORLD", "TESSALY_SHARED_WORLD",
                                            killpoint::environmentVariable, killpoint::pauseVariable,
                                            killpoint::pauseReleaseVariable, killpoint::markVariable,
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
    addWorldEnvironment(variables);
    if (faults && !killPoints.empty()) {
        variables.push_back(std::string(killpoint::environmentVariable) + "=" + killPoints);
    }
    if (!pauseAt.empty()) {
        variables.push_back(std::string(killpoint::pauseVariable) + "=" + pauseAt);
        variables.push_back(std::string(killpoint::pauseReleaseVariable) + "=" + releaseFile().string());
    }
    variables.push_back(std::string(killpoint::markVariable) + "=" + markFile().string());
    // Every process's lines, the helpers' and the relaunched app's included, say whose they are.
    variables.push_back(std::string(killpoint::helperLogVariable) + "=" + helperLogFile().string());
    variables.push_back("QT_MESSAGE_PATTERN=%{pid} %{if-category}%{category}: %{endif}%{message}");
    return variables;
}

pid_t FaultRun::spawn(const std::string& program, const std::vector<std::string>& arguments, const fs::path& log,
                      bool faults, const std::string& pauseAt, bool withErrors) {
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

void FaultRun::reap() {
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        ended[pid] = status;
        ++collected;
    }
}

bool FaultRun::hasEnded(pid_t pid) {
    reap();
    return ended.contains(pid);
}

std::vector<pid_t> FaultRun::descendants() const {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        std::istringstream fields = statFields(pid);
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent)) continue;
        if (const auto world = worldProcesses.find(pid); world != worldProcesses.end() && world->second == startTimeOf(pid)) {
            continue;
        }
        children[parent].push_back(pid);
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

namespace {

// The state letter and the parent of `pid` from /proc; state 0 when it is gone.
std::pair<char, pid_t> stateOf(pid_t pid) {
    std::istringstream fields = statFields(pid);
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return {state, parent};
}

}  // namespace

std::vector<pid_t> FaultRun::living() {
    for (;;) {
        reap();
        const std::uint64_t before = collected;
        std::vector<pid_t> found = descendants();
        reap();
        if (collected != before) continue;
        const pid_t self = ::getpid();
        std::erase_if(found, [self](pid_t pid) {
            if (!test::processGone(pid)) return false;
            const auto [state, parent] = stateOf(pid);
            return !(state == 'Z' && parent == self);
        });
        return found;
    }
}

std::vector<pid_t> FaultRun::dying() {
    reap();
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (pid_t pid : descendants()) {
        const auto [state, parent] = stateOf(pid);
        if (state == 'Z' && parent == self) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> FaultRun::running(Role role) {
    std::vector<pid_t> found = living();
    std::erase_if(found, [&](pid_t pid) { return roleOf(pid) != role; });
    return found;
}

std::string FaultRun::describe(const std::vector<pid_t>& pids) {
    std::string text;
    for (pid_t pid : pids) text += std::to_string(pid) + ": " + commandLine(pid) + "\n";
    return text;
}

std::string FaultRun::instanceHolders() const {
    std::string text;
    struct stat lock {};
    const fs::path lockFile = folders.path() / "runtime" / "tessaly" / "instance.lock";
    if (::stat(lockFile.c_str(), &lock) == 0) {
        // /proc/locks: "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
        std::istringstream locks(readAll("/proc/locks"));
        const std::string inode = ":" + std::to_string(lock.st_ino) + " ";
        for (std::string line; std::getline(locks, line);) {
            if (line.find(inode) == std::string::npos) continue;
            std::istringstream fields(line);
            std::string number, kind, mode, access;
            pid_t pid = 0;
            fields >> number >> kind >> mode >> access >> pid;
            text += "instance lock held by " + std::to_string(pid) + ": " + commandLine(pid) + "\n";
        }
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string environment = readAll(entry.path() / "environ");
        if (environment.find(folders.path().string()) == std::string::npos) continue;
        const std::string stat = readAll(entry.path() / "stat");
        text += "names the case's folders: " + name + " (" + stat.substr(0, stat.find(' ', stat.rfind(')') + 3)) +
                ") " + commandLine(std::stoi(name)) + "\n";
    }
    return text;
}

pid_t FaultRun::launchApp(bool faults, const std::string& pauseAt, Meeting meeting) {
    EXPECT_TRUE(waitFor([&] { return dying().empty(); })) << "still on their way out:\n" << describe(dying());
    const fs::path log = folders.path() / ("app-" + std::to_string(++launches) + ".log");
    const pid_t pid = spawn(TESSALY_APP_PROGRAM, {}, log, faults, pauseAt);
    EXPECT_GT(pid, 0);
    // The app that runs on when this launch found it running and ended.
    auto other = [&] {
        if (meeting == Meeting::alone || !hasEnded(pid)) return pid_t{0};
        std::vector<pid_t> apps = running(Role::app);
        std::erase(apps, pid);
        return apps.empty() ? pid_t{0} : apps.front();
    };
    // Started, and it has found the world's applications (its first bridge had them, or it is
    // rebuilding for them): before that, nothing of theirs needs its processing yet, and a quit
    // then rightly hands nothing over (a loaded machine delays the discovery long enough for a
    // case's quit to come first).
    const std::regex withApplications(test::applicationsFoundLog);
    const bool started = waitFor([&] {
        const std::string text = readAll(log);
        const bool ended = hasEnded(pid);
        return (text.find("Process Tap software volume started") != std::string::npos && std::regex_search(text, withApplications)) ||
               (ended && (meeting == Meeting::alone || other() != 0));
    });
    EXPECT_TRUE(started) << readAll(log);
    if (readAll(log).find("Another instance runs") != std::string::npos) {
        std::cout << GetParam().name << ": launch " << launches << " (" << pid << ") found another app running\n"
                  << instanceHolders();
    }
    lastLog = log;
    if (const pid_t runsOn = other(); runsOn != 0) return runsOn;
    EXPECT_TRUE(faults || !hasEnded(pid)) << readAll(log);
    return pid;
}

bool FaultRun::quitApp(pid_t app) {
    ::kill(app, SIGUSR1);
    return waitFor([&] { return hasEnded(app); });
}

bool FaultRun::allEnded() {
    return waitFor([&] {
        reap();
        return descendants().empty();
    });
}

Json FaultRun::userSettings() const {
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

bool FaultRun::protectionPending() { return !TerminalAudioProtection::pendingFolders().empty(); }

std::string FaultRun::preservedFolders(bool inUse) const {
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

bool FaultRun::nothingProtected() const {
    const fs::path root = protectionRoot();
    return !fs::exists(root / "active.json") && !fs::exists(root / "quit" / "active.json") && !protectionPending();
}

bool FaultRun::restartSafetyIdleNow(pid_t app) {
    // The app's release watcher lives as long as the app and holds nothing of the hand-over.
    std::vector<pid_t> others = living();
    std::erase_if(others, [](pid_t pid) { return roleOf(pid) == Role::watcher; });
    return others.size() == 1 && others.front() == app && nothingProtected();
}

bool FaultRun::restartSafetyIdle(pid_t app) {
    return waitFor([&] { return restartSafetyIdleNow(app); });
}

void FaultRun::launchTakingOver(const std::string& heldDeadlines) {
    // What an earlier held app was let go with must not let this one go at once.
    std::error_code error;
    fs::remove(releaseFile(), error);
    const pid_t app = launchApp(true, heldDeadlines);
    // Nothing protected is not yet the end of the take-over when a point of the case lies behind
    // the cleanup (the dead guardian's abandon, then the app's own point): an app that will die
    // there has not recorded it yet. A case whose points are certain has them all reached first.
    auto tookOver = [&] { return hasEnded(app) || (nothingProtected() && (!pointsCertain() || reachedEveryPoint())); };
    if (!heldDeadlines.empty()) {
        waitFor([&] { return tookOver() || reachedEveryPoint(); });
        test::writeText(releaseFile(), "");
    }
    waitFor(tookOver);
}

std::string FaultRun::rootFiles() const {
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

std::set<std::string> FaultRun::reachedPoints() const {
    std::set<std::string> reached;
    std::istringstream marks(readAll(markFile()));
    for (std::string line; std::getline(marks, line);) reached.insert(line);
    return reached;
}

bool FaultRun::reachedEveryPoint() const {
    const std::set<std::string> reached = reachedPoints();
    const auto points = pointsOf(killPoints);
    return !points.empty() &&
           std::all_of(points.begin(), points.end(), [&](const auto& point) { return reached.contains(point.first); });
}

bool FaultRun::pointsCertain() const {
    const auto points = pointsOf(GetParam().points);
    return !points.empty() && !GetParam().randomVictim &&
           std::none_of(points.begin(), points.end(),
                        [&](const auto& point) { return point.second || racedHere.contains(point.first); });
}

bool FaultRun::guardianArmed() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(protectionRoot(), error)) {
        if (fs::exists(entry.path() / "armed.json") && !running(Role::guardian).empty()) return true;
    }
    return false;
}

void FaultRun::askAndWait(pid_t app, int signal) {
    ::kill(app, signal);
    if (const std::optional<Role> victim = GetParam().randomVictim) {
        std::mt19937_64 random(seed);
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random));
        // The case's seed is drawn from the run's: the run's replays it.
        std::cout << GetParam().name << ": seed " << seed << " kills the " << roleName(*victim) << " after "
                  << delay.count() << " ms (TESSALY_FAULT_SEED=" << baseSeed() << " replays it)\n";
        std::this_thread::sleep_for(delay);
        for (pid_t pid : running(*victim)) ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << GetParam().name << "\n" << readAll(lastLog);
}

void FaultRun::driveRoad() {
    if (GetParam().scenario == Scenario::restart || !pointsCertain()) {
        return askAndWait(launchApp(true), GetParam().scenario == Scenario::restart ? SIGUSR2 : SIGUSR1);
    }
    const std::string held = std::string(killpoint::quitDeadline) + "," + std::string(killpoint::exitDeadline);
    const pid_t app = launchApp(true, held);
    // What the warm-up's quit left to this launch (a cleanup a loaded machine did not finish in
    // time) keeps its quit from handing over at all: the launch's own pass ends it first.
    EXPECT_TRUE(waitFor([&] { return nothingProtected() || hasEnded(app); })) << rootFiles();
    ::kill(app, SIGUSR1);
    EXPECT_TRUE(waitFor([&] { return reachedEveryPoint() || hasEnded(app); }))
        << "the case's points or the app's end\n" << readAll(lastLog);
    test::writeText(releaseFile(), "");
    EXPECT_TRUE(waitFor([&] { return hasEnded(app); })) << GetParam().name << "\n" << readAll(lastLog);
}

void FaultRun::beginCase() {
    const FaultCase& run = GetParam();
    killPoints = run.points;
    std::erase(killPoints, '?');
    seed = baseSeed() + static_cast<std::uint64_t>(std::hash<std::string>{}(run.name) % 1000);
}

void FaultRun::checkReachedPoints(bool driven) {
    const FaultCase& run = GetParam();
    // Survivors end by themselves, except a guardian that holds the audio for an app, an app
    // that was never asked to end and the watcher beside it.
    waitFor([&] {
        const std::vector<pid_t> left = living();
        return std::all_of(left.begin(), left.end(), [](pid_t pid) {
            const Role role = roleOf(pid);
            return role == Role::app || role == Role::guardian || role == Role::watcher;
        });
    }, survivorLimit);

    // Every point named was reached (a process may die at each), and nothing else; a point
    // marked "?" is reached only when a race goes its way, and none of them when the scenario
    // lost its race before getting to them.
    std::set<std::string> named;
    std::set<std::string> optional;
    for (const auto& [name, raced] : pointsOf(run.points)) {
        named.insert(name);
        if (raced || !driven || racedHere.contains(name)) optional.insert(name);
    }
    std::set<std::string> reached = reachedPoints();
    // Where a scenario's quitting app was held, when it was not to die there.
    if (const std::string stop(killpoint::quitAfterCommit); !named.contains(stop)) reached.erase(stop);
    // Where a held app's deadlines were held: let go, they run out at once.
    for (const std::string_view deadline : {killpoint::exitDeadline, killpoint::quitDeadline, killpoint::resumeDeadline}) {
        if (reached.erase(std::string(deadline)) > 0) {
            std::cout << run.name << ": " << deadline << " passed while the app was held\n";
        }
    }
    if (!driven) std::cout << run.name << ": the scenario lost its race before its points\n";
    for (const std::string& name : optional) {
        if (reached.contains(name)) continue;
        named.erase(name);
        std::cout << run.name << ": " << name << " was not reached this time\n";
    }
    if (!run.randomVictim) {
        EXPECT_EQ(reached, named) << "not every point was reached\n" << readAll(lastLog);
    }
}

bool FaultRun::recover() {
    // What is on its way out is gone before anything is counted or launched.
    EXPECT_TRUE(waitFor([&] { return dying().empty(); })) << "still on their way out:\n" << describe(dying());
    const std::vector<pid_t> apps = running(Role::app);
    // A relaunch the case scheduled can start just as this launch does: one of the two finds the
    // other running and ends, and the other is the recovery.
    pid_t recovery = apps.empty() ? launchApp(false, {}, Meeting::mayMeetAnother) : apps.front();
    // An app the case left carries the case's kill points and may still die at one (it recorded
    // the point a moment before): then a launch of this one's own recovers.
    if (!apps.empty()) {
        waitFor([&] { return hasEnded(recovery) || restartSafetyIdleNow(recovery); });
        if (hasEnded(recovery)) {
            const int status = ended[recovery];
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the app the case left ended with status " << status << "\n" << readAll(lastLog);
            std::cout << GetParam().name << ": the app the case left died at a kill point before it was idle\n";
            recovery = launchApp(false, {}, Meeting::mayMeetAnother);
        }
    }
    EXPECT_TRUE(restartSafetyIdle(recovery)) << describe(descendants());
    const bool quit = quitApp(recovery);
    EXPECT_TRUE(quit) << readAll(lastLog);
    if (!quit) return false;
    EXPECT_TRUE(allEnded()) << describe(descendants());
    // A quit whose hand-over lost its race cleans up within its 2 s exit deadline, and what a
    // loaded machine leaves of that is the next launch's: it has its turn, and is then ended
    // without a quit of its own.
    if (!nothingProtected()) {
        std::cout << GetParam().name << ": the recovery's quit left its cleanup to the next launch\n";
        const pid_t next = launchApp();
        EXPECT_TRUE(restartSafetyIdle(next)) << describe(descendants()) << rootFiles();
        ::kill(next, SIGKILL);
        EXPECT_TRUE(allEnded()) << describe(descendants());
    }
    return true;
}

void FaultRun::expectNothingProtected() {
    EXPECT_FALSE(protectionPending());
    EXPECT_EQ(preservedFolders(true), "") << "preserved for a system termination that is over";
    EXPECT_FALSE(fs::exists(protectionRoot() / "quit" / "active.json"));
}

}  // namespace tessaly::faults
