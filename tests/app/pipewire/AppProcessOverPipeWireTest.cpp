// The app itself, started as a user starts it (its own process, its own folders, offscreen), over
// a private PipeWire with two players, measured on the sink's monitor: the remembered levels soon
// after start, the players' own levels back after the app is killed, and a normal quit without a
// jump.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "SoundCheck.h"

#include "handoff/core/KillPoints.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <ranges>
#include <string>
#include <sys/prctl.h>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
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
    // The largest sample in a block: what a jump of one buffer shows.
    double peak(std::size_t block) const {
        float loudest = 0;
        for (std::size_t frame = block * blockFrames; frame < (block + 1) * blockFrames; ++frame) {
            loudest = std::max(loudest, std::fabs(samples[frame]));
        }
        return loudest;
    }
    double level(std::size_t block, double frequency) const {
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(block * blockFrames);
        return test::toneAmplitude(std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(blockFrames)), frequency);
    }
    // Whether the last blocks covering `span` all satisfy `holds`, save one in ten (a dropout on a
    // loaded machine is no change of level).
    bool heldFor(std::chrono::milliseconds span, const std::function<bool(std::size_t)>& holds) const {
        const std::size_t needed = static_cast<std::size_t>(span.count()) * 48 / blockFrames;
        if (needed == 0 || blocks() < needed) return false;
        std::size_t holding = 0;
        for (std::size_t block = blocks() - needed; block < blocks(); ++block) holding += holds(block) ? 1 : 0;
        return holding * 10 >= needed * 9;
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

// Remembered: the melody's slider at 0.5 (a slider's gain is its volume squared), the chatter muted.
constexpr const char* rememberedSettings = R"({"hasCompletedPermissionIntroduction": true,
    "applicationVolumes": {"org.example.Melody": 0.5}, "applicationMuted": {"org.example.Chatter": true}})";
constexpr double melodySet = melodyLevel * 0.5 * 0.5;
// The user's level on the output, with room for the meter's rounding (a sine's peak is its amplitude).
constexpr double userCeiling = melodySet * 1.1 + 0.005;

bool near(double value, double expected, double tolerance) { return std::fabs(value - expected) <= tolerance; }

// Whether the output plays the melody and the chatter at these levels now (measured over `length`).
bool heardAt(double melody, double chatter, double tolerance, std::chrono::milliseconds length = 300ms) {
    auto heard = LevelMeter::record(output, length);
    if (!heard) return false;
    auto levels = LevelMeter::levels(*heard, {melodyHz, chatterHz});
    return near(levels[0], melody, tolerance) && near(levels[1], chatter, tolerance);
}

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
        }, PrivatePipeWire::eventDeadline));
        ASSERT_TRUE(server->run({"wpctl", "set-default", *global}));
        ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Melody", "org.example.Melody", std::to_string(melodyHz),
                                 std::to_string(melodyLevel), "-"}, "melody"), 0);
        ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Chatter", "org.example.Chatter", std::to_string(chatterHz),
                                 std::to_string(chatterLevel), "-"}, "chatter"), 0);
        ASSERT_TRUE(test::eventually([] { return heardAt(melodyLevel, chatterLevel, 0.01); }, PrivatePipeWire::eventDeadline))
            << "the players are not heard at their own levels";
        sound.emplace(*server, std::vector<std::string>{output}, std::vector<double>{melodyHz, chatterHz});
        before = sound->take();
        ASSERT_TRUE(before);
    }

    void TearDown() override {
        // The app's main thread never waited on the server (the layer logs the first such wait).
        EXPECT_EQ(appLog().find("must never wait on the sound server"), std::string::npos) << appLog();
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(30000);
        }
        if (relaunched > 0) endChild(relaunched, SIGKILL);
        sound.reset();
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
        // A quit or restart hands the audio over only when its preparation beats 1.5 s, else it
        // goes on unprotected (a muted player is heard for a moment). These cases are about the
        // hand-over, not about a loaded machine: the preparation's deadlines are held (the file
        // that would let them go never exists).
        environment.insert(killpoint::pauseVariable,
                           QString::fromLatin1(killpoint::quitDeadline.data(), killpoint::quitDeadline.size()));
        environment.insert(killpoint::pauseReleaseVariable, QString::fromStdString((folders / "deadlines-never-run-out").string()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(QString::fromStdString((folders / "app.log").string()));
        app.start(TESSALY_APP_PROGRAM, {});
        ASSERT_TRUE(app.waitForStarted(30000));
    }
    // Starts the app over the remembered levels of `settings` and waits until they are heard.
    void startAppHeardAt(const char* settings, double melody, double chatter) {
        remember(settings);
        startApp();
        ASSERT_TRUE(test::eventually([&] { return heardAt(melody, chatter, 0.005); }, 30s)) << appLog();
    }
    // Asks `pid` to quit as the menu does, answers its question about the muted application
    // "continue" (the same control, again while the question is open), and records the output
    // through the quit at 10 ms resolution: nothing above the user's level until the service's
    // blend, the blend without a jump, then both players at their own levels, straight on the
    // output, nothing of ours left. `endedWithin` waits up to the time given for the app's normal
    // end and says whether it came.
    void quitWithoutAJump(pid_t pid, const std::function<bool(std::chrono::milliseconds)>& endedWithin) {
        Clock::time_point asked;
        bool ended = false;
        // Recorded until both players have been back at their own levels (together they peak
        // above 0.45) for a second, however long the quit takes.
        constexpr double bothPeak = 0.45;
        auto bothBack = [](const Timeline& timeline) {
            Timeline fine = timeline;
            fine.blockFrames = 480;
            return fine.heldFor(1s, [&](std::size_t block) { return fine.peak(block) >= bothPeak; });
        };
        Timeline quit = recordWhile(60000ms, [&] {
            asked = Clock::now();
            for (auto until = Clock::now() + 30s; !ended && Clock::now() < until;) {
                ::kill(pid, SIGUSR1);
                ended = endedWithin(250ms);
            }
        }, bothBack);
        ASSERT_TRUE(ended) << appLog();
        ASSERT_TRUE(bothBack(quit)) << "the players did not come back to their own levels within a minute";
        quit.blockFrames = 480;  // 10 ms

        auto at = [&](std::size_t block) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(quit.blockStart(block) - asked).count();
        };
        // The service's blend to the players' own levels takes 2 s: over 100 ms it rises by well
        // under this; a muted player let through at once rises by its whole level.
        constexpr double largestRise = 0.1;
        std::optional<std::size_t> blendBegan;
        // What was heard up to each block: the loudest block so far, forgotten at 0.1 a second.
        // A rise is measured from what was heard 100 ms before, so a dropout, also a long one (a
        // helper's or a player's data thread not scheduled for a while on a loaded machine), is no
        // fall to rise from.
        constexpr double forgottenPerBlock = 0.001;
        std::vector<double> heard(quit.blocks(), 0.0);
        for (std::size_t block = 0; block < quit.blocks(); ++block) {
            const double peak = quit.peak(block);
            heard[block] = std::max(block > 0 ? heard[block - 1] - forgottenPerBlock : 0.0, peak);
            if (!blendBegan && peak > userCeiling) blendBegan = block;
            const double earlier = block > 0 ? heard[block >= 10 ? block - 10 : 0] : peak;
            if (peak > earlier + largestRise) {
                ADD_FAILURE() << "a jump " << at(block) << " ms after the quit was asked for, from " << earlier << " to " << peak;
                break;  // the first tells; the rest follow from it
            }
        }
        ASSERT_TRUE(blendBegan) << "the players never came back to their own levels";
        std::cout << "the output rose above the user's level " << at(*blendBegan) << " ms after the quit was asked for\n";
        for (std::size_t block = *blendBegan >= 50 ? *blendBegan - 50 : 0; block < quit.blocks(); block += 20) {
            std::cout << "  " << at(block) << " ms: peak " << quit.peak(block) << "\n";
        }
        // Both players together peak well above either alone: reached only through the blend.
        std::size_t ownReached = *blendBegan;
        while (ownReached < quit.blocks() && quit.peak(ownReached) < bothPeak) ++ownReached;
        EXPECT_GE(at(ownReached) - at(*blendBegan), 500) << "the players came back to their own levels at once";
        // Before the blend the muted chatter stays silent too (a level below the ceiling, but not the user's).
        // (The blend raises the chatter from silence while the melody still keeps the peak under the
        // ceiling: the last 100 ms before the ceiling is crossed belong to the blend.)
        for (std::size_t block = 0; block + 10 < *blendBegan; ++block) {
            if (quit.level(block, chatterHz) >= 0.01) {
                ADD_FAILURE() << "the muted chatter heard " << at(block) << " ms after the quit was asked for";
                break;
            }
        }

        EXPECT_EQ(sound->differencesFrom(*before, 20s), "") << "not as before the app's start";
    }
    // Nodes of ours (taps' holding sinks, aggregates) still in the graph.
    static std::vector<std::string> ourNodes() {
        std::vector<std::string> found = test::SoundCheck::ourObjects();
        std::erase_if(found, [](const std::string& name) { return !name.starts_with("tessaly."); });
        return found;
    }
    std::string appLog() const { return test::readText(folders / "app.log"); }
    std::string graphStatus() const {
        std::string status;
        server->run({"wpctl", "status"}, &status);
        return status;
    }

    // Records the output's monitor for `length`, running `during` once the recording has begun.
    // With `enough`, `length` is the most: the recording ends once what it awaits is in it.
    Timeline recordWhile(std::chrono::milliseconds length, const std::function<void()>& during,
                         const std::function<bool(const Timeline&)>& enough = {}) {
        std::promise<Clock::time_point> began;
        auto recording = std::async(std::launch::async, [&] {
            Clock::time_point beganAt;
            std::function<bool(std::span<const float>)> enoughSoFar;
            if (enough) {
                enoughSoFar = [&](std::span<const float> samples) {
                    Timeline soFar{beganAt, std::vector<float>(samples.begin(), samples.end())};
                    return enough(soFar);
                };
            }
            return LevelMeter::record(output, length, 300ms, [&] {
                beganAt = Clock::now();
                began.set_value(beganAt);
            }, enoughSoFar);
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

    // The app the relauncher started: detached in a session of its own, it becomes a child of this
    // process (a subreaper) once the relauncher has ended. 0 while there is none.
    pid_t relaunchedApp() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status(entry.path() / "stat");
            std::string pid, command, state;
            pid_t parent = 0;
            status >> pid >> command >> state >> parent;
            if (parent != ::getpid() || state == "Z") continue;
            if (std::filesystem::equivalent(entry.path() / "exe", TESSALY_APP_PROGRAM, error)) return std::stoi(name);
        }
        return 0;
    }
    // Ends `pid` (a child of this process) with `signal` and collects it; whether it ended in time.
    static bool endChild(pid_t pid, int signal) {
        ::kill(pid, signal);
        return test::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 30s);
    }

    std::optional<PrivatePipeWire> server;
    std::optional<test::SoundCheck> sound;
    std::optional<test::SoundState> before;  // the players alone, at their own levels
    test::TemporaryDirectory folders;
    QProcess app;
    pid_t relaunched = 0;
};

// Remembered: the melody's slider at 0.5, the chatter muted. Heard so after the app's start (a
// slider's gain is its volume squared: the melody at a quarter of its level); back at their own
// levels after the app is killed. How long each took is printed (the aim: 3 s and 1 s).
TEST_F(AppProcessOverPipeWire, RememberedLevelsSoonAfterStartAndOwnLevelsRightAfterAKill) {
    remember(R"({"hasCompletedPermissionIntroduction": true,
                 "applicationVolumes": {"org.example.Melody": 0.5},
                 "applicationMuted": {"org.example.Chatter": true}})");
    Clock::time_point started;
    auto rememberedHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel * 0.5 * 0.5, 0.005) && timeline.level(block, chatterHz) < 0.002;
    };
    // Recorded until the remembered levels have held for two seconds, however long the start takes.
    const Timeline start = recordWhile(60000ms, [&] {
        started = Clock::now();
        startApp();
    }, [&](const Timeline& soFar) { return soFar.heldFor(2s, [&](std::size_t block) { return rememberedHeard(soFar, block); }); });
    ASSERT_GT(start.blocks(), 10u);
    const auto remembered = start.settledFrom([&](std::size_t block) { return rememberedHeard(start, block); });
    ASSERT_TRUE(remembered) << "last block: melody " << start.level(start.blocks() - 1, melodyHz) << " chatter "
                            << start.level(start.blocks() - 1, chatterHz) << "\n" << appLog();
    const auto toRemembered = std::chrono::duration_cast<std::chrono::milliseconds>(*remembered - started);
    std::cout << "remembered levels heard " << toRemembered.count() << " ms after the app's start\n";
    for (std::size_t block = 0; block < start.blocks(); block += 5) {
        std::cout << "  " << std::chrono::duration_cast<std::chrono::milliseconds>(start.blockStart(block) - started).count()
                  << " ms: melody " << start.level(block, melodyHz) << ", chatter " << start.level(block, chatterHz) << "\n";
    }

    Clock::time_point killed;
    auto ownHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && near(timeline.level(block, chatterHz), chatterLevel, 0.01);
    };
    const Timeline after = recordWhile(30000ms, [&] {
        killed = Clock::now();
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        app.waitForFinished(30000);
    }, [&](const Timeline& soFar) { return soFar.heldFor(1s, [&](std::size_t block) { return ownHeard(soFar, block); }); });
    const auto own = after.settledFrom([&](std::size_t block) { return ownHeard(after, block); });
    ASSERT_TRUE(own) << "last block: melody " << after.level(after.blocks() - 1, melodyHz) << " chatter "
                     << after.level(after.blocks() - 1, chatterHz);
    const auto toOwn = std::chrono::duration_cast<std::chrono::milliseconds>(*own - killed);
    std::cout << "own levels back " << toOwn.count() << " ms after the kill\n";
}

// Two more players off the default output: one the user sent to the headset (as a mixer moves a
// stream), one naming the headset itself. The app is killed at instants taken from its life: as soon
// as it runs, the moment it has begun to take the players, once it holds them at the remembered
// levels, and in its quit, once its quit service holds them. Every time, without waiting for the app's next start, each player is back on its own
// output at its own level and no node, link or key of ours is left: the watcher started beside the
// app gives them back. How soon is printed (the aim: within a second).
TEST_F(AppProcessOverPipeWire, AfterAKillEveryPlayerIsBackOnItsOwnOutputWithNothingOfOursLeft) {
    constexpr double routedHz = 660, namedHz = 1500;
    const std::string headset = PrivatePipeWire::headset;
    // Without the players' shared role, so that each has an output of its own remembered.
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Routed", "org.example.Routed", std::to_string(routedHz), "0.3", "-", "-", "media.role="},
                            "routed"), 0);
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Named", "org.example.Named", std::to_string(namedHz), "0.25", headset, "-", "media.role="},
                            "named"), 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->nodes.contains("Routed"); }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             graph->nodes[headset].serial, "Spa:Id"}));
    // The session manager saves the user's move a second later.
    ASSERT_TRUE(test::eventually([&] { return server->savedRouting().find("org.example.Routed:target=" + headset) != std::string::npos; }, PrivatePipeWire::eventDeadline));
    auto onHeadset = [](const std::vector<double>& levels) { return near(levels[0], 0.3, 0.005) && near(levels[1], 0.25, 0.005); };
    ASSERT_TRUE(onHeadset(LevelMeter::levelsOnceSettled(headset, {routedHz, namedHz}, onHeadset, PrivatePipeWire::eventDeadline, 300ms)))
        << "the routed players are not heard on the headset";
    test::SoundCheck check(*server, {output, headset}, {melodyHz, chatterHz, routedHz, namedHz});
    const std::optional<test::SoundState> routedBefore = check.take();
    ASSERT_TRUE(routedBefore);

    std::string metadata;  // as last read
    auto keysOfOurs = [&] {
        metadata.clear();
        return !server->run({"pw-metadata", "-n", "default"}, &metadata) || metadata.find("key:'tessaly.") != std::string::npos;
    };
    // Asked to quit once it holds the players (again while it asks about the muted chatter), and
    // killed once its quit service holds them.
    bool holding = false;
    auto quitting = [&] {
        if (!holding) holding = heardAt(melodySet, 0, 0.005);
        if (!holding) return false;
        ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
        return std::ranges::count(ourNodes(), std::string("tessaly.hold.quit-transition")) > 0;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> instants = {
        {"as soon as it runs", [] { return true; }},
        {"as it begins to take the players", keysOfOurs},
        {"once it holds them at the remembered levels", [] { return heardAt(melodySet, 0, 0.005); }},
        {"as its quit service takes the players over", quitting},
    };
    for (const auto& [instant, reached] : instants) {
        SCOPED_TRACE(instant);
        holding = false;
        remember(rememberedSettings);
        startApp();
        ASSERT_TRUE(test::eventually(reached, PrivatePipeWire::eventDeadline)) << appLog();
        const auto killed = Clock::now();
        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        app.waitForFinished(30000);
        ASSERT_TRUE(test::eventually([&] { return !keysOfOurs(); }, PrivatePipeWire::eventDeadline))
            << "keys of ours left after the kill\n" << metadata << graphStatus() << appLog();
        std::cout << "killed " << instant << ": no key of ours left "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count() << " ms after\n";
        EXPECT_EQ(check.differencesFrom(*routedBefore, 20s), "") << appLog();
        if (HasFailure()) break;
    }
}

// The user's routing kept while the app runs: the melody and the chatter follow the default output,
// one player the user sent to the headset (as a mixer moves a stream), one names the headset itself.
// With the melody and the routed player at half volume and the chatter muted, each is heard on the
// sink it had before, at the app's levels; a move the user makes meanwhile is followed.
TEST_F(AppProcessOverPipeWire, EachPlayerIsHeardWhereTheUserOrTheApplicationSentItWhileTheAppRuns) {
    constexpr double routedHz = 660, routedLevel = 0.3, namedHz = 1500, namedLevel = 0.25;
    // A second USB output (the fixture's headset is a virtual sink, which the app routes nothing to).
    const std::string headset = "tessaly_phones";
    ASSERT_TRUE(server->createSink(headset, "USB Headphones", 900, "device.bus=usb"));
    ASSERT_TRUE(test::eventually([&] { auto graph = PrivatePipeWire::graph(); return graph && graph->nodes.contains(headset); },
                                 PrivatePipeWire::eventDeadline));
    // Without the players' shared role, so that each has an output of its own remembered.
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Routed", "org.example.Routed", std::to_string(routedHz), std::to_string(routedLevel),
                             "-", "-", "media.role="}, "routed"), 0);
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Named", "org.example.Named", std::to_string(namedHz), std::to_string(namedLevel),
                             headset, "-", "media.role="}, "named"), 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] {
        return (graph = PrivatePipeWire::graph()) && graph->nodes.contains("Routed") && graph->nodes.contains(headset);
    }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             graph->nodes[headset].serial, "Spa:Id"}));
    const std::vector<double> tones = {melodyHz, chatterHz, routedHz, namedHz};
    auto heardAs = [&](const std::string& sink, const std::vector<double>& expected) {
        auto matches = [&](const std::vector<double>& levels) {
            for (std::size_t tone = 0; tone < expected.size(); ++tone) {
                if (!near(levels[tone], expected[tone], 0.005)) return false;
            }
            return true;
        };
        const std::vector<double> levels = LevelMeter::levelsOnceSettled(sink, tones, matches, PrivatePipeWire::eventDeadline, 300ms);
        std::string shown;
        for (double level : levels) shown += " " + std::to_string(level);
        return levels.size() == expected.size() && matches(levels) ? std::string() : sink + " heard" + shown;
    };
    ASSERT_EQ(heardAs(headset, {0, 0, routedLevel, namedLevel}), "") << "the routed players before the app";

    remember(R"({"hasCompletedPermissionIntroduction": true,
                 "applicationVolumes": {"org.example.Melody": 0.5, "org.example.Routed": 0.5},
                 "applicationMuted": {"org.example.Chatter": true}})");
    startApp();
    EXPECT_EQ(heardAs(output, {melodySet, 0, 0, 0}), "") << appLog();
    EXPECT_EQ(heardAs(headset, {0, 0, routedLevel * 0.5 * 0.5, namedLevel}), "") << appLog();

    // Sent back to the default output in another mixer while the app runs.
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", "-d", std::to_string(graph->nodes["Routed"].global), "target.object"}));
    EXPECT_EQ(heardAs(output, {melodySet, 0, routedLevel * 0.5 * 0.5, 0}), "") << appLog();
    EXPECT_EQ(heardAs(headset, {0, 0, 0, namedLevel}), "") << appLog();
    if (HasFailure()) {
        std::string metadata;
        server->run({"pw-metadata", "-n", "default"}, &metadata);
        std::string links;
        server->run({"pw-link", "-l"}, &links);
        std::cout << metadata << "\n" << links << "\n" << graphStatus();
    }
}

// The app stopped (SIGSTOP, as a debugger stops it) for five seconds while it holds three players,
// one of them sent to the headset by the user: the watcher beside it gives every player back, each
// heard on its own output at its own level while the app stands still; once it goes on, it takes
// them again with the remembered volume and mute, and only a move the user made meanwhile counts
// as one. How soon each came is printed (the aims: 2.5 s
// and 2 s).
TEST_F(AppProcessOverPipeWire, AStoppedAppLetsGoOfThePlayersAndTakesThemBackWhenItGoesOn) {
    constexpr double routedHz = 660, routedLevel = 0.3;
    const std::string headset = PrivatePipeWire::headset;
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Routed", "org.example.Routed", std::to_string(routedHz), std::to_string(routedLevel),
                             "-", "-", "media.role="}, "routed"), 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->nodes.contains("Routed"); }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             graph->nodes[headset].serial, "Spa:Id"}));
    auto routedOnHeadset = [&](const std::vector<double>& levels) { return near(levels[0], routedLevel, 0.01); };
    ASSERT_TRUE(routedOnHeadset(LevelMeter::levelsOnceSettled(headset, {routedHz}, routedOnHeadset, PrivatePipeWire::eventDeadline, 300ms)));
    startAppHeardAt(rememberedSettings, melodySet, 0);
    const pid_t pid = static_cast<pid_t>(app.processId());

    auto ownHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && near(timeline.level(block, chatterHz), chatterLevel, 0.01);
    };
    Clock::time_point stopped;
    const Timeline whileStopped = recordWhile(60000ms, [&] {
        stopped = Clock::now();
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }, [&](const Timeline& soFar) {
        // Stopped for five seconds at least, as a breakpoint holds it, and until the players have
        // been heard on their own for a second.
        return soFar.blockStart(soFar.blocks()) - soFar.recordingBegan >= 5s &&
               soFar.heldFor(1s, [&](std::size_t block) { return ownHeard(soFar, block); });
    });
    const auto own = whileStopped.settledFrom([&](std::size_t block) { return ownHeard(whileStopped, block); });
    if (!own) ::kill(pid, SIGCONT);
    ASSERT_TRUE(own) << "the players are not heard at their own levels while the app is stopped; last block: melody "
                     << whileStopped.level(whileStopped.blocks() - 1, melodyHz) << " chatter "
                     << whileStopped.level(whileStopped.blocks() - 1, chatterHz) << "\n" << appLog();
    std::cout << "own levels back " << std::chrono::duration_cast<std::chrono::milliseconds>(*own - stopped).count()
              << " ms after the app was stopped\n";
    const std::vector<double> onHeadset = LevelMeter::levelsOnceSettled(headset, {routedHz}, routedOnHeadset, PrivatePipeWire::eventDeadline, 300ms);
    EXPECT_TRUE(routedOnHeadset(onHeadset)) << "the routed player is not back on the headset while the app is stopped";
    // The user moves one while the app stands still: that move, and only that, is the user's.
    const std::string speakersSerial = graph->nodes[PrivatePipeWire::speakers].serial;
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             speakersSerial, "Spa:Id"}));

    auto rememberedHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodySet, 0.005) && timeline.level(block, chatterHz) < 0.002;
    };
    Clock::time_point continued;
    const Timeline afterwards = recordWhile(60000ms, [&] {
        continued = Clock::now();
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
    }, [&](const Timeline& soFar) { return soFar.heldFor(2s, [&](std::size_t block) { return rememberedHeard(soFar, block); }); });
    const auto taken = afterwards.settledFrom([&](std::size_t block) { return rememberedHeard(afterwards, block); });
    ASSERT_TRUE(taken) << "the app did not take the players back at the remembered levels; last block: melody "
                       << afterwards.level(afterwards.blocks() - 1, melodyHz) << " chatter "
                       << afterwards.level(afterwards.blocks() - 1, chatterHz) << "\n" << appLog();
    std::cout << "remembered levels back " << std::chrono::duration_cast<std::chrono::milliseconds>(*taken - continued).count()
              << " ms after the app went on\n";
    EXPECT_EQ(app.state(), QProcess::Running) << appLog();
    const std::string log = appLog();
    const std::string usersMove = "Stream \"Routed\" was moved by another program to " + speakersSerial;
    EXPECT_NE(log.find(usersMove), std::string::npos) << "the user's move while the app stood still was not taken for one\n" << log;
    std::size_t movesSeen = 0;
    for (std::size_t at = log.find("was moved by another program"); at != std::string::npos;
         at = log.find("was moved by another program", at + 1)) {
        ++movesSeen;
    }
    EXPECT_EQ(movesSeen, 1u) << "the give-back while the app stood still was taken for the user's move\n" << log;
}

// A quit as the menu asks for it, with the chatter muted and the melody at 0.5: the quit-transition
// service takes the audio over, then blends to the players' own levels. Sampled on the monitor in
// 10 ms blocks, the output never rises above what the user set until that blend, the blend itself
// rises without a jump, and at the end both players are at their own levels, straight on the
// output, with no node of ours left.
TEST_F(AppProcessOverPipeWire, QuitWithAMutedApplicationHandsOverWithoutAJump) {
    startAppHeardAt(rememberedSettings, melodySet, 0);
    const pid_t pid = static_cast<pid_t>(app.processId());
    quitWithoutAJump(pid, [&](std::chrono::milliseconds wait) {
        return (app.waitForFinished(static_cast<int>(wait.count())) || app.state() == QProcess::NotRunning) &&
               app.exitStatus() == QProcess::NormalExit;
    });
    EXPECT_NE(appLog().find("Quit audio handed over to the transition service"), std::string::npos) << appLog();
}

// A restart through the relauncher with the same settings: the restart's service holds the
// user's levels until the relaunched app takes the audio back, so the output never rises above
// them and the muted chatter stays silent throughout. The relaunched app then quits as above.
TEST_F(AppProcessOverPipeWire, RestartThroughTheRelauncherKeepsTheUsersLevels) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    startAppHeardAt(rememberedSettings, melodySet, 0);

    Clock::time_point asked;
    Timeline restart = recordWhile(8000ms, [&] {
        asked = Clock::now();
        ::kill(static_cast<pid_t>(app.processId()), SIGUSR2);
        app.waitForFinished(30000);
        test::eventually([&] { return (relaunched = relaunchedApp()) > 0; }, 30s);
    });
    ASSERT_GT(relaunched, 0) << "no app relaunched\n" << appLog();
    restart.blockFrames = 480;  // 10 ms
    ASSERT_GT(restart.blocks(), 500u);
    for (std::size_t block = 0; block < restart.blocks(); ++block) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(restart.blockStart(block) - asked).count();
        if (restart.peak(block) > userCeiling || restart.level(block, chatterHz) >= 0.01) {
            ADD_FAILURE() << at << " ms after the restart was asked for: peak " << restart.peak(block) << " (the user's level "
                          << melodySet << "), the muted chatter at " << restart.level(block, chatterHz) << "\n"
                          << appLog();
            break;  // the first tells
        }
    }

    // The relaunched app holds the audio alone: the restart's service and its protection are gone.
    // Its aggregates carry its pid; its holding node is the app's (the service's is named so too,
    // after its role).
    const std::string relaunchedOwn = "." + std::to_string(relaunched) + ".";
    auto relaunchedOnes = [&](const std::string& name) { return name == "tessaly.hold.app" || name.find(relaunchedOwn) != std::string::npos; };
    const std::filesystem::path protection = folders / "data" / "tessaly" / "RestartAudioSafety";
    ASSERT_TRUE(test::eventually([&] {
        const auto nodes = ourNodes();
        return std::ranges::count(nodes, std::string("tessaly.hold.app")) == 1 && std::ranges::all_of(nodes, relaunchedOnes) &&
               !std::filesystem::exists(protection / "active.json") && !std::filesystem::exists(protection / "quit" / "active.json");
    }, 45s)) << "the relaunched app did not take the audio back alone";
    // Measured until a stretch without a dropout comes: one lowers the measured level.
    auto asSet = [](const std::vector<double>& levels) { return near(levels[0], melodySet, 0.005) && levels[1] < 0.002; };
    const std::vector<double> levels = LevelMeter::levelsOnceSettled(output, {melodyHz, chatterHz}, asSet, 20s, 500ms);
    EXPECT_TRUE(!levels.empty() && asSet(levels)) << "the relaunched app plays the melody at " << (levels.empty() ? -1 : levels[0])
                                                  << ", the muted chatter at " << (levels.empty() ? -1 : levels[1]);

    const pid_t pid = std::exchange(relaunched, 0);
    quitWithoutAJump(pid, [&](std::chrono::milliseconds wait) {
        int status = 0;
        const bool ended = test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, wait);
        return ended && WIFEXITED(status);
    });
}

}  // namespace
}  // namespace tessaly
