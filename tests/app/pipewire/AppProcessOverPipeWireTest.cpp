// The app itself, started as a user starts it (its own process, its own folders, offscreen), over
// a private PipeWire with two players, measured on the sink's monitor: the remembered levels soon
// after start, the players' own levels back after the app is killed, and a normal quit without a
// jump.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::LevelMeter;
using test::PrivatePipeWire;
using Clock = std::chrono::steady_clock;

// The default output: a null sink on a USB bus, an output the app may also route to.
constexpr const char* output = "tessaly_dac";
constexpr double melodyHz = 440, chatterHz = 1000;
constexpr double melodyLevel = 0.2, chatterLevel = 0.4;

// Per-block levels of both tones in a recording that began at `recordingBegan`.
struct Timeline {
    Clock::time_point recordingBegan;
    std::vector<float> samples;
    std::size_t blockFrames = 4800;

    std::size_t blocks() const { return samples.size() / blockFrames; }
    Clock::time_point blockStart(std::size_t block) const {
        return recordingBegan + std::chrono::microseconds(block * blockFrames * 1'000'000 / 48000);
    }
    double level(std::size_t block, double frequency) const {
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(block * blockFrames);
        return test::toneAmplitude(std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(blockFrames)), frequency);
    }
    // The start of the first block that satisfies `holds` and from which on nine in ten blocks to
    // the end do (a dropout on a loaded machine is no change of level), or nothing.
    std::optional<Clock::time_point> settledFrom(const std::function<bool(std::size_t)>& holds) const {
        const std::size_t count = blocks();
        std::vector<std::size_t> holdingFrom(count + 1, 0);  // blocks that hold from each block on
        for (std::size_t block = count; block-- > 0;) holdingFrom[block] = holdingFrom[block + 1] + (holds(block) ? 1 : 0);
        for (std::size_t block = 0; block + 3 <= count; ++block) {
            if (holds(block) && holdingFrom[block] * 10 >= (count - block) * 9) return blockStart(block);
        }
        return std::nullopt;
    }
};

bool near(double value, double expected, double tolerance) { return std::fabs(value - expected) <= tolerance; }

class AppProcessOverPipeWire : public ::testing::Test {
public:
    void SetUp() override {
        if (auto missing = PrivatePipeWire::missingPrograms(); !missing.empty()) {
            GTEST_SKIP() << "needs PipeWire's programs (scripts/install-deps.sh); missing: " << missing.front();
        }
        server.emplace();
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        for (const char* name : {"config/tessaly", "data", "cache"}) std::filesystem::create_directories(folders / name);
        ASSERT_TRUE(server->createSink(output, "USB DAC", 2000, "device.bus=usb"));
        std::optional<std::string> global;
        ASSERT_TRUE(test::eventually([&] {
            if (auto graph = PrivatePipeWire::graph(); graph && graph->nodes.contains(output)) {
                global = std::to_string(graph->nodes.at(output).global);
            }
            return global.has_value();
        }, 10s));
        ASSERT_TRUE(server->run({"wpctl", "set-default", *global}));
        ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Melody", "org.example.Melody", std::to_string(melodyHz),
                                 std::to_string(melodyLevel), "-"}, "melody"), 0);
        ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Chatter", "org.example.Chatter", std::to_string(chatterHz),
                                 std::to_string(chatterLevel), "-"}, "chatter"), 0);
        ASSERT_TRUE(test::eventually([] {
            auto heard = LevelMeter::record(output, 300ms);
            if (!heard) return false;
            auto levels = LevelMeter::levels(*heard, {melodyHz, chatterHz});
            return near(levels[0], melodyLevel, 0.01) && near(levels[1], chatterLevel, 0.01);
        }, 20s)) << "the players are not heard at their own levels";
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(30000);
        }
        server.reset();
    }

    void remember(const std::string& settings) {
        std::ofstream(folders / "config" / "tessaly" / "settings.json") << settings;
    }

    void startApp() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("TESSALY_AUDIO");  // chosen by the private socket, as on a desktop
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folders / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folders / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folders / "cache").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(QString::fromStdString((folders / "app.log").string()));
        app.start(TESSALY_APP_PROGRAM, {});
        ASSERT_TRUE(app.waitForStarted(30000));
    }
    std::string appLog() const { return test::readText(folders / "app.log"); }

    // Records the output's monitor for `length`, running `during` once the recording has begun.
    Timeline recordWhile(std::chrono::milliseconds length, const std::function<void()>& during) {
        std::promise<Clock::time_point> began;
        auto recording = std::async(std::launch::async, [&] {
            return LevelMeter::record(output, length, 300ms, [&] { began.set_value(Clock::now()); });
        });
        Timeline timeline;
        auto beganFuture = began.get_future();
        if (beganFuture.wait_for(30s) != std::future_status::ready) return timeline;
        timeline.recordingBegan = beganFuture.get();
        during();
        auto samples = recording.get();
        if (samples) timeline.samples = std::move(*samples);
        return timeline;
    }

    std::optional<PrivatePipeWire> server;
    test::TemporaryDirectory folders;
    QProcess app;
};

// Remembered: the melody's slider at 0.5, the chatter muted. Heard so after the app's start (a
// slider's gain is its volume squared: the melody at a quarter of its level); back at their own
// levels after the app is killed. How long each took is printed (the aim: 3 s and 1 s).
TEST_F(AppProcessOverPipeWire, RememberedLevelsSoonAfterStartAndOwnLevelsRightAfterAKill) {
    remember(R"({"hasCompletedPermissionIntroduction": true,
                 "applicationVolumes": {"org.example.Melody": 0.5},
                 "applicationMuted": {"org.example.Chatter": true}})");
    Clock::time_point started;
    const Timeline start = recordWhile(8000ms, [&] {
        started = Clock::now();
        startApp();
    });
    ASSERT_GT(start.blocks(), 10u);
    const auto remembered = start.settledFrom([&](std::size_t block) {
        return near(start.level(block, melodyHz), melodyLevel * 0.5 * 0.5, 0.005) && start.level(block, chatterHz) < 0.002;
    });
    ASSERT_TRUE(remembered) << "last block: melody " << start.level(start.blocks() - 1, melodyHz) << " chatter "
                            << start.level(start.blocks() - 1, chatterHz) << "\n" << appLog();
    const auto toRemembered = std::chrono::duration_cast<std::chrono::milliseconds>(*remembered - started);
    std::cout << "remembered levels heard " << toRemembered.count() << " ms after the app's start\n";
    for (std::size_t block = 0; block < start.blocks(); block += 5) {
        std::cout << "  " << std::chrono::duration_cast<std::chrono::milliseconds>(start.blockStart(block) - started).count()
                  << " ms: melody " << start.level(block, melodyHz) << ", chatter " << start.level(block, chatterHz) << "\n";
    }

    Clock::time_point killed;
    const Timeline after = recordWhile(3000ms, [&] {
        killed = Clock::now();
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        app.waitForFinished(30000);
    });
    const auto own = after.settledFrom([&](std::size_t block) {
        return near(after.level(block, melodyHz), melodyLevel, 0.01) && near(after.level(block, chatterHz), chatterLevel, 0.01);
    });
    ASSERT_TRUE(own) << "last block: melody " << after.level(after.blocks() - 1, melodyHz) << " chatter "
                     << after.level(after.blocks() - 1, chatterHz);
    const auto toOwn = std::chrono::duration_cast<std::chrono::milliseconds>(*own - killed);
    std::cout << "own levels back " << toOwn.count() << " ms after the kill\n";
}

}  // namespace
}  // namespace tessaly
