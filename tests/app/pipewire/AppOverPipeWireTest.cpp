// The app's audio over a private, headless PipeWire with real players: the sound system the app
// chooses when PipeWire answers, and the controller on the server's sinks and streams.

#include "AppAudio.h"
#include "AppAudioServices.h"
#include "LevelMeter.h"
#include "PrivatePipeWire.h"

#include "foundation/Executors.h"
#include "foundation/Identity.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/SettingsStore.h"
#include "handoff/core/HelperAudioSystem.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/restart/ControllerRestartAudio.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/core/restart/RestartMutedOutput.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "model/health/AppHealthMonitor.h"
#include "platform/AppMetricsSource.h"
#include "platform/audio/pipewire/PipeWireAudioHardware.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::PrivatePipeWire;

using AudioServices = test::AppAudioServices;

void writeEntry(const std::filesystem::path& dataHome, const std::string& id, const std::string& body) {
    std::filesystem::create_directories(dataHome / "applications");
    std::ofstream(dataHome / "applications" / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << body;
}

// The server's id of the node called `name` (for tools that take ids).
std::optional<std::string> globalIdOf(const std::string& name) {
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    if (!graph) return std::nullopt;
    const auto node = graph->nodes.find(name);
    if (node == graph->nodes.end()) return std::nullopt;
    return std::to_string(node->second.global);
}

// The sink's volume as the desktop's mixers show it (pactl: the cubic percentage of the first channel).
std::optional<int> shownVolumePercent(const PrivatePipeWire& server, const std::string& sink) {
    std::string text;
    if (!server.run({"pactl", "get-sink-volume", sink}, &text)) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"((\d+)%)"))) return std::nullopt;
    return std::stoi(match[1]);
}

// The app's audio started as the app starts it, over a private PipeWire the choice finds by its
// socket (TESSALY_AUDIO unset), with desktop entries that name the players.
class AppOverPipeWire : public ::testing::Test {
public:
    void SetUp() override {
        if (auto missing = PrivatePipeWire::missingPrograms(); !missing.empty()) {
            GTEST_SKIP() << "needs PipeWire's programs (scripts/install-deps.sh); missing: " << missing.front();
        }
        home.emplace();
        // Named by its own id, with its entry's icon (its program exists: an entry whose program is
        // missing is no installed application); found by the desktop entry whose window class is the program.
        writeEntry(home->root() / "XDG_DATA_HOME", "org.example.Melody",
                   "Name=Melody Player\nExec=true\nIcon=melody-player\n");
        const std::filesystem::path icons = home->root() / "XDG_DATA_HOME" / "icons" / "hicolor" / "scalable" / "apps";
        std::filesystem::create_directories(icons);
        std::ofstream(icons / "melody-player.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>";
        writeEntry(home->root() / "XDG_DATA_HOME", "org.example.Chatter",
                   "Name=Chatter Radio\nExec=/usr/bin/chatter-launcher\nStartupWMClass=tessaly_test_tone\n");
        server.emplace();
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        mainThreadWaitsBefore = PipeWireAudioHardware::waitsOnNeverWaitingThreads();
    }

    void TearDown() override {
        // The app's main thread never waited on the server, whatever the case did.
        EXPECT_EQ(PipeWireAudioHardware::waitsOnNeverWaitingThreads(), mainThreadWaitsBefore);
        audio.reset();
        QCoreApplication::sendPostedEvents();
        if (server) {
            EXPECT_EQ(server->metadataChangesHeldBack(), "");
        }
        server.reset();
        home.reset();
    }

    pid_t play(const std::string& name, const std::string& appID, double frequency, double amplitude,
               const std::string& target = "-") {
        return server->spawn({TESSALY_TEST_TONE, name, appID, std::to_string(frequency), std::to_string(amplitude), target},
                             name);
    }

    void startApp() {
        settings.set("hasCompletedPermissionIntroduction", SettingsValue(true));
        audio.emplace(settings, scheduler, services.executors, services.diagnostics, services.sessions, health,
                      services.analytics, services.routeLog, nullptr);
    }
    AudioDeviceController& controller() { return audio->controller(); }

    bool lists(const std::string& uid) {
        for (const AudioOutputDeviceInfo& output : controller().outputState().outputDevices())
            if (output.uid == uid) return true;
        return false;
    }
    const AudioApplication* application(const std::string& bundleID) {
        for (const AudioApplication& row : controller().applications().audioApplications())
            if (row.bundleID() == bundleID) return &row;
        return nullptr;
    }
    bool until(const std::function<bool()>& done) { return test::runEventLoopUntil(done, 30000); }

    test::ScopedEnvironment chosenByTheSocket{audioSystemVariable, std::nullopt};
    std::optional<test::ScopedXdgHome> home;
    std::optional<PrivatePipeWire> server;
    AudioServices services;
    SettingsStore settings;
    QtScheduler scheduler{services.clock};
    AppHealthMonitor health{settings, services.metrics};
    std::optional<AppAudio> audio;
    std::uint64_t mainThreadWaitsBefore = 0;
};

TEST_F(AppOverPipeWire, TheAppChoosesTheAnsweringPipeWireAndItsHelpersFollow) {
    LogCapture log;
    startApp();
    EXPECT_TRUE(log.contains("Sound system: PipeWire (TESSALY_AUDIO unset and PipeWire answers at"));
    using Environment = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(audio->helperEnvironment(), (Environment{{audioSystemVariable, "pipewire"}}));
    // Every application is a real process: the liveness is the kernel's.
    const pid_t player = play("Melody", "org.example.Melody", 440, 0.1);
    EXPECT_TRUE(audio->processLiveness().isAlive(player));
    server->end(player);
    EXPECT_FALSE(audio->processLiveness().isAlive(player));
}

TEST_F(AppOverPipeWire, RealSinksAreOutputsAndPlayersAreApplicationsNamedByTheirDesktopEntries) {
    const pid_t melody = play("Melody", "org.example.Melody", 440, 0.2);
    const pid_t chatter = play("Chatter", "-", 1000, 0.1, PrivatePipeWire::headset);
    ASSERT_GT(melody, 0);
    ASSERT_GT(chatter, 0);
    startApp();
    ASSERT_TRUE(until([&] { return lists(PrivatePipeWire::speakers) && lists(PrivatePipeWire::headset); }));
    EXPECT_EQ(controller().outputState().currentDeviceUID(), PrivatePipeWire::speakers);
    EXPECT_EQ(controller().outputState().deviceName(), "Speakers");

    ASSERT_TRUE(until([&] { return application("org.example.Melody") && application("org.example.Chatter"); }))
        << controller().applications().audioApplications().size() << " rows";
    EXPECT_EQ(application("org.example.Melody")->name(), "Melody Player");
    EXPECT_EQ(application("org.example.Chatter")->name(), "Chatter Radio");
    EXPECT_EQ(application("org.example.Chatter")->pids(), std::vector<std::int32_t>{chatter});

    server->end(chatter);
    EXPECT_TRUE(until([&] {
        const AudioApplication* row = application("org.example.Chatter");
        return row == nullptr || row->pids().empty();
    }));
}

// As the desktop's mixers name them: by the desktop entry that runs the program, with its icon;
// without one, as the player's stream names its application and with the icon it names, each
// application a row of its own even where one program plays for both.
TEST_F(AppOverPipeWire, PlayersWithoutADesktopEntryAreNamedAsTheirStreamsNameThem) {
    // A program no desktop entry runs (a copy of the player under a name of its own), run twice.
    const std::filesystem::path program = home->root() / "player";
    std::filesystem::copy_file(TESSALY_TEST_TONE, program);
    const std::filesystem::path icons = home->root() / "XDG_DATA_HOME" / "icons" / "hicolor" / "scalable" / "apps";
    std::ofstream(icons / "retro-game.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>";
    std::vector<pid_t> games;
    games.push_back(server->spawn({program.string(), "Retro Game", "-", "660", "0.1", "-", "-", "application.icon_name=retro-game"},
                                  "Retro Game"));
    games.push_back(server->spawn({program.string(), "Podcast Studio", "-", "550", "0.1", "-"}, "Podcast Studio"));
    for (pid_t game : games) ASSERT_GT(game, 0);
    const pid_t melody = play("Melody", "org.example.Melody", 440, 0.2);
    ASSERT_GT(melody, 0);
    startApp();
    auto rowOf = [&](pid_t pid) -> const AudioApplication* {
        for (const AudioApplication& row : controller().applications().audioApplications()) {
            if (std::ranges::find(row.pids(), pid) != row.pids().end()) return &row;
        }
        return nullptr;
    };
    ASSERT_TRUE(until([&] { return rowOf(games[0]) && rowOf(games[1]) && rowOf(melody); }))
        << controller().applications().audioApplications().size() << " rows";
    EXPECT_EQ(rowOf(games[0])->name(), "Retro Game");
    EXPECT_EQ(rowOf(games[1])->name(), "Podcast Studio");
    EXPECT_NE(rowOf(games[0]), rowOf(games[1]));
    EXPECT_EQ(rowOf(melody)->name(), "Melody Player");
    ASSERT_TRUE(rowOf(melody)->icon());
    EXPECT_THAT(rowOf(melody)->icon()->path(), testing::EndsWith("melody-player.svg"));
    ASSERT_TRUE(rowOf(games[0])->icon() && rowOf(games[1])->icon());
    EXPECT_THAT(rowOf(games[0])->icon()->path(), testing::EndsWith("retro-game.svg"));
    EXPECT_THAT(rowOf(games[1])->icon()->path(), testing::Not(testing::HasSubstr("retro-game")));
}

// The panel shows where each application plays: the output the user sent it to in another mixer,
// or the one it names itself, is its route while the app runs, and none is stored as the app's own.
TEST_F(AppOverPipeWire, ThePanelShowsTheOutputsTheDesktopChose) {
    ASSERT_GT(play("Alto", "test.alto", 440, 0.2), 0);
    ASSERT_GT(play("Moved", "test.moved", 660, 0.2), 0);
    ASSERT_GT(play("Direct", "test.direct", 880, 0.2, PrivatePipeWire::headset), 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] {
        graph = PrivatePipeWire::graph();
        return graph && graph->nodes.contains("Alto") && graph->nodes.contains("Moved") && graph->feeds("Direct", PrivatePipeWire::headset);
    }, PrivatePipeWire::eventDeadline));
    // Moved by the user, as another mixer does.
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes.at("Moved").global), "target.object",
                             graph->nodes.at(PrivatePipeWire::headset).serial, "Spa:Id"}));

    startApp();
    using Routes = std::map<std::string, std::string>;
    EXPECT_TRUE(until([&] {
        return application("test.alto") && controller().routes().applicationOutputRoutes() ==
               Routes{{"test.direct", PrivatePipeWire::headset}, {"test.moved", PrivatePipeWire::headset}};
    })) << controller().routes().applicationOutputRoutes().size() << " routes";
    EXPECT_TRUE(controller().routes().applicationOutputDeviceUIDs().empty()) << "none stored as the app's own";
}

// The master volume is the sink's own, as the desktop's mixers show it, remembered under the
// sink's node name; a change made by another program reaches the controller.
TEST_F(AppOverPipeWire, MasterVolumeIsTheSinksOwnAndRememberedByItsNodeName) {
    settings.set("deviceMemoryMasterEnabled", SettingsValue(true));
    startApp();
    ASSERT_TRUE(until([&] { return controller().outputState().currentDeviceUID() == PrivatePipeWire::speakers && controller().outputState().supportsNativeVolume(); }));
    controller().masterVolume().setVolume(0.5f);
    EXPECT_TRUE(test::eventually([&] { return shownVolumePercent(*server, PrivatePipeWire::speakers) == 50; }, PrivatePipeWire::eventDeadline));
    EXPECT_TRUE(until([&] {
        const auto volumes = settings.dictionaryValue("deviceVolumes");
        if (!volumes) return false;
        const auto stored = volumes->find(PrivatePipeWire::speakers);
        return stored != volumes->end() && stored->second.ifDouble() && std::fabs(*stored->second.ifDouble() - 0.5) < 0.01;
    })) << "device memory keyed by the node name";

    ASSERT_TRUE(server->run({"pactl", "set-sink-volume", PrivatePipeWire::speakers, "30%"}));
    EXPECT_TRUE(until([&] { return std::fabs(controller().masterVolume().volume() - 0.3f) < 0.01f; })) << controller().masterVolume().volume();

    ASSERT_TRUE(server->run({"pactl", "set-sink-mute", PrivatePipeWire::speakers, "1"}));
    EXPECT_TRUE(until([&] { return controller().masterVolume().isMuted(); }));
    controller().masterVolume().toggleMute();
    std::string text;
    EXPECT_TRUE(test::eventually([&] {
        return server->run({"pactl", "get-sink-mute", PrivatePipeWire::speakers}, &text) && text.find("no") != std::string::npos;
    }, PrivatePipeWire::eventDeadline));
}

// An output unplugged while it plays: the controller leaves it for the server's next default and
// lists it no more; when it comes back, it is listed again.
TEST_F(AppOverPipeWire, ASinkRemovedWhilePlayingIsLeftForTheNextOutput) {
    ASSERT_TRUE(server->createSink("tessaly_usb", "USB DAC", 2000, "device.bus=usb"));
    std::string id;
    ASSERT_TRUE(test::eventually([&] {
        auto global = globalIdOf("tessaly_usb");
        if (global) id = *global;
        return global.has_value();
    }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"wpctl", "set-default", id}));
    const pid_t player = play("Melody", "org.example.Melody", 440, 0.2);
    ASSERT_GT(player, 0);
    startApp();
    ASSERT_TRUE(until([&] { return controller().outputState().currentDeviceUID() == std::optional<std::string>("tessaly_usb"); }))
        << controller().outputState().currentDeviceUID().value_or("none");
    ASSERT_TRUE(until([&] { return application("org.example.Melody") != nullptr; }));

    ASSERT_TRUE(server->run({"pw-cli", "destroy", id}));
    EXPECT_TRUE(until([&] { return !lists("tessaly_usb"); }));
    EXPECT_TRUE(until([&] { return controller().outputState().currentDeviceUID() == std::optional<std::string>(PrivatePipeWire::speakers); }))
        << controller().outputState().currentDeviceUID().value_or("none");
    EXPECT_NE(application("org.example.Melody"), nullptr) << "the player plays on";

    ASSERT_TRUE(server->createSink("tessaly_usb", "USB DAC", 2000, "device.bus=usb"));
    EXPECT_TRUE(until([&] { return lists("tessaly_usb"); }));
}

// The server stands still (SIGSTOP) while the app starts and again while the user switches
// outputs: neither holds the main thread (the fixture counts its waits on the server), the start
// goes on once the server does, the switch is answered (taken, or its error shown), and once the
// server goes on the player is heard on the output chosen.
TEST_F(AppOverPipeWire, AServerStandingStillHoldsNeitherTheStartNorASwitch) {
    constexpr double melodyHz = 440;
    const pid_t player = play("Melody", "org.example.Melody", melodyHz, 0.2);
    ASSERT_GT(player, 0);
    server->pauseServer();
    startApp();
    EXPECT_FALSE(lists(PrivatePipeWire::speakers)) << "the start went on without the server's first picture";
    server->resumeServer();
    ASSERT_TRUE(until([&] {
        return controller().outputState().currentDeviceUID() == PrivatePipeWire::speakers && lists(PrivatePipeWire::headset) &&
               application("org.example.Melody") != nullptr;
    })) << controller().outputState().currentDeviceUID().value_or("none");

    std::optional<AudioOutputDeviceInfo> headset;
    for (const AudioOutputDeviceInfo& output : controller().outputState().outputDevices()) {
        if (output.uid == PrivatePipeWire::headset) headset = output;
    }
    ASSERT_TRUE(headset);
    server->pauseServer();
    controller().outputSwitch().selectOutputDevice(*headset, true, "test");
    EXPECT_TRUE(until([&] { return controller().errorMessage() || controller().outputState().currentDeviceUID() == PrivatePipeWire::headset; }))
        << "the switch is answered while the server stands still";
    server->resumeServer();

    double level = 0;
    EXPECT_TRUE(until([&] {
        const std::optional<std::vector<float>> heard = test::LevelMeter::record(PrivatePipeWire::headset, 300ms, 100ms);
        level = heard ? test::LevelMeter::levels(*heard, {melodyHz})[0] : 0;
        return controller().outputState().currentDeviceUID() == PrivatePipeWire::headset && level > 0.05;
    })) << "heard on the headset at " << level << ", the controller on " << controller().outputState().currentDeviceUID().value_or("none");
}

// A helper process (here the restart guardian's role) opens PipeWire as the app passed it on and
// puts the backed-up native volumes of a silenced sink back on the real sink.
TEST_F(AppOverPipeWire, AHelperPutsBackedUpSinkVolumesBackOnPipeWire) {
    const test::ScopedEnvironment passedOn(audioSystemVariable, "pipewire");
    HelperAudioSystem helper(services.clock, "restart-guardian");
    test::TemporaryDirectory folder;
    // The controls the guardian backs up before it silences an output.
    const AudioObjectID speakers = RestartMutedOutput::deviceID(helper.hardware(), PrivatePipeWire::speakers);
    const std::vector<PropertyAddress> controls = RestartMutedOutput::nativeVolumeAddresses(helper.hardware(), speakers);
    ASSERT_FALSE(controls.empty());
    RestartNativeVolumeBackup::save(PrivatePipeWire::speakers, controls, std::vector<float>(controls.size(), 0.6f),
                                    folder.path());
    // Silenced as the guardian does it, on a sink that never played: the desktop's mixers must show
    // it (PipeWire 1.4 shows such a sink's writes only once it ran, which pactl's own write would not
    // make it do).
    for (const PropertyAddress& control : controls) {
        ASSERT_EQ(helper.hardware().setPropertyData(speakers, control, PropertyValue{0.0f}), status::ok);
    }
    ASSERT_TRUE(test::eventually([&] { return shownVolumePercent(*server, PrivatePipeWire::speakers) == 0; }, PrivatePipeWire::eventDeadline));

    EXPECT_TRUE(RestartNativeVolumeBackup::restore(folder.path(), [] { return true; }, &helper.hardware(), {}));
    EXPECT_TRUE(test::eventually([&] { return shownVolumePercent(*server, PrivatePipeWire::speakers) == 60; }, PrivatePipeWire::eventDeadline))
        << shownVolumePercent(*server, PrivatePipeWire::speakers).value_or(-1);
}

// The app's restart road resuming from a stand-in restart guardian that speaks the command
// protocol: it acknowledges each command as the event loop runs. The road's writes go through the
// app's own controller and level-write queue; the fixture counts every wait on the server its
// main thread takes.
class ResumeFromAGuardian {
public:
    static constexpr const char* token = "6A1D3C55-2B7E-4F10-8D2A-9E4B5C6D7E8F";

    ResumeFromAGuardian(AudioDeviceController& controller, Scheduler& scheduler, Executor& mainThread)
        : road_(ControllerRestartAudio::Services{controller.restartPort(), scheduler, mainThread, worker_,
                                                 ProcessIdentityProbe::system(), HelperLauncher::system()}) {
        RestartAudioFiles::write(3, guardian() / "protocol.json");
    }
    static std::filesystem::path guardian() { return RestartAudioFiles::root() / token; }

    // The controller's state as the road reads it, at `volume`.
    std::optional<RestartAudioSnapshot> snapshotAt(float volume) {
        const ControllerRestartAudio::SnapshotReader reader = road_.restartAudioSnapshotReader();
        std::optional<RestartAudioSnapshot> snapshot = reader ? reader() : std::nullopt;
        if (snapshot) snapshot->volume = volume;
        return snapshot;
    }
    void start(const RestartAudioSnapshot& snapshot) {
        road_.resumeProtectedAudio(snapshot, token, false, [this](std::exception_ptr error) {
            finished = true;
            failed = error != nullptr;
        });
    }
    // The guardian's turn: acknowledges a new command; true when it did.
    bool acknowledge() {
        const auto command = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian() / "command.json");
        if (!command || (!actions.empty() && actions.back().second == command->id)) return false;
        actions.emplace_back(command->action, command->id);
        RestartAudioFiles::write(command->id, guardian() / "ack.json");
        return true;
    }
    std::vector<std::string> actionNames() const {
        std::vector<std::string> names;
        for (const auto& [action, id] : actions) names.push_back(action);
        return names;
    }

    bool finished = false;
    bool failed = false;
    std::vector<std::pair<std::string, std::string>> actions;

private:
    SerialExecutor worker_{"test.restart-worker"};
    ControllerRestartAudio road_;
};

// The resume silences the sink, waits for the guardian's prepare, ramps the sink's own volume up
// in forty steps and commits: every write waits on the server on the level-write queue, none on
// the main thread, and the road goes on only once each has landed.
TEST_F(AppOverPipeWire, AResumeRampsTheSinkBackWithoutTheMainThreadWaiting) {
    startApp();
    ASSERT_TRUE(until([&] { return controller().outputState().currentDeviceUID() == PrivatePipeWire::speakers; }));
    ASSERT_TRUE(controller().outputState().supportsNativeVolume());
    ResumeFromAGuardian resume(controller(), scheduler, services.mainThread);
    const std::optional<RestartAudioSnapshot> snapshot = resume.snapshotAt(0.5f);
    ASSERT_TRUE(snapshot);
    resume.start(*snapshot);
    EXPECT_TRUE(until([&] {
        resume.acknowledge();
        return resume.finished;
    }));
    EXPECT_FALSE(resume.failed);
    EXPECT_EQ(resume.actionNames(), (std::vector<std::string>{"prepare", "commit"}));
    EXPECT_NEAR(controller().masterVolume().volume(), 0.5f, 0.01f);
    EXPECT_TRUE(until([&] { return shownVolumePercent(*server, PrivatePipeWire::speakers) == 50; }))
        << shownVolumePercent(*server, PrivatePipeWire::speakers).value_or(-1);
}

// The server stands still (SIGSTOP) as the guardian acknowledges the prepare, longer than the
// layer waits for an answer: the ramp's first write is not answered, and the whole road runs to
// its end on the main thread while the server still stands (the resume fails and tells the
// guardian to hold), the main thread answering events throughout.
TEST_F(AppOverPipeWire, AServerStandingStillDuringAResumeLeavesTheMainThreadFree) {
    startApp();
    ASSERT_TRUE(until([&] { return controller().outputState().currentDeviceUID() == PrivatePipeWire::speakers; }));
    ResumeFromAGuardian resume(controller(), scheduler, services.mainThread);
    const std::optional<RestartAudioSnapshot> snapshot = resume.snapshotAt(0.5f);
    ASSERT_TRUE(snapshot);
    // The longest the main thread's event loop went without a tick while the server stood still.
    bool still = false;
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap{};
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        if (still) longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    ticking.start(10);

    resume.start(*snapshot);
    bool paused = false;
    ASSERT_TRUE(until([&] {
        if (resume.acknowledge() && resume.actionNames() == std::vector<std::string>{"prepare"}) {
            server->pauseServer();
            paused = true;
            still = true;
            lastTick = std::chrono::steady_clock::now();
        }
        return paused || resume.finished;
    }));
    ASSERT_TRUE(paused) << "the resume ended before its prepare was acknowledged";
    EXPECT_TRUE(until([&] {
        resume.acknowledge();
        return resume.finished;
    })) << "the resume did not end while the server stood still";
    still = false;
    server->resumeServer();
    EXPECT_TRUE(resume.failed);
    EXPECT_EQ(resume.actionNames(), (std::vector<std::string>{"prepare", "hold"}));
    // The unanswered write alone takes the layer's two seconds: a main thread that waited through
    // it would show that gap.
    EXPECT_LT(longestGap, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";
}

}  // namespace
}  // namespace tessaly
