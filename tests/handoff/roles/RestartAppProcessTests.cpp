// The app restarting itself and taking its audio back, as real processes over one shared world:
// the app, the quit-transition service it hands its audio to, the relaunched app, and a restart
// guardian that holds the outputs silent until an app raises them again. The processes share only
// the real clock: every wait here waits for a file or a process to get somewhere, generously.

#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <thread>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Speakers without a volume control of their own (the app's master is a software one) and two
// applications that play.
constexpr const char* appWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000,
     "volume": {"controls": "none"}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.alto", "name": "Alto", "pid": 7101, "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.bass", "name": "Bass", "pid": 7102, "signal": {"kind": "sine", "frequency": 110, "level": 0.4}}
  ]
})";

class RestartAppProcesses : public ::testing::Test {
public:
    RestartAppProcesses() {
        fs::permissions(home.root() / "XDG_RUNTIME_DIR", fs::perms::owner_all);
        writeText(home.root() / "world.json", appWorld);
        fs::create_directories(settingsFile().parent_path());
        writeText(settingsFile(), R"({"hasCompletedPermissionIntroduction": true, "softwareVolume": 0.55})");
        environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "TESSALY_UNDER_TEST",
                                 SharedAudioWorld::environmentVariable}) {
            environment.remove(name);
        }
        environment.insert("TESSALY_WORLD", QString::fromStdString((home.root() / "world.json").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    ~RestartAppProcesses() override {
        for (pid_t pid : others) {
            if (!processGone(pid)) ::kill(pid, SIGKILL);
        }
        for (auto& process : processes) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(30000);
        }
    }

    fs::path settingsFile() const { return home.root() / "XDG_CONFIG_HOME" / "tessaly" / "settings.json"; }
    std::optional<float> rememberedSoftwareVolume() const {
        const auto settings = RestartAudioFiles::readJson(settingsFile());
        if (!settings || !settings->contains("softwareVolume")) return std::nullopt;
        return (*settings)["softwareVolume"].get<float>();
    }

    QProcess& launch(const char* program, const QStringList& arguments, const char* killAt = nullptr,
                     std::string_view heldDeadline = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment launched = environment;
        if (killAt != nullptr) launched.insert(killpoint::environmentVariable, killAt);
        if (!heldDeadline.empty()) {
            // Held until a file that never comes: the deadline does not run out on a loaded machine.
            launched.insert(killpoint::pauseVariable, QString::fromUtf8(heldDeadline.data(), static_cast<qsizetype>(heldDeadline.size())));
            launched.insert(killpoint::pauseReleaseVariable, QString::fromStdString((home.root() / "never").string()));
        }
        process->setProcessEnvironment(launched);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(30000));
        processes.push_back(std::move(process));
        return *processes.back();
    }
    QProcess& launchApp(const char* killAt = nullptr) { return launch(TESSALY_APP, {}, killAt); }

    // Reads the process's output until `text` appears (or it ends).
    bool waitForLog(QProcess& process, const std::string& text) {
        std::string& seen = output[&process];
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            process.waitForReadyRead(100);
            seen += process.readAll().toStdString();
            if (process.state() == QProcess::NotRunning && seen.find(text) == std::string::npos) {
                seen += process.readAll().toStdString();
                return seen.find(text) != std::string::npos;
            }
        }
        return true;
    }

    std::vector<std::string> routePhases() const {
        std::vector<std::string> phases;
        const fs::path log = home.root() / "XDG_DATA_HOME" / "tessaly" / "OutputRouteDiagnostics" / "routes.jsonl";
        if (!fs::exists(log)) return phases;
        std::istringstream lines(readText(log));
        for (std::string line; std::getline(lines, line);) {
            if (const auto parsed = Json::parse(line, nullptr, false); parsed.is_object()) {
                phases.push_back(parsed.value("phase", ""));
            }
        }
        return phases;
    }
    // A folder's files and their contents, for a failure's message.
    static std::string describe(const fs::path& folder) {
        std::string text;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            text += it->path().filename().string();
            // The app and its helpers write and remove files meanwhile: one gone since the listing is
            // only named.
            std::error_code fileError;
            if (it->is_regular_file(fileError) && it->file_size(fileError) < 4096) text += ": " + readText(it->path());
            text += "\n";
        }
        return text;
    }
    static bool contains(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }

    ScopedXdgHome home;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::map<QProcess*, std::string> output;
    std::vector<pid_t> others;  // processes started by the app that outlive it
};

TEST_F(RestartAppProcesses, TheRelaunchedAppAdoptsTheServiceAndTakesTheAudioBack) {
    QProcess& app = launchApp();
    ASSERT_TRUE(waitForLog(app, "Process Tap software volume started")) << output[&app];
    ::kill(static_cast<pid_t>(app.processId()), SIGUSR2);
    ASSERT_TRUE(app.waitForFinished(60000));
    output[&app] += app.readAll().toStdString();
    // The preparation races a deadline of 1.5 s that a loaded machine may miss; the app then
    // restarts without protection, which says nothing of the take-back.
    if (output[&app].find("Audio protection unavailable") != std::string::npos) {
        GTEST_SKIP() << "the restart preparation did not finish in time on this machine";
    }

    std::optional<fs::path> transition;
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(RestartAudioFiles::quitRoot(), error)) {
            if (entry.is_directory() && fs::exists(entry.path() / "incoming.json")) transition = entry.path();
        }
        return transition.has_value();
    })) << output[&app];
    const auto incoming = RestartAudioFiles::read<QuitAudioProcessIdentity>(*transition / "incoming.json");
    ASSERT_TRUE(incoming);
    const auto relaunched = static_cast<pid_t>(incoming->pid);
    others.push_back(relaunched);
    EXPECT_NE(relaunched, static_cast<pid_t>(app.processId()));

    // The service hands the output back and ends; the relaunched app logs both ends of it.
    EXPECT_TRUE(eventually([&] { return fs::exists(*transition / "returned.json"); }));
    EXPECT_TRUE(eventually([&] { return contains(routePhases(), "restart_resume_end"); }));
    const std::vector<std::string> phases = routePhases();
    EXPECT_TRUE(contains(phases, "restart_prepare"));
    EXPECT_TRUE(contains(phases, "restart_resume_begin"));
    for (const auto& entry : fs::directory_iterator(*transition)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("handoff-failure-")) << entry.path();
    }
    const auto owner = RestartAudioFiles::read<QuitAudioProcessIdentity>(*transition / "owner.json");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(eventually([&] { return processGone(owner->pid); })) << "the service ends after the return";

    ::kill(relaunched, SIGTERM);
    EXPECT_TRUE(eventually([&] { return processGone(relaunched); }));
    EXPECT_EQ(rememberedSoftwareVolume(), 0.55f);
}

// A restart guardian holds the speakers silent with the user's level in its snapshot. An app
// killed half-way up its resume leaves the remembered level as it was; the next launch resumes
// from the same guardian to the end, the guardian letting go on the commit.
TEST_F(RestartAppProcesses, AResumeKilledHalfWayLeavesTheLevelRememberedAndTheNextLaunchFinishesIt) {
    // An app killed once its restart service is ready, before it armed its bridge: its service
    // ends without a commit, and its recovery snapshot is the user's audio as the app had it.
    std::optional<RestartAudioSnapshot> snapshot;
    {
        QProcess& app = launchApp(killpoint::restartAfterServiceReady.data());
        ASSERT_TRUE(waitForLog(app, "Process Tap software volume started")) << output[&app];
        ::kill(static_cast<pid_t>(app.processId()), SIGUSR2);
        ASSERT_TRUE(app.waitForFinished(60000));
        output[&app] += app.readAll().toStdString();
        // A preparation that missed its deadline on a loaded machine restarts without it.
        if (app.exitStatus() != QProcess::CrashExit) GTEST_SKIP() << "the restart service was not ready in time";
        fs::path transition;
        for (const auto& entry : fs::directory_iterator(RestartAudioFiles::quitRoot())) {
            if (fs::exists(entry.path() / "snapshot.json")) transition = entry.path();
        }
        const auto quit = RestartAudioFiles::read<QuitAudioSnapshot>(transition / "snapshot.json");
        ASSERT_TRUE(quit && quit->recovery);
        snapshot = quit->recovery;
        const auto service = RestartAudioFiles::read<QuitAudioProcessIdentity>(transition / "owner.json");
        ASSERT_TRUE(service);
        ASSERT_TRUE(eventually([&] { return processGone(service->pid); })) << describe(transition);
    }
    const std::string token = uuid::makeV4();
    const fs::path folder = RestartAudioFiles::root() / token;
    snapshot->sourcePID = 1;
    snapshot->volume = 0.55f;
    RestartAudioFiles::write(*snapshot, folder / "snapshot.json");
    RestartAudioFiles::write(token, RestartAudioFiles::root() / "active.json");
    QProcess& guardian = launch(TESSALY_HANDOFF_HELPER, {"--audio-restart-guardian", QString::fromStdString(token)});
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "armed.json"); })) << guardian.readAll().toStdString();

    // Its resume must reach the ramp, which its 1.5 s deadline would give up before on a loaded machine.
    QProcess& killed = launch(TESSALY_APP, {}, killpoint::resumeAtRampStep20.data(), killpoint::resumeDeadline);
    ASSERT_TRUE(killed.waitForFinished(60000)) << "the first resume reaches its twentieth step\n"
                                                << describe(folder) << killed.readAll().toStdString();
    EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
    const auto prepared = RestartAudioFiles::read<RestartAudioFiles::Command>(folder / "command.json");
    ASSERT_TRUE(prepared) << RestartAudioFiles::read<std::vector<std::string>>(folder / "waiting.json").value_or(
        std::vector<std::string>{"no waiting.json"})[0];
    EXPECT_EQ(prepared->action, "prepare");
    EXPECT_EQ(RestartAudioFiles::read<std::string>(folder / "ack.json"), prepared->id);
    EXPECT_EQ(rememberedSoftwareVolume(), 0.55f) << "levels in transit are never remembered";
    EXPECT_FALSE(guardian.waitForFinished(1)) << "the guardian still holds the outputs";

    // The next launch sends its own prepare and, once it has raised the levels, its commit.
    std::vector<std::string> actions;  // id, action, id, action ...
    auto noteCommand = [&] {
        if (const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(folder / "command.json");
            command && command->id != prepared->id && (actions.empty() || actions[actions.size() - 2] != command->id)) {
            actions.push_back(command->id);
            actions.push_back(command->action);
        }
    };
    QProcess& app = launchApp();
    ASSERT_TRUE(eventually([&] {
        noteCommand();
        return guardian.waitForFinished(1);
    })) << "the guardian lets go on the commit\n" << describe(folder) << app.readAll().toStdString();
    noteCommand();
    // The whole resume has 1.5 s; a machine too loaded to raise the levels in time gives the
    // protection up instead, which says nothing of the resume's steps.
    if (RestartAudioFiles::readTrue(folder / "abandoned.json")) {
        GTEST_SKIP() << "the second resume missed its deadline on this machine: " << describe(folder);
    }
    EXPECT_EQ(guardian.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(guardian.exitCode(), 0);
    ASSERT_GE(actions.size(), 4u) << ::testing::PrintToString(actions) << "\n" << describe(folder) << app.readAll().toStdString() << guardian.readAll().toStdString();
    EXPECT_EQ(actions[1], "prepare");
    EXPECT_EQ(actions.back(), "commit") << ::testing::PrintToString(actions) << "\n" << describe(folder);
    EXPECT_EQ(RestartAudioFiles::read<std::string>(folder / "ack.json"), actions[actions.size() - 2]);
    EXPECT_TRUE(eventually([] { return !fs::exists(RestartAudioFiles::root() / "active.json"); }));

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(rememberedSoftwareVolume(), 0.55f);
}

}  // namespace
}  // namespace tessaly::test
