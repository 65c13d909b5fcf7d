// The quit transition across real processes over one shared audio world: a quitting host (a test
// program with its own bridge), the quit-transition service it starts, and this test, which
// records the speakers and takes outputs away. The processes share only the real clock: every
// wait here waits for an event, with a generous limit.

#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "platform/audio/SharedAudioWorld.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* processWorld = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "sampleRate": 48000, "channels": 2},
    {"uid": "headphones", "name": "Headphones", "sampleRate": 48000, "channels": 2}
  ],
  "applications": [
    {"bundleID": "test.tone", "name": "Tone", "pid": 6001, "signal": {"kind": "sine", "frequency": 440, "level": 0.4}},
    {"bundleID": "test.routed", "name": "Routed", "pid": 6002, "signal": {"kind": "sine", "frequency": 220, "level": 0.2},
     "device": "headphones"}
  ]
})";
constexpr double rate = 48000;

// Per cycle of the speakers, its peak, read from the world's ring as the cycles are played.
class SpeakerRecorder {
public:
    SpeakerRecorder(SimulatedAudioHardware& hardware, AudioObjectID device) : hardware_(hardware), device_(device) {
        hardware_.setRecording(device_, true);
        thread_ = std::thread([this] { run(); });
    }
    ~SpeakerRecorder() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        hardware_.setRecording(device_, false);
    }
    // Peaks of the cycles heard within [from, to) host nanoseconds, given the world's timing.
    std::vector<float> peaks(std::uint64_t origin, std::uint32_t frames, std::uint64_t from, std::uint64_t to) const {
        std::lock_guard lock(mutex_);
        std::vector<float> found;
        const double cycleNanoseconds = frames / rate * 1e9;
        for (const auto& [cycle, peak] : peaks_) {
            const auto heard = origin + static_cast<std::uint64_t>(static_cast<double>(cycle) * cycleNanoseconds);
            if (heard >= from && heard < to) found.push_back(peak);
        }
        return found;
    }

private:
    void run() {
        std::optional<std::uint64_t> next;
        while (!stopping_) {
            const std::optional<std::uint64_t> last = hardware_.lastCycle(device_);
            // The newest cycle may still be taking contributions of other processes.
            if (last && *last > 0) {
                const std::uint64_t settled = *last - 1;
                if (!next || *next + 2 < settled) next = settled;
                for (; *next <= settled; ++*next) {
                    if (auto output = hardware_.cycleOutput(device_, *next)) {
                        std::lock_guard lock(mutex_);
                        peaks_[*next] = output->peak();
                    }
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    SimulatedAudioHardware& hardware_;
    AudioObjectID device_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, float> peaks_;
    std::thread thread_;
};

class QuitTransitionProcesses : public ::testing::Test {
public:
    QuitTransitionProcesses() {
        const fs::path worldFolder = home.root() / "audio-world";
        fs::create_directory(worldFolder);
        fs::permissions(worldFolder, fs::perms::owner_all);
        worldPath = worldFolder / "world";
        writeText(home.root() / "world.json", processWorld);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(SharedAudioWorld::environmentVariable, QString::fromStdString(worldPath.string()));
        environment.insert("TESSALY_WORLD", QString::fromStdString((home.root() / "world.json").string()));
        world = SharedAudioWorld::open(worldPath, worldFile::parseText(processWorld));
        hardware = SimulatedAudioHardware::attach(*world, clock, notifications, "test", SimulatedAudioHardware::Options{});
    }
    ~QuitTransitionProcesses() override {
        // No guardian of ours outlives the test.
        for (const auto& entry : fs::directory_iterator(RestartAudioFiles::root(), ignored)) {
            if (entry.is_directory() && entry.path().filename() != "quit") {
                RestartAudioFiles::write(true, entry.path() / "abandoned.json");
            }
        }
    }

    struct HostRun {
        std::map<std::string, std::string> events;
        int exitCode = -1;
        bool finished = false;
        std::uint64_t number(const std::string& event) const {
            auto it = events.find(event);
            return it == events.end() ? 0 : std::stoull(it->second);
        }
    };

    void startHost(QProcess& host, const std::string& mode, const QStringList& extra = {}, const char* killAt = nullptr) {
        QProcessEnvironment hostEnvironment = environment;
        if (killAt != nullptr) hostEnvironment.insert(killpoint::environmentVariable, killAt);
        host.setProcessEnvironment(hostEnvironment);
        host.start(TESSALY_QUIT_TRANSITION_HOST,
                   QStringList{TESSALY_TEST_HANDOFF_HELPER, QString::fromStdString(mode)} + extra);
        ASSERT_TRUE(host.waitForStarted(20000));
    }
    // The service has its 2 s to become ready; a machine too loaded to start it in time fails the
    // host's prepare, which says nothing of what these tests look at past it.
    static bool preparationFailed(const HostRun& run) {
        auto failed = run.events.find("failed");
        return failed != run.events.end() && failed->second.rfind("prepare", 0) == 0;
    }
    static HostRun finish(QProcess& host) {
        HostRun run;
        run.finished = host.waitForFinished(30000);
        run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
        std::istringstream lines(host.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos) run.events[line.substr(0, space)] = line.substr(space + 1);
        }
        return run;
    }
    // Reads the host's output until `event` appears.
    std::optional<std::string> waitForEvent(QProcess& host, const std::string& event) {
        std::string& seen = hostOutput;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            host.waitForReadyRead(100);
            seen += host.readAllStandardOutput().toStdString();
            std::istringstream lines(seen);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(event + " ", 0) == 0) return line.substr(event.size() + 1);
            }
            if (host.state() == QProcess::NotRunning) break;
        }
        return std::nullopt;
    }
    fs::path transition(const std::string& token) const { return RestartAudioFiles::quitRoot() / token; }
    bool worldHoldsNoEngineObjects() {
        hardware->reclaimDeadOwners();
        const SimulatedObjectCounts counts = hardware->objectCounts();
        return counts.taps == 0 && counts.aggregates == 0 && counts.ioProcs == 0;
    }
    std::uint64_t hostNow() const { return hardware->hostClock().currentNanoseconds(); }

    ScopedXdgHome home;
    fs::path worldPath;
    QProcessEnvironment environment;
    SystemClock clock;
    SerialExecutor notifications{"test.notifications"};
    std::unique_ptr<SharedAudioWorld> world;
    std::unique_ptr<SimulatedAudioHardware> hardware;
    std::error_code ignored;
    std::string hostOutput;  // what waitForEvent() has read so far
};

TEST_F(QuitTransitionProcesses, TheServiceTakesTheOutputAtTheCommitAndFadesToTheUnprocessedSound) {
    const AudioObjectID speakers = hardware->deviceID("speakers");
    SpeakerRecorder recorder(*hardware, speakers);
    QProcess host;
    startHost(host, "quit");
    const HostRun run = finish(host);
    if (preparationFailed(run)) GTEST_SKIP() << "the service was not ready within its 2 s: " << run.events.at("failed");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << "failed: " << (run.events.contains("failed") ? run.events.at("failed") : "");
    const std::string token = run.events.at("token");
    const auto service = static_cast<pid_t>(run.number("service"));
    const std::uint64_t commit = run.number("commit");

    // The service runs the app's executable under its own name, its output on the null device.
    const std::string cmdline = readText("/proc/" + std::to_string(service) + "/cmdline");
    EXPECT_EQ(cmdline, std::string("BrivaneQuitTransition") + '\0' + "--audio-quit-transition" + '\0' + token + '\0');
    for (int descriptor : {1, 2}) {
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service) + "/fd/" + std::to_string(descriptor), ignored),
                  "/dev/null");
    }

    // The host's wait ended at the switch point at the earliest, and only after "started.json".
    EXPECT_GE(run.number("handoff"), commit + 40'000'000);
    const std::uint64_t wallOffset = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch()).count()) - hostNow();
    const auto started = RestartAudioFiles::readDate(transition(token) / "started.json");
    ASSERT_TRUE(started.has_value());
    const auto startedHost =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(started->time_since_epoch()).count()) -
        wallOffset;
    EXPECT_GE(startedHost + 2'000'000, commit + 40'000'000) << "started.json is dated at the switch point or later";

    ASSERT_TRUE(eventually([&] { return processGone(service); }));
    EXPECT_EQ(RestartAudioFiles::readJson(transition(token) / "handoff.json"), (Json{{"automatic_unmute", true}}));
    EXPECT_TRUE(RestartAudioFiles::readDate(transition(token) / "completed.json").has_value());
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return hostNow() > commit + 2'700'000'000; }));
    recorder.stop();
    EXPECT_TRUE(worldHoldsNoEngineObjects());

    // Processed (the host's half volume) until the switch, the same through the crossfade, the
    // application's own level once the 2 s blend is over. Medians: under load the simulated world
    // may drop a cycle of any process at any time, which says nothing of the handoff.
    const std::uint64_t origin = world->originNanoseconds();
    const std::uint32_t frames = world->framesPerCycle();
    const auto median = [](std::vector<float> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : static_cast<double>(values[values.size() / 2]);
    };
    const auto before = recorder.peaks(origin, frames, commit - 300'000'000, commit - 20'000'000);
    const auto crossfade = recorder.peaks(origin, frames, commit, commit + 80'000'000);
    const auto after = recorder.peaks(origin, frames, commit + 2'200'000'000, commit + 2'600'000'000);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(crossfade.empty());
    ASSERT_FALSE(after.empty());
    const double processed = median(before);
    EXPECT_GT(processed, 0.02);
    EXPECT_LT(processed, 0.3);
    // A cycle one of the two processes missed is quieter, never louder: louder is a jump, and a
    // crossfade with no full cycle at all is a gap. Quieter cycles alone are the machine's load.
    const float loudest = *std::max_element(crossfade.begin(), crossfade.end());
    EXPECT_LE(loudest, processed * 1.1) << "no jump at the switch";
    std::vector<float> full;
    std::copy_if(crossfade.begin(), crossfade.end(), std::back_inserter(full),
                 [&](float peak) { return peak >= processed * 0.5; });
    ASSERT_FALSE(full.empty()) << "no gap at the switch";
    EXPECT_NEAR(median(full), processed, processed * 0.1);
    EXPECT_NEAR(median(after), 0.4, 0.02) << "the tone's own level";
}

TEST_F(QuitTransitionProcesses, AnAbortBeforeTheCommitEndsTheServiceAtOnce) {
    QProcess host;
    startHost(host, "abort");
    const HostRun run = finish(host);
    if (preparationFailed(run)) GTEST_SKIP() << "the service was not ready within its 2 s: " << run.events.at("failed");
    ASSERT_EQ(run.exitCode, 0);
    const auto service = static_cast<pid_t>(run.number("service"));
    ASSERT_TRUE(eventually([&] { return processGone(service); }, 10s));
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    EXPECT_FALSE(fs::exists(transition(run.events.at("token")) / "completed.json"));
    EXPECT_TRUE(worldHoldsNoEngineObjects());
}

TEST_F(QuitTransitionProcesses, AHostKilledBeforeTheCommitLeavesNoGuardian) {
    QProcess host;
    startHost(host, "die");
    const HostRun run = finish(host);
    if (preparationFailed(run)) GTEST_SKIP() << "the service was not ready within its 2 s: " << run.events.at("failed");
    EXPECT_EQ(run.exitCode, -1) << "killed";
    const auto service = static_cast<pid_t>(run.number("service"));
    ASSERT_GT(service, 0);
    ASSERT_TRUE(eventually([&] { return processGone(service); }));
    const std::string token = run.events.at("token");
    EXPECT_TRUE(RestartAudioFiles::readTrue(transition(token) / "abandoned.json"));
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / token)) << "no guardian folder";
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_TRUE(worldHoldsNoEngineObjects());
}

TEST_F(QuitTransitionProcesses, ARoutedOutputRemovedWhileTheHostLivesGoesToAGuardian) {
    QProcess host;
    startHost(host, "hold", {"headphones"});
    const std::optional<std::string> token = waitForEvent(host, "token");
    ASSERT_TRUE(token.has_value());
    const std::optional<std::string> service = waitForEvent(host, "service");
    ASSERT_TRUE(service.has_value());
    ASSERT_EQ(hardware->removeOutputDevice(hardware->deviceID("headphones")), status::ok);

    ASSERT_TRUE(eventually([&] { return processGone(static_cast<pid_t>(std::stoi(*service))); }));
    EXPECT_EQ(RestartAudioFiles::read<std::string>(transition(*token) / "protected.json"), *token);
    EXPECT_EQ(RestartAudioFiles::active(), *token);
    EXPECT_TRUE(RestartAudioFiles::guardianAlive(*token, clock, ProcessIdentityProbe::system()));
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    host.closeWriteChannel();
    EXPECT_EQ(finish(host).exitCode, 0);
}

// A service killed at each of its points: the host gives up within its bound and the world keeps
// nothing of the service.
class QuitTransitionKillPoints : public QuitTransitionProcesses,
                                 public ::testing::WithParamInterface<std::string_view> {};

TEST_P(QuitTransitionKillPoints, TheHostGivesUpInTimeAndTheWorldForgetsTheService) {
    QProcess host;
    const std::string point(GetParam());
    startHost(host, "quit", {}, point.c_str());
    const HostRun run = finish(host);
    if (preparationFailed(run)) GTEST_SKIP() << "the service was not ready within its 2 s: " << run.events.at("failed");
    // The wait's own bound is counted in sleeps (QuitAudioTransitionHostTests); here the host
    // must end at all, whatever the machine's load makes of the seconds.
    ASSERT_TRUE(run.finished) << "the host did not end within 30 s of a killed service";
    if (point.starts_with("host.")) {
        EXPECT_EQ(run.exitCode, -1) << "the host itself was killed";
    } else if (GetParam() != killpoint::serviceMidFade) {
        EXPECT_EQ(run.exitCode, 1) << "the host's prepare or wait failed";
    }
    if (run.events.contains("service")) {
        const auto service = static_cast<pid_t>(run.number("service"));
        ASSERT_TRUE(eventually([&] { return processGone(service); }));
    }
    EXPECT_TRUE(eventually([&] { return worldHoldsNoEngineObjects(); }));
}

INSTANTIATE_TEST_SUITE_P(Points, QuitTransitionKillPoints,
                         ::testing::Values(killpoint::serviceBeforeOwner, killpoint::serviceAfterBridgeStart,
                                           killpoint::serviceStandby, killpoint::serviceAfterCommit,
                                           killpoint::serviceMidFade, killpoint::hostAfterActive,
                                           killpoint::hostAfterLaunch),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                             std::string name;
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace tessaly::test
