// The app itself, started as a user starts it (its own process, its own folders, offscreen), over
// a private PipeWire with two players, measured on the sink's monitor: the remembered levels soon
// after start, the players' own levels back after the app is killed, and a normal quit without a
// jump.

#include "LevelMeter.h"
#include "PrivatePipeWire.h"
#include "SoundCheck.h"

#include "foundation/text/Json.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/restart/AppRelauncher.h"
#include "handoff/roles/QuitAudioTransition.h"
#include "handoff/roles/StreamReleaseWatcher.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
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
    // The start of the first block that satisfies `holds` and from which on the blocks to the end
    // keep to it but for dropouts (a player or the server not scheduled for a while on a loaded
    // machine): two in three hold, and never half a second in a row does not, as a level still
    // held elsewhere or a blend would. Nothing when no block does.
    std::optional<Clock::time_point> keptFrom(const std::function<bool(std::size_t)>& holds) const {
        const std::size_t count = blocks();
        constexpr std::size_t longestDropout = 5;
        for (std::size_t first = 0; first < count; ++first) {
            if (!holds(first)) continue;
            std::size_t holding = 0, missing = 0;
            bool kept = true;
            for (std::size_t block = first; block < count && kept; ++block) {
                if (holds(block)) {
                    ++holding;
                    missing = 0;
                } else {
                    kept = ++missing < longestDropout;
                }
            }
            if (kept && holding * 3 >= (count - first) * 2) return blockStart(first);
        }
        return std::nullopt;
    }
    // The blocks from the one under `moment` on (all of them when it precedes the recording).
    Timeline from(Clock::time_point moment) const {
        std::size_t first = 0;
        while (first < blocks() && blockStart(first + 1) <= moment) ++first;
        Timeline part{blockStart(first), {}, blockFrames};
        part.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first * blockFrames), samples.end());
        return part;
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

// How long a player may dip while the app takes it: the move into the holding node still costs a
// cycle or two under load (20 to 40 ms read at load 30), read in 10 ms blocks.
constexpr std::chrono::milliseconds longestAllowedDip = 60ms;

// The longest run of blocks (10 ms unless `block` says otherwise, a whole number of periods of
// every tone read) in which the tone `hz` played below half its `level`, leaving out blocks in
// which a witness that nothing of ours touches (at `witnessLevel`) was not heard either: then the
// graph itself stood still. Printed with when it ended, from `since`.
std::chrono::milliseconds longestDip(Timeline timeline, double hz, double level, double witnessHz, double witnessLevel,
                                     Clock::time_point since, std::chrono::milliseconds block = 10ms) {
    timeline.blockFrames = static_cast<std::size_t>(block.count()) * 48;
    std::size_t run = 0, longest = 0, where = 0;
    for (std::size_t at = 0; at < timeline.blocks(); ++at) {
        if (timeline.level(at, witnessHz) < witnessLevel / 2) continue;
        run = timeline.level(at, hz) < level / 2 ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            where = at;
        }
    }
    const std::chrono::milliseconds dip = block * static_cast<long>(longest);
    std::cout << hz << " Hz: longest dip " << dip.count() << " ms, ending "
              << std::chrono::duration_cast<std::chrono::milliseconds>(timeline.blockStart(where) - since).count() << " ms after\n";
    return dip;
}

// How long a player read above 1.5 times its level, in 10 ms blocks: heard at once on its own
// output and through the app, which takes it over there (a cycle at 1024 frames is 21 ms).
std::chrono::milliseconds heardTwice(Timeline timeline, double hz, double level, Clock::time_point since) {
    constexpr std::chrono::milliseconds block = 10ms;
    timeline.blockFrames = static_cast<std::size_t>(block.count()) * 48;
    std::size_t blocks = 0;
    for (std::size_t at = 0; at < timeline.blocks(); ++at) {
        if (timeline.level(at, hz) <= level * 1.5) continue;
        std::cout << hz << " Hz heard at " << timeline.level(at, hz) << " against its " << level << ", "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(timeline.blockStart(at) - since).count() << " ms after\n";
        ++blocks;
    }
    return block * static_cast<long>(blocks);
}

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
        useHome("home");
        ASSERT_NO_FATAL_FAILURE(makeDefaultOutput());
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

    // The USB output the players play on, made the server's default.
    void makeDefaultOutput() {
        ASSERT_TRUE(server->createSink(output, "USB DAC", 2000, "device.bus=usb"));
        std::optional<std::string> global;
        ASSERT_TRUE(test::eventually([&] {
            if (auto graph = PrivatePipeWire::graph(); graph && graph->nodes.contains(output)) {
                global = std::to_string(graph->nodes.at(output).global);
            }
            return global.has_value();
        }, PrivatePipeWire::eventDeadline));
        ASSERT_TRUE(server->run({"wpctl", "set-default", *global}));
    }

    void TearDown() override {
        // The app's main thread never waited on the server (the layer logs the first such wait).
        EXPECT_EQ(appLog().find("must never wait on the sound server"), std::string::npos) << appLog();
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(30000);
        }
        if (relaunched > 0) endChild(relaunched, SIGKILL);
        EXPECT_EQ(appLog().find("no longer tells this program"), std::string::npos) << appLog();
        if (server) {
            EXPECT_EQ(server->metadataChangesHeldBack(), "");
        }
        sound.reset();
        server.reset();
    }

    // The app's own folders from now on: `name` under the test's folder, made empty.
    void useHome(const std::string& name) {
        home = folders / name;
        std::filesystem::remove_all(home);
        for (const char* folder : {"config/tessaly", "data", "cache"}) std::filesystem::create_directories(home / folder);
    }
    void remember(const std::string& settings) {
        std::ofstream(home / "config" / "tessaly" / "settings.json") << settings;
    }

    // Starts the app; with `diesAt`, the app (and an app its restart starts again) dies by itself
    // at that point of its own, after noting it in the file killMarks() names.
    void startApp(std::string_view diesAt = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("TESSALY_AUDIO");  // chosen by the private socket, as on a desktop
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
        if (!diesAt.empty()) {
            environment.insert(killpoint::environmentVariable, QString::fromLatin1(diesAt.data(), static_cast<qsizetype>(diesAt.size())));
            environment.insert(killpoint::markVariable, QString::fromStdString(killMarks().string()));
        }
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // A quit or restart hands the audio over only when its preparation beats 1.5 s, else it
        // goes on unprotected (a muted player is heard for a moment). These cases are about the
        // hand-over, not about a loaded machine: the preparation's deadlines are held (the file
        // that would let them go never exists).
        environment.insert(killpoint::pauseVariable,
                           QString::fromLatin1(killpoint::quitDeadline.data(), killpoint::quitDeadline.size()));
        environment.insert(killpoint::pauseReleaseVariable, QString::fromStdString((home / "deadlines-never-run-out").string()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(QString::fromStdString((home / "app.log").string()));
        // A process group of its own, as a shell's job control starts it: a stop or kill of the
        // group reaches the app and what it starts beside it, never this test.
        app.setChildProcessModifier([] { ::setpgid(0, 0); });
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
    // Every key of every metadata as pw-dump shows it, "<metadata> <subject> <key>=<value>", the
    // subject by its node's name where it is a node (object numbers of the same players stay the
    // same; a node's name says whose it is); nothing when pw-dump gives no JSON.
    struct Dump {
        std::set<std::string> keys;
        std::vector<std::string> ours;  // nodes named "tessaly.*" and links to or from them
    };
    std::optional<Dump> dump() const {
        std::string text;
        if (!server->run({"pw-dump"}, &text)) return std::nullopt;
        const Json objects = Json::parse(text, nullptr, false);
        if (objects.is_discarded() || !objects.is_array()) return std::nullopt;
        auto propertiesOf = [](const Json& object) {
            if (object.contains("info") && object["info"].is_object() && object["info"].contains("props")) return object["info"]["props"];
            return object.value("props", Json::object());
        };
        Dump found;
        std::map<std::uint64_t, std::string> nodes;
        for (const Json& object : objects) {
            if (object.value("type", "") != "PipeWire:Interface:Node") continue;
            nodes[object.value("id", std::uint64_t{0})] = propertiesOf(object).value("node.name", "");
        }
        auto ours = [&](const Json& id) {
            const auto node = id.is_number_unsigned() ? nodes.find(id.get<std::uint64_t>()) : nodes.end();
            return node != nodes.end() && node->second.starts_with("tessaly.");
        };
        for (const auto& [id, name] : nodes) {
            if (name.starts_with("tessaly.")) found.ours.push_back("node " + name);
        }
        for (const Json& object : objects) {
            const std::string type = object.value("type", "");
            if (type == "PipeWire:Interface:Link" && object.contains("info")) {
                const Json& info = object["info"];
                if (ours(info.value("output-node-id", Json())) || ours(info.value("input-node-id", Json()))) {
                    found.ours.push_back("link " + info.dump());
                }
            }
            if (type != "PipeWire:Interface:Metadata" || !object.contains("metadata") || !object["metadata"].is_array()) continue;
            const std::string metadata = propertiesOf(object).value("metadata.name", "?");
            for (const Json& entry : object["metadata"]) {
                const std::uint64_t subject = entry.value("subject", std::uint64_t{0});
                const auto node = nodes.find(subject);
                const std::string named = node != nodes.end() ? node->second : "#" + std::to_string(subject);
                found.keys.insert(metadata + " " + named + " " + entry.value("key", "") + "=" + entry.value("value", Json()).dump());
            }
        }
        return found;
    }
    // What pw-dump shows of ours: nodes named "tessaly.*", links to or from them, and every
    // metadata key gained or lost against `before` (a key of ours, a stream's routing left
    // changed); empty when nothing is.
    std::string oursInTheDump(const Dump& before) const {
        const std::optional<Dump> now = dump();
        if (!now) return "pw-dump gave nothing\n";
        std::string text;
        for (const std::string& object : now->ours) text += object + "\n";
        for (const std::string& key : now->keys) {
            if (!before.keys.contains(key)) text += "gained " + key + "\n";
        }
        for (const std::string& key : before.keys) {
            if (!now->keys.contains(key)) text += "lost " + key + "\n";
        }
        return text;
    }
    std::string appLog() const { return test::readText(home / "app.log"); }
    std::filesystem::path killMarks() const { return home / "kill-marks"; }
    // When the app last noted a point it reached to die there (it dies right after), on the
    // test's clock.
    Clock::time_point lastMarked() const {
        struct stat status {};
        timespec now{};
        if (::stat(killMarks().c_str(), &status) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return Clock::now();
        const auto age = std::chrono::seconds(now.tv_sec - status.st_mtim.tv_sec) +
                         std::chrono::nanoseconds(now.tv_nsec - status.st_mtim.tv_nsec);
        return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::max(age, decltype(age)::zero()));
    }
    // Whether the app (or one its restart started) noted that it reached `point` to die there.
    bool reachedToDie(std::string_view point) const {
        std::istringstream marks(test::readText(killMarks()));
        for (std::string line; std::getline(marks, line);) {
            if (line == point) return true;
        }
        return false;
    }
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

    // A sink's monitor recorded in the background from before an instant of the app until `enough`
    // says what it awaited is in it (asked ten times a second with the last two seconds), or for
    // `length` at most. take() answers what was recorded (no blocks when nothing was); a recording
    // nobody took ends with its owner.
    class BackgroundRecording {
    public:
        BackgroundRecording(const std::string& sink, std::chrono::milliseconds length,
                            std::function<bool(const Timeline&)> enough)
            : enough_(std::move(enough)) {
            std::promise<Clock::time_point> began;
            auto beganFuture = began.get_future();
            samples_ = std::async(std::launch::async, [this, sink, length, began = std::move(began)]() mutable {
                return LevelMeter::record(sink, length, 300ms, [&] {
                    began_ = Clock::now();
                    began.set_value(began_);
                }, [this](std::span<const float> soFar) {
                    if (stop_) return true;
                    const std::size_t kept = std::min<std::size_t>(soFar.size() / 4800, 20) * 4800;
                    const std::size_t dropped = soFar.size() / 4800 * 4800 - kept;
                    Timeline recent{began_ + std::chrono::microseconds(dropped * 1'000'000 / 48000),
                                    std::vector<float>(soFar.begin() + static_cast<std::ptrdiff_t>(dropped),
                                                       soFar.begin() + static_cast<std::ptrdiff_t>(dropped + kept))};
                    return enough_(recent);
                });
            });
            if (beganFuture.wait_for(30s) == std::future_status::ready) {
                try {
                    beganFuture.get();
                    began_ready_ = true;
                } catch (const std::future_error&) {
                    // The stream never ran.
                }
            }
        }
        // Stops a recording nobody took, before its thread would outlive what it uses.
        ~BackgroundRecording() {
            stop_ = true;
            if (samples_.valid()) samples_.wait();
        }
        bool began() const { return began_ready_; }
        Timeline take() {
            Timeline timeline{began_, {}};
            if (auto samples = samples_.get()) timeline.samples = std::move(*samples);
            return timeline;
        }

    private:
        std::function<bool(const Timeline&)> enough_;
        std::atomic<bool> stop_ = false;
        Clock::time_point began_;
        bool began_ready_ = false;
        std::future<std::optional<std::vector<float>>> samples_;
    };

    // A process as /proc shows it; command lines only as far as their first arguments.
    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        char state = '?';
        std::filesystem::path program;  // empty once it has ended
        std::string commandLine;        // arguments separated by NUL
    };
    static std::vector<Process> processes() {
        std::vector<Process> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            // The command's name may hold spaces and parentheses: the fields follow its last ')'.
            const std::string stat = test::readText(entry.path() / "stat");
            const std::size_t fields = stat.rfind(')');
            if (fields == std::string::npos) continue;
            Process process;
            process.pid = std::stoi(name);
            std::istringstream(stat.substr(fields + 1)) >> process.state >> process.parent;
            process.program = std::filesystem::read_symlink(entry.path() / "exe", error);
            process.commandLine = test::readText(entry.path() / "cmdline");
            found.push_back(std::move(process));
        }
        return found;
    }
    // Collects every ended child but the app QProcess started (the relaunched app, helpers the
    // dead app left to this subreaper): an uncollected one still counts as alive to whoever asks
    // after it by pid.
    void collectEnded() const {
        for (const Process& process : processes()) {
            if (process.parent == ::getpid() && process.state == 'Z' && process.pid != static_cast<pid_t>(app.processId())) {
                ::waitpid(process.pid, nullptr, WNOHANG);
            }
        }
    }
    // The app the relauncher started: detached in a session of its own, it becomes a child of this
    // process (a subreaper) once the relauncher has ended. 0 while there is none.
    pid_t relaunchedApp() const {
        std::error_code error;
        for (const Process& process : processes()) {
            if (process.parent == ::getpid() && process.state != 'Z' && process.pid != static_cast<pid_t>(app.processId()) &&
                std::filesystem::equivalent(process.program, TESSALY_APP_PROGRAM, error)) {
                return process.pid;
            }
        }
        return 0;
    }
    // Whether the app is started again: its restart's relauncher waits for it to end (and then
    // starts it), or has started it. The relauncher becomes this subreaper's child once the app
    // has ended.
    bool relaunchUnderWay() const {
        // A listing of /proc is not one instant: the relauncher's shell can start the app and end
        // while it runs, and the listing miss both. Then the shell had ended before a second
        // listing began, and that one finds the app it started.
        return relaunchSeenInAListing() || relaunchSeenInAListing();
    }
    bool relaunchSeenInAListing() const {
        const std::string relauncher = std::string(1, '\0') + AppRelauncher::scriptName + '\0';
        for (const Process& process : processes()) {
            if (process.parent == ::getpid() && process.state != 'Z' && process.commandLine.find(relauncher) != std::string::npos) {
                return true;
            }
        }
        return relaunchedApp() > 0;
    }
    // Each process's command line, one a line.
    static std::string commandLines(const std::vector<pid_t>& pids) {
        std::string lines;
        for (pid_t pid : pids) {
            std::string line = test::readText("/proc/" + std::to_string(pid) + "/cmdline");
            std::ranges::replace(line, '\0', ' ');
            lines += std::to_string(pid) + ": " + line + "\n";
        }
        return lines;
    }
    // Our programs this test started still running (the app, a relaunched one, the watcher and
    // the services beside them: all end up below this subreaper), after collecting those that
    // ended. Other suites may run the same programs at the same time.
    std::vector<pid_t> oursRunning() const {
        collectEnded();
        const std::filesystem::path appProgram = std::filesystem::canonical(TESSALY_APP_PROGRAM);
        const std::filesystem::path helperProgram = appProgram.parent_path() / "tessaly-handoff";
        const std::vector<Process> all = processes();
        std::map<pid_t, pid_t> parents;
        for (const Process& process : all) parents[process.pid] = process.parent;
        auto startedHere = [&](pid_t pid) {
            for (int depth = 0; depth < 64 && pid > 1; ++depth) {
                const auto parent = parents.find(pid);
                if (parent == parents.end()) return false;
                if (parent->second == ::getpid()) return true;
                pid = parent->second;
            }
            return false;
        };
        std::vector<pid_t> running;
        for (const Process& process : all) {
            if (process.state != 'Z' && (process.program == appProgram || process.program == helperProgram) &&
                startedHere(process.pid)) {
                running.push_back(process.pid);
            }
        }
        return running;
    }
    // The quit service this test started (below this subreaper), or 0.
    pid_t quitService() const {
        for (pid_t pid : oursRunning()) {
            if (test::readText("/proc/" + std::to_string(pid) + "/cmdline").find(QuitAudioTransition::serviceFlag) != std::string::npos) return pid;
        }
        return pid_t{0};
    }
    // Whether the app `pid` holds the players alone: its holding nodes the only ones, the restart's
    // service and its protection gone. Its aggregates carry its pid; its holding nodes are the
    // app's (the service's are named so too, after its role).
    bool holdsTheAudioAlone(pid_t pid) const {
        const std::string own = "." + std::to_string(pid) + ".";
        const std::vector<std::string> nodes = ourNodes();
        const std::filesystem::path protection = home / "data" / "tessaly" / "RestartAudioSafety";
        auto appsHolding = [](const std::string& name) { return PrivatePipeWire::isHoldingNodeOf(name, "app"); };
        // One process's: two holding the same output would show its name twice.
        std::vector<std::string> holding;
        std::ranges::copy_if(nodes, std::back_inserter(holding), appsHolding);
        std::ranges::sort(holding);
        return !holding.empty() && std::ranges::adjacent_find(holding) == holding.end() &&
               std::ranges::all_of(nodes, [&](const std::string& name) { return appsHolding(name) || name.find(own) != std::string::npos; }) &&
               !std::filesystem::exists(protection / "active.json") && !std::filesystem::exists(protection / "quit" / "active.json");
    }
    // Asks `pid` (a child of this process) to quit as the menu does, answering its question about
    // the muted application "continue", and collects it; whether it ended normally in time.
    static bool quitChild(pid_t pid) {
        int status = 0;
        bool ended = false;
        for (auto until = Clock::now() + 60s; !ended && Clock::now() < until;) {
            ::kill(pid, SIGUSR1);
            ended = test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 250ms);
        }
        return ended && WIFEXITED(status);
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
    std::filesystem::path home;  // the app's folders, under `folders`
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

// Starting the app changes nothing a user hears but what the user set in it. Beside the fixture's
// two players (the melody at 0.5, the chatter muted) an untouched one plays on the default output,
// and a second USB output plays two: one the user sent there (at 0.5), one naming it itself
// (untouched). A witness on each output asks never to be reconnected, so no tap takes it: a block
// where it dips is the graph or the recording standing still, not the app. Both outputs are
// recorded across the start: no player is ever heard on the other output, the chatter once silent
// is never heard again, and no untouched player dips below half its level for long (10 ms blocks).
TEST_F(AppProcessOverPipeWire, StartingTheAppChangesNothingButWhatTheUserSet) {
    constexpr double plainHz = 2000, plainLevel = 0.15, routedHz = 660, routedLevel = 0.3, namedHz = 1500, namedLevel = 0.25;
    constexpr double witnessHz = 3000, phonesWitnessHz = 3500, witnessLevel = 0.05;
    const std::string phones = "tessaly_phones";
    ASSERT_TRUE(server->createSink(phones, "USB Headphones", 900, "device.bus=usb"));
    ASSERT_TRUE(test::eventually([&] { auto graph = PrivatePipeWire::graph(); return graph && graph->nodes.contains(phones); },
                                 PrivatePipeWire::eventDeadline));
    auto play = [&](const std::string& name, double hz, double level, const std::string& target, const std::string& extra) {
        return server->spawn({TESSALY_TEST_TONE, name, "org.example." + name, std::to_string(hz), std::to_string(level), target, "-",
                              extra}, name);
    };
    ASSERT_GT(play("Plain", plainHz, plainLevel, "-", "media.role="), 0);
    ASSERT_GT(play("Routed", routedHz, routedLevel, "-", "media.role="), 0);
    ASSERT_GT(play("Named", namedHz, namedLevel, phones, "media.role="), 0);
    ASSERT_GT(play("Witness", witnessHz, witnessLevel, output, "node.dont-reconnect=true"), 0);
    ASSERT_GT(play("PhonesWitness", phonesWitnessHz, witnessLevel, phones, "node.dont-reconnect=true"), 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] {
        return (graph = PrivatePipeWire::graph()) && graph->nodes.contains("Routed") && graph->nodes.contains(phones);
    }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             graph->nodes[phones].serial, "Spa:Id"}));
    const std::vector<double> onDac = {melodyHz, chatterHz, plainHz, routedHz, namedHz};
    auto settledAt = [&](const std::string& sink, const std::vector<double>& expected) {
        auto matches = [&](const std::vector<double>& levels) {
            for (std::size_t tone = 0; tone < expected.size(); ++tone) {
                if (!near(levels[tone], expected[tone], 0.01)) return false;
            }
            return true;
        };
        return matches(LevelMeter::levelsOnceSettled(sink, onDac, matches, PrivatePipeWire::eventDeadline, 300ms));
    };
    ASSERT_TRUE(settledAt(phones, {0, 0, 0, routedLevel, namedLevel})) << "the players on the headphones before the app";

    remember(R"({"hasCompletedPermissionIntroduction": true,
                 "applicationVolumes": {"org.example.Melody": 0.5, "org.example.Routed": 0.5},
                 "applicationMuted": {"org.example.Chatter": true}})");
    const double routedSet = routedLevel * 0.5 * 0.5;
    std::atomic<bool> settled = false;
    BackgroundRecording onPhones(phones, 60000ms, [&](const Timeline&) { return settled.load(); });
    ASSERT_TRUE(onPhones.began());
    Clock::time_point started;
    auto rememberedHeard = [&](const Timeline& dac, std::size_t block) {
        return near(dac.level(block, melodyHz), melodySet, 0.005) && dac.level(block, chatterHz) < 0.002 &&
               near(dac.level(block, plainHz), plainLevel, 0.01);
    };
    const Timeline dac = recordWhile(60000ms, [&] {
        started = Clock::now();
        startApp();
    }, [&](const Timeline& soFar) {
        const bool held = soFar.heldFor(2s, [&](std::size_t block) { return rememberedHeard(soFar, block); });
        if (held) settled = true;
        return held;
    });
    settled = true;
    const Timeline headphones = onPhones.take();
    ASSERT_TRUE(dac.settledFrom([&](std::size_t block) { return rememberedHeard(dac, block); })) << appLog();
    const Timeline fromStart = dac.from(started - 200ms);
    const Timeline phonesFromStart = headphones.from(started - 200ms);
    ASSERT_GT(phonesFromStart.blocks(), 10u);
    EXPECT_TRUE(near(phonesFromStart.level(phonesFromStart.blocks() - 1, routedHz), routedSet, 0.01) &&
                near(phonesFromStart.level(phonesFromStart.blocks() - 1, namedHz), namedLevel, 0.01))
        << "the headphones' players are not at the user's levels: routed " << phonesFromStart.level(phonesFromStart.blocks() - 1, routedHz)
        << ", named " << phonesFromStart.level(phonesFromStart.blocks() - 1, namedHz) << "\n" << appLog();

    auto at = [&](const Timeline& timeline, std::size_t block) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(timeline.blockStart(block) - started).count();
    };
    // In 0.1 s blocks (every tone a whole number of periods, so no tone leaks into another's). A
    // click where a stream leaves an output spreads over every frequency, evenly near each: what
    // the unplayed frequencies 50 Hz beside a tone read in the same block is no player heard.
    auto heardOnWrongOutput = [&](const Timeline& timeline, const char* sink, const std::vector<double>& tones) {
        for (std::size_t block = 0; block < timeline.blocks(); ++block) {
            for (double hz : tones) {
                const double floor = 0.002 + 3 * std::max(timeline.level(block, hz - 50), timeline.level(block, hz + 50));
                EXPECT_LT(timeline.level(block, hz), floor) << hz << " Hz on " << sink << " " << at(timeline, block) << " ms after the start";
            }
        }
    };
    heardOnWrongOutput(fromStart, "the default output", {routedHz, namedHz});
    heardOnWrongOutput(phonesFromStart, "the headphones", {melodyHz, chatterHz, plainHz});
    constexpr double mutedHeard = 0.001;  // -60 dB
    std::optional<std::size_t> muted;
    for (std::size_t block = 0; block < fromStart.blocks(); ++block) {
        if (!muted && fromStart.level(block, chatterHz) < mutedHeard) muted = block;
        if (muted) {
            EXPECT_LT(fromStart.level(block, chatterHz), mutedHeard) << "the muted chatter heard again " << at(fromStart, block) << " ms after the start";
        }
    }
    ASSERT_TRUE(muted) << "the chatter was never muted";
    std::cout << "chatter muted " << at(fromStart, *muted) << " ms after the start\n";

    // In 10 ms blocks: the untouched players never below half their level for longer than a cycle.
    // The hand-over to a second bridge this start used to make cost 200 ms and more.
    EXPECT_LE(longestDip(fromStart, plainHz, plainLevel, witnessHz, witnessLevel, started), longestAllowedDip)
        << "the untouched player on the default output dipped\n" << appLog();
    EXPECT_LE(longestDip(phonesFromStart, namedHz, namedLevel, phonesWitnessHz, witnessLevel, started), longestAllowedDip)
        << "the untouched player on the headphones dipped\n" << appLog();
    // Nor is one heard twice: a stream the app takes over is read only once it has left its output.
    EXPECT_EQ(heardTwice(fromStart, plainHz, plainLevel, started), 0ms) << "the untouched player on the default output was heard twice\n" << appLog();
    EXPECT_EQ(heardTwice(phonesFromStart, namedHz, namedLevel, started), 0ms) << "the untouched player on the headphones was heard twice\n" << appLog();
}

// A muted application's new process is held muted from its first cycle: one the application
// starts beside the one it has (a second stream of the chatter's), and one of an application the
// user muted that did not play when the app started. Each is heard for 50 ms at most.
TEST_F(AppProcessOverPipeWire, AMutedApplicationsNewProcessIsNeverHeard) {
    constexpr double notifierHz = 2000, notifierLevel = 0.3;
    startAppHeardAt(R"({"hasCompletedPermissionIntroduction": true,
                        "applicationVolumes": {"org.example.Melody": 0.5},
                        "applicationMuted": {"org.example.Chatter": true, "org.example.Notifier": true}})",
                    melodySet, 0);
    struct Starting {
        const char* name;
        const char* applicationID;
        double hz;
        double level;
    };
    for (const Starting& player : {Starting{"Chatter", "org.example.Chatter", chatterHz, chatterLevel},
                                   Starting{"Notifier", "org.example.Notifier", notifierHz, notifierLevel}}) {
        pid_t started = 0;
        Timeline timeline = recordWhile(3000ms, [&] {
            started = server->spawn({TESSALY_TEST_TONE, player.name, player.applicationID, std::to_string(player.hz),
                                     std::to_string(player.level), "-"}, std::string(player.name) + "-new");
        });
        ASSERT_GT(started, 0);
        // In 50 ms blocks, a whole number of periods of every tone (no tone leaks into another's):
        // a tone heard for part of a block reads that part of its level, so the parts add up to
        // how long it was heard.
        timeline.blockFrames = 2400;
        double heardMilliseconds = 0;
        double loudest = 0;
        for (std::size_t block = 0; block < timeline.blocks(); ++block) {
            const double level = timeline.level(block, player.hz);
            loudest = std::max(loudest, level);
            if (level >= 0.001) heardMilliseconds += 50 * level / player.level;
        }
        std::cout << player.name << "'s new process heard for " << heardMilliseconds << " ms, loudest block " << loudest << "\n";
        EXPECT_LE(heardMilliseconds, 50) << player.name << "'s new process heard at " << loudest << "\n" << appLog();
        server->end(started);
    }
}

// PipeWire ends (SIGKILL) and starts again with its session manager while the app runs, and the
// players start again once the app holds the output anew, as a desktop's players reconnect: the
// muted chatter is heard for 50 ms at most, and the melody above the user's level for 50 ms at most.
TEST_F(AppProcessOverPipeWire, AfterAServerRestartEachHeldPlayerIsHeldFromItsStart) {
    startAppHeardAt(rememberedSettings, melodySet, 0);
    server->killServer();
    server->stopDaemons();
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    ASSERT_NO_FATAL_FAILURE(makeDefaultOutput());
    // Held again: the app's holding node and a filter of its own on the output.
    ASSERT_TRUE(test::eventually([&] {
        const std::vector<std::string> nodes = ourNodes();
        return std::ranges::any_of(nodes, [](const std::string& name) { return PrivatePipeWire::isHoldingNodeOf(name, "app"); }) &&
               std::ranges::any_of(nodes, [](const std::string& name) { return name.starts_with("tessaly.aggregate."); });
    }, 30s)) << appLog();
    std::vector<pid_t> players;
    Timeline timeline = recordWhile(3000ms, [&] {
        players.push_back(server->spawn({TESSALY_TEST_TONE, "Melody", "org.example.Melody", std::to_string(melodyHz),
                                         std::to_string(melodyLevel), "-"}, "melody-again"));
        players.push_back(server->spawn({TESSALY_TEST_TONE, "Chatter", "org.example.Chatter", std::to_string(chatterHz),
                                         std::to_string(chatterLevel), "-"}, "chatter-again"));
    });
    ASSERT_GT(timeline.blocks(), 10u);
    // In 50 ms blocks (see AMutedApplicationsNewProcessIsNeverHeard): the part of each block a
    // player was heard above the user's level.
    timeline.blockFrames = 2400;
    double chatterHeard = 0, melodyAbove = 0;
    for (std::size_t block = 0; block < timeline.blocks(); ++block) {
        const double chatter = timeline.level(block, chatterHz);
        const double melody = timeline.level(block, melodyHz);
        if (chatter >= 0.001) chatterHeard += 50 * chatter / chatterLevel;
        if (melody > userCeiling) melodyAbove += 50 * (melody - melodySet) / (melodyLevel - melodySet);
    }
    std::cout << "after the restart: chatter heard for " << chatterHeard << " ms, melody above the user's level for " << melodyAbove
              << " ms\n";
    EXPECT_LE(chatterHeard, 50) << appLog();
    EXPECT_LE(melodyAbove, 50) << appLog();
    EXPECT_TRUE(near(timeline.level(timeline.blocks() - 1, melodyHz), melodySet, 0.005)) << appLog();
}

// Two more players off the default output: one the user sent to the headset (as a mixer moves a
// stream), one naming the headset itself. The app is killed at instants taken from each of its
// roads, in order along each: its start, steady play (also stopped as a debugger stops it), its
// quit and its restart, up to the app the restart starts again. Test-side instants are events the
// test sees (a process, a key, a level, a line of the app's log); the others are the app's own
// points, where it dies by itself. Every time, without waiting for the app's next start, each
// player is back on its own output at its own level and no node, link or key of ours is left: the
// watcher started beside the app, or the quit's or restart's service, gives them back. A kill once
// the restart has scheduled its relaunch starts the app again by design: that app must take the
// players as the first held them, and leave nothing after its clean quit. Otherwise both sinks,
// recorded across the kill, hear every player back at its own level within a second of the kill
// (also where a quit's or a restart's service holds them: there is no app left to blend into),
// and never louder than that on the way.
TEST_F(AppProcessOverPipeWire, AfterAKillAtAnyInstantEveryPlayerIsBackOnItsOwnOutputWithNothingOfOursLeft) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    constexpr double routedHz = 660, namedHz = 1500;
    const std::string headset = PrivatePipeWire::headset;
    // Without the players' shared role, so that each has an output of its own remembered.
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Routed", "org.example.Routed", std::to_string(routedHz), "0.3", "-", "-", "media.role="},
                            "routed"), 0);
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Named", "org.example.Named", std::to_string(namedHz), "0.25", headset, "-", "media.role="},
                            "named"), 0);
    ASSERT_TRUE(server->moveOnceLinked("Routed", headset));
    // The session manager saves the user's move a second later.
    ASSERT_TRUE(test::eventually([&] { return server->savedRouting().find("org.example.Routed:target=" + headset) != std::string::npos; }, PrivatePipeWire::eventDeadline))
        << "WirePlumber did not save the user's move:\n" << server->savedRouting();
    auto onHeadset = [](const std::vector<double>& levels) { return near(levels[0], 0.3, 0.005) && near(levels[1], 0.25, 0.005); };
    ASSERT_TRUE(onHeadset(LevelMeter::levelsOnceSettled(headset, {routedHz, namedHz}, onHeadset, PrivatePipeWire::eventDeadline, 300ms)))
        << "the routed players are not heard on the headset";
    test::SoundCheck check(*server, {output, headset}, {melodyHz, chatterHz, routedHz, namedHz});
    const std::optional<test::SoundState> routedBefore = check.take();
    ASSERT_TRUE(routedBefore);
    const std::optional<Dump> dumpBefore = dump();
    ASSERT_TRUE(dumpBefore && std::ranges::any_of(dumpBefore->keys, [](const std::string& key) {
        return key.starts_with("default Routed target.object=");
    })) << "pw-dump does not show the user's move";

    std::string metadata;  // as last read
    auto keysOfOurs = [&] {
        metadata.clear();
        return !server->run({"pw-metadata", "-n", "default"}, &metadata) || metadata.find("key:'tessaly.") != std::string::npos;
    };
    const auto appPid = [&] { return static_cast<pid_t>(app.processId()); };

    // Each player at its own level on its own sink.
    struct OwnLevels {
        const char* sink;
        std::vector<std::pair<double, double>> tones;  // frequency, own level
        bool heard(const Timeline& timeline, std::size_t block) const {
            return std::ranges::all_of(tones, [&](const auto& tone) { return near(timeline.level(block, tone.first), tone.second, 0.01); });
        }
    };
    const std::vector<OwnLevels> ownLevels = {
        {output, {{melodyHz, melodyLevel}, {chatterHz, chatterLevel}}},
        {PrivatePipeWire::headset, {{routedHz, 0.3}, {namedHz, 0.25}}},
    };
    constexpr auto backWithin = 1000ms;

    // What each instant's way there has done so far; all cleared before each instant.
    bool holding = false, stopped = false, givenBack = false, continued = false, asked = false;
    bool stopsGroup = false;  // a stop stops the app's whole process group
    Clock::time_point serviceAloneSince{};
    auto holds = [&] { return holding = holding || heardAt(melodySet, 0, 0.005); };
    // Asks the app, once it holds the players, to quit (SIGUSR1) or restart (SIGUSR2), once.
    auto askOnce = [&](int signal) {
        if (!asked && holds()) asked = ::kill(appPid(), signal) == 0;
        return asked;
    };
    auto logged = [&](const std::string& line) { return appLog().find(line) != std::string::npos; };
    // The app's release watcher, or 0.
    auto watcher = [&] {
        const std::filesystem::path helper = std::filesystem::canonical(TESSALY_APP_PROGRAM).parent_path() / "tessaly-handoff";
        for (const Process& process : processes()) {
            if (process.parent == appPid() && process.state != 'Z' && process.program == helper &&
                process.commandLine.find(StreamReleaseWatcher::roleArgument) != std::string::npos) {
                return process.pid;
            }
        }
        return pid_t{0};
    };
    auto watcherRuns = [&] { return watcher() > 0; };
    // Its watcher killed once the app holds the players, until the app has started another.
    pid_t killedWatcher = 0;
    auto watcherStartedAgain = [&] {
        const pid_t running = watcher();
        if (killedWatcher == 0 && running > 0 && holds()) {
            killedWatcher = running;
            ::kill(running, SIGKILL);
        }
        return killedWatcher > 0 && running > 0 && running != killedWatcher;
    };
    // Signals the app, or its whole group where the instant stops the group; never pid 0 (this
    // test's own group) once the app has ended.
    auto signalStopped = [&](int signal) {
        const pid_t pid = appPid();
        return pid > 0 && ::kill(stopsGroup ? -pid : pid, signal) == 0;
    };
    auto stop = [&] {
        if (!stopped && holds()) stopped = signalStopped(SIGSTOP);
        return stopped;
    };
    // The watcher lets go of a stopped app's players: heard at their own levels, but for the muted
    // chatter, which it leaves held.
    auto givenBackWhileStopped = [&] { return stop() && (givenBack = givenBack || heardAt(melodyLevel, 0, 0.01)); };
    auto takenBackAfterAStop = [&] {
        if (!givenBackWhileStopped()) return false;
        if (!continued) continued = signalStopped(SIGCONT);
        return heardAt(melodySet, 0, 0.005);
    };
    // Asked to quit once it holds the players (again while it asks about the muted chatter), until
    // its quit service holds them.
    auto quitServiceHolds = [&] {
        if (!holds()) return false;
        ::kill(appPid(), SIGUSR1);
        return std::ranges::any_of(ourNodes(), [](const std::string& name) { return PrivatePipeWire::isHoldingNodeOf(name, "quit-transition"); });
    };
    // Asked to quit once it holds the players, until the routing of one of them names its quit
    // service's holding node (the service takes them over; the session manager links them there).
    auto quitServiceTakes = [&] {
        if (!quitServiceHolds()) return false;
        const std::optional<PrivatePipeWire::Graph> now = PrivatePipeWire::graph();
        if (!now || !keysOfOurs()) return false;
        return std::ranges::any_of(now->nodes, [&](const auto& node) {
            return PrivatePipeWire::isHoldingNodeOf(node.first, "quit-transition") &&
                   metadata.find("key:'target.object' value:'" + node.second.serial + "'") != std::string::npos;
        });
    };
    // The app asked to quit has ended, and `after` later its quit service still holds the players
    // alone (it ends once its blend to their own levels is done, 2 s after the app's end; should
    // it have ended already, there is no one left to kill).
    auto serviceAloneFor = [&](std::chrono::milliseconds after) -> std::function<bool()> {
        return [&, after] {
            if (serviceAloneSince == Clock::time_point{}) {
                if (app.state() != QProcess::NotRunning) {
                    if (holds() && appPid() > 0) ::kill(appPid(), SIGUSR1);
                    app.waitForFinished(50);
                    return false;
                }
                if (quitService() == 0) return false;
                serviceAloneSince = Clock::now();
            }
            return Clock::now() - serviceAloneSince >= after || quitService() == 0;
        };
    };
    // The app its restart started, once it holds the players as the first did.
    auto relaunchedHolds = [&] {
        if (!askOnce(SIGUSR2)) return false;
        // Collected at once: until then the relauncher waits for it.
        if (app.state() != QProcess::NotRunning) app.waitForFinished(50);
        collectEnded();
        relaunched = relaunchedApp();
        return relaunched > 0 && holdsTheAudioAlone(relaunched) && heardAt(melodySet, 0, 0.005);
    };

    enum class Relaunch { never, always, either };
    // Whom the kill hits: the app, its whole process group (the app with the quit service it
    // started, as `kill -9 -<pgid>` or a terminal's end does; the watcher, in a session of its own,
    // is left), or the quit service alone once the app has ended.
    enum class Victim { app, appGroup, quitService };
    struct Instant {
        const char* name;
        // Test-side: reached (polled; it may drive the app there), then the test kills the app, or
        // the app its restart started once there is one.
        std::function<bool()> reached;
        // App-side: the point where the app dies by itself, asked to quit or restart (`askedWith`)
        // once it holds the players.
        std::string_view diesAt = {};
        int askedWith = 0;
        Relaunch relaunch = Relaunch::never;  // what the design does after the kill
        Victim victim = Victim::app;
    };
    const std::vector<Instant> instants = {
        // Its start.
        {"as soon as it runs", [] { return true; }},
        {"once its watcher runs", watcherRuns},
        {"once its holding node is in the graph", [&] { return !ourNodes().empty(); }},
        {"as it begins to take the players", keysOfOurs},
        {"once it holds them at the remembered levels", holds},
        {"once it started its watcher again after a kill of it", watcherStartedAgain},
        // Steady play, also stopped as a debugger stops it.
        {"stopped while it holds them", stop},
        {"stopped, once its watcher gave them back", givenBackWhileStopped},
        {"once it took them back after a stop", takenBackAfterAStop},
        // Its quit.
        {"asked to quit", [&] { return askOnce(SIGUSR1) && logged("Quit test control received"); }},
        {"in its quit, as it records its hand-over", {}, killpoint::hostAfterActive, SIGUSR1},
        {"in its quit, once it launched its quit service", {}, killpoint::hostAfterLaunch, SIGUSR1},
        {"in its quit, once its quit service holds the players", quitServiceHolds},
        {"in its quit, once it committed the hand-over", {}, killpoint::quitAfterCommit, SIGUSR1},
        // Its restart, and the app the restart starts again.
        {"asked to restart", [&] { return askOnce(SIGUSR2) && logged("Restart test control received"); }, {}, 0, Relaunch::either},
        {"in its restart, as it records its hand-over", {}, killpoint::hostAfterActive, SIGUSR2},
        {"in its restart, once it launched its service", {}, killpoint::hostAfterLaunch, SIGUSR2},
        {"in its restart, once its service is ready", {}, killpoint::restartAfterServiceReady, SIGUSR2},
        {"in its restart, once it committed the hand-over", {}, killpoint::restartAfterCommit, SIGUSR2},
        {"in its restart, once its relaunch is scheduled", {}, killpoint::relauncherAfterSchedule, SIGUSR2, Relaunch::always},
        {"relaunched, once it adopted the restart's service", {}, killpoint::relaunchAfterAdoption, SIGUSR2},
        {"relaunched, as it takes the players back", {}, killpoint::relaunchAfterReturnTime, SIGUSR2},
        {"relaunched, once it holds them", relaunchedHolds},
        // The app's whole process group, the app's start and steady play to its quit and restart.
        {"its group, as soon as it runs", [] { return true; }, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, once its watcher runs", watcherRuns, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, as it begins to take the players", keysOfOurs, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, once it holds them", holds, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group stopped while it holds them", stop, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group stopped, once the watcher gave them back", givenBackWhileStopped, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, once it took them back after a stop", takenBackAfterAStop, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, asked to quit", [&] { return askOnce(SIGUSR1) && logged("Quit test control received"); }, {}, 0,
         Relaunch::never, Victim::appGroup},
        {"its group, as its quit service takes the players", quitServiceTakes, {}, 0, Relaunch::never, Victim::appGroup},
        {"its group, asked to restart", [&] { return askOnce(SIGUSR2) && logged("Restart test control received"); }, {}, 0,
         Relaunch::either, Victim::appGroup},
        // The quit service alone, from the app's end through its blend.
        {"the quit service, as the app has ended", serviceAloneFor(0ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 150 ms after the app's end", serviceAloneFor(150ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 300 ms after the app's end", serviceAloneFor(300ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 450 ms after the app's end", serviceAloneFor(450ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 600 ms after the app's end", serviceAloneFor(600ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 750 ms after the app's end", serviceAloneFor(750ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 900 ms after the app's end", serviceAloneFor(900ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 1050 ms after the app's end", serviceAloneFor(1050ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 1200 ms after the app's end", serviceAloneFor(1200ms), {}, 0, Relaunch::never, Victim::quitService},
        {"the quit service, 1350 ms after the app's end", serviceAloneFor(1350ms), {}, 0, Relaunch::never, Victim::quitService},
    };
    for (std::size_t index = 0; index < instants.size(); ++index) {
        const Instant& instant = instants[index];
        SCOPED_TRACE(instant.name);
        holding = stopped = givenBack = continued = asked = false;
        stopsGroup = instant.victim == Victim::appGroup;
        serviceAloneSince = {};
        killedWatcher = 0;
        relaunched = 0;
        // A home of its own: nothing an earlier kill left in the app's folders meets this start.
        useHome("killed-" + std::to_string(index));
        remember(rememberedSettings);
        // Both sinks recorded from before the app's start until every player has been back at its
        // own level for a second after the kill (steady ticks; 0 until then).
        std::atomic<Clock::rep> killedAt = 0;
        std::vector<std::unique_ptr<BackgroundRecording>> recordings;
        if (instant.relaunch != Relaunch::always) {
            for (const OwnLevels& own : ownLevels) {
                recordings.push_back(std::make_unique<BackgroundRecording>(own.sink, 150s, [&killedAt, &own](const Timeline& recent) {
                    const Clock::rep at = killedAt.load();
                    if (at == 0 || recent.blocks() < 10 || recent.blockStart(recent.blocks() - 10) < Clock::time_point(Clock::duration(at))) return false;
                    return recent.heldFor(1s, [&](std::size_t block) { return own.heard(recent, block); });
                }));
                ASSERT_TRUE(recordings.back()->began()) << "the monitor of " << own.sink << " cannot be recorded";
            }
        }
        startApp(instant.diesAt);
        Clock::time_point killed;
        if (instant.diesAt.empty()) {
            ASSERT_TRUE(test::eventually(instant.reached, PrivatePipeWire::eventDeadline)) << appLog();
            killed = Clock::now();
            if (relaunched > 0) {
                // Collected before anything looks for a relaunch: a kill's signal lands a moment
                // after kill() returns, and until then the app counts as started again.
                ASSERT_TRUE(endChild(relaunched, SIGKILL)) << "the app the restart started did not end";
                relaunched = 0;
            } else if (instant.victim == Victim::quitService) {
                if (const pid_t service = quitService(); service > 0) {
                    ::kill(service, SIGKILL);
                } else {
                    std::cout << "killed " << instant.name << ": the quit service had already ended\n";
                }
            } else if (const pid_t pid = appPid(); pid > 0) {
                ::kill(instant.victim == Victim::appGroup ? -pid : pid, SIGKILL);
            }
        } else {
            // Quit asked for again (no more often than a person clicks) while it asks about the
            // muted chatter; a restart is asked for once.
            Clock::time_point lastAsked;
            ASSERT_TRUE(test::eventually([&] {
                collectEnded();
                if (reachedToDie(instant.diesAt)) return true;
                if (app.state() == QProcess::NotRunning || !holds()) return false;
                if (instant.askedWith == SIGUSR1 ? Clock::now() - lastAsked >= 250ms : !asked) {
                    asked = ::kill(appPid(), instant.askedWith) == 0;
                    lastAsked = Clock::now();
                }
                // The app collected as soon as it ends: until then it counts as alive.
                app.waitForFinished(50);
                return reachedToDie(instant.diesAt);
            }, PrivatePipeWire::eventDeadline)) << "the app never reached " << instant.diesAt << "\n" << appLog();
            killed = lastMarked();
        }
        killedAt = killed.time_since_epoch().count();
        app.waitForFinished(30000);
        ASSERT_EQ(app.state(), QProcess::NotRunning) << appLog();
        const auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count(); };

        collectEnded();
        // A relaunch the design makes is waited for: the relauncher may be between the app's end
        // and its first look at it.
        const bool relaunchCame = instant.relaunch == Relaunch::always
                                      ? test::eventually([&] { return relaunchUnderWay(); }, PrivatePipeWire::eventDeadline)
                                      : relaunchUnderWay();
        if (instant.relaunch != Relaunch::either) {
            EXPECT_EQ(relaunchCame, instant.relaunch == Relaunch::always) << "after the kill the app was started again: "
                                                                          << relaunchCame << "\n" << appLog();
        }
        if (relaunchCame) {
            // By design: the app its restart starts takes the players as the first held them, and
            // after its clean quit nothing is left.
            pid_t again = 0;
            ASSERT_TRUE(test::eventually([&] {
                collectEnded();
                again = relaunchedApp();
                return again > 0 && holdsTheAudioAlone(again) && heardAt(melodySet, 0, 0.005);
            }, PrivatePipeWire::eventDeadline)) << "the app the restart started does not hold the players\n" << graphStatus();
            relaunched = again;
            ASSERT_TRUE(quitChild(again)) << "the app the restart started did not quit";
            relaunched = 0;
            std::cout << "killed " << instant.name << ": started again by its restart, quit " << since() << " ms after the kill\n";
        }
        ASSERT_TRUE(test::eventually([&] {
            collectEnded();
            return !keysOfOurs();
        }, PrivatePipeWire::eventDeadline)) << "keys of ours left after the kill\n" << metadata << graphStatus() << appLog();
        const auto keysGone = since();
        test::eventually([&] {
            const std::optional<test::SoundState> now = check.take();
            return now && test::SoundCheck::differences(*routedBefore, *now).empty();
        }, 60s);
        std::cout << "killed " << instant.name << ": no key of ours left " << keysGone << " ms after, as before " << since() << " ms after\n";
        EXPECT_EQ(check.differencesFrom(*routedBefore, 60s), "") << appLog();
        // Measured on the recordings from the kill on: the start of the first 0.1 s block from
        // which each sink plays every player of its own at its own level, dropouts aside.
        for (std::size_t sink = 0; sink < recordings.size() && !relaunchCame; ++sink) {
            const OwnLevels& own = ownLevels[sink];
            const Timeline whole = recordings[sink]->take();
            ASSERT_TRUE(whole.blocks() > 0 && whole.recordingBegan <= killed) << own.sink << ": the recording does not reach back to the kill";
            const Timeline after = whole.from(killed);
            const auto back = after.keptFrom([&](std::size_t block) { return own.heard(after, block); });
            auto levelsAt = [&](std::size_t block) {
                std::ostringstream levels;
                levels << std::chrono::duration_cast<std::chrono::milliseconds>(after.blockStart(block) - killed).count() << " ms:";
                for (const auto& tone : own.tones) levels << " " << tone.first << " Hz " << after.level(block, tone.first);
                return levels.str();
            };
            std::string heard;
            for (std::size_t block = 0; block < std::min<std::size_t>(after.blocks(), 40); ++block) heard += "  " + levelsAt(block) + "\n";
            ASSERT_TRUE(back) << own.sink << ": the players never came back to their own levels\n" << heard;
            const auto took = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*back - killed), 0ms);
            std::cout << "killed " << instant.name << ": every player back at its own level on " << own.sink << " " << took.count()
                      << " ms after the kill\n";
            EXPECT_LE(took, backWithin) << own.sink << ": the players came back " << took.count() << " ms after the kill\n" << heard;
            // On the way no player is heard louder than its own level (a blare), as two paths at
            // once or a gain left on would make it.
            for (std::size_t block = 0; block < after.blocks(); ++block) {
                const bool louder = std::ranges::any_of(own.tones, [&](const auto& tone) { return after.level(block, tone.first) > tone.second * 1.25 + 0.01; });
                if (louder) {
                    ADD_FAILURE() << own.sink << ": louder than the players' own levels after the kill, at " << levelsAt(block);
                    break;
                }
            }
        }
        std::string left;
        EXPECT_TRUE(test::eventually([&] { return (left = oursInTheDump(*dumpBefore)).empty(); }, PrivatePipeWire::eventDeadline))
            << "pw-dump shows of ours after the kill:\n" << left;
        // Nothing of ours runs on into the next instant (a restart's service ends by its wait's end).
        std::vector<pid_t> running;
        EXPECT_TRUE(test::eventually([&] { return (running = oursRunning()).empty(); }, 60s))
            << "still running:\n" << commandLines(running) << graphStatus();
        // The session manager still hears the routing metadata's changes; a kill that landed
        // while a process of ours was binding it would leave every later instant unheard.
        EXPECT_EQ(server->metadataChangesHeldBack(), "") << "after the kill " << instant.name;
        if (HasFailure()) break;
    }
}

// The session manager's saved state (every file WirePlumber keeps under its state folder: the
// streams' and the sinks' remembered volumes and outputs, the default devices), copied before the
// app's first launch, over 20 launches of the app, each one playing the players at the remembered
// levels and ending with a clean quit through its quit service: not one line is added, changed or
// lost, so none of our nodes is saved (they come and go at every launch; the first launch is where a
// node of ours would be saved, and a saved one is never forgotten, so what the 20th leaves shows
// every launch's). The session manager still saves the user's own choices: a player the user moves
// to the headset while the app holds it is remembered there, that alone changes, and it plays there
// after the quit.
TEST_F(AppProcessOverPipeWire, LaunchesLeaveTheSessionManagersSavedStateAsItWasButForTheUsersOwnMove) {
    using SavedState = std::map<std::string, std::set<std::string>>;  // lines by file
    const std::filesystem::path folder = server->folder() / "state" / "wireplumber";
    auto saved = [](const std::filesystem::path& from) {
        SavedState state;
        std::error_code ignored;
        for (const auto& file : std::filesystem::directory_iterator(from, ignored)) {
            std::istringstream lines(test::readText(file.path()));
            std::set<std::string>& kept = state[file.path().filename().string()];
            // Saved whole from a table at every change of any entry (also the players' routing,
            // which a launch rewrites as it was): the order of the lines, and of the fields of a
            // value saved as JSON (0.5's), may change with every save, while the entries do not.
            for (std::string line; std::getline(lines, line);) {
                const std::size_t equals = line.find('=');
                if (equals != std::string::npos) {
                    const Json value = Json::parse(line.substr(equals + 1), nullptr, false);
                    if (!value.is_discarded()) line = line.substr(0, equals + 1) + value.dump();
                }
                kept.insert(line);
            }
        }
        return state;
    };
    // The session manager saves a second after the last change: what it holds once that long has
    // passed without one (a change restarts the wait).
    auto settled = [&] {
        SavedState state = saved(folder);
        auto stillSince = Clock::now();
        const auto until = stillSince + PrivatePipeWire::eventDeadline;
        while (Clock::now() - stillSince < 2500ms && Clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            if (SavedState now = saved(folder); now != state) {
                state = std::move(now);
                stillSince = Clock::now();
            }
        }
        return state;
    };
    // The lines one state gained and lost against another.
    auto changes = [](const SavedState& from, const SavedState& to) {
        std::vector<std::string> gained, lost;
        for (const auto& [file, lines] : to) {
            const auto was = from.find(file);
            for (const std::string& line : lines) {
                if (was == from.end() || !was->second.contains(line)) gained.push_back(file + ": " + line);
            }
        }
        for (const auto& [file, lines] : from) {
            const auto is = to.find(file);
            for (const std::string& line : lines) {
                if (is == to.end() || !is->second.contains(line)) lost.push_back(file + ": " + line);
            }
        }
        return std::pair(gained, lost);
    };
    auto shown = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    };
    // Quit as the menu asks for it, the question about the muted chatter answered "continue".
    auto quit = [&] {
        bool ended = false;
        for (auto until = Clock::now() + 60s; !ended && Clock::now() < until;) {
            ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
            ended = app.waitForFinished(250) || app.state() == QProcess::NotRunning;
        }
        ASSERT_TRUE(ended) << appLog();
        ASSERT_EQ(app.exitStatus(), QProcess::NormalExit) << appLog();
    };
    settled();
    const std::filesystem::path copy = folders / "state-before-the-first-launch";
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    const SavedState neverLaunched = saved(copy);
    ASSERT_FALSE(neverLaunched.empty()) << "the session manager saved nothing under " << folder;

    for (int launch = 1; launch <= 20; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        startAppHeardAt(rememberedSettings, melodySet, 0);
        quit();
        if (HasFatalFailure()) return;
        // Back as before (which the next launch starts from), also WirePlumber's saved routing.
        ASSERT_EQ(sound->differencesFrom(*before, 30s), "") << appLog();
        if (launch == 1 || launch == 20) {
            const auto [gained, lost] = changes(neverLaunched, settled());
            EXPECT_EQ(shown(gained), "") << "gained";
            EXPECT_EQ(shown(lost), "") << "lost";
        }
    }

    // A player keyed by its own application id (without the others' shared role), on the default
    // output until the user moves it.
    constexpr double routedHz = 660, routedLevel = 0.3;
    const std::string headset = PrivatePipeWire::headset;
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Routed", "org.example.Routed", std::to_string(routedHz),
                             std::to_string(routedLevel), "-", "-", "media.role="}, "routed"), 0);
    auto routedOn = [&](const std::string& sink) {
        auto atItsLevel = [&](const std::vector<double>& levels) { return near(levels[0], routedLevel, 0.005); };
        return atItsLevel(LevelMeter::levelsOnceSettled(sink, {routedHz}, atItsLevel, PrivatePipeWire::eventDeadline, 300ms));
    };
    ASSERT_TRUE(routedOn(output)) << "the routed player is not heard on the default output";
    const SavedState beforeTheMove = settled();

    startAppHeardAt(rememberedSettings, melodySet, 0);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(test::eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->feedsAHoldingNodeOf("Routed", "app"); },
                                 PrivatePipeWire::eventDeadline)) << "the app does not hold the routed player\n" << appLog();
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["Routed"].global), "target.object",
                             graph->nodes[headset].serial, "Spa:Id"}));
    const std::string usersMove = "org.example.Routed:target=" + headset;
    EXPECT_TRUE(test::eventually([&] { return server->savedRouting().find(usersMove) != std::string::npos; }, PrivatePipeWire::eventDeadline))
        << "the user's move is not saved while the app runs:\n" << server->savedRouting();
    quit();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(routedOn(headset)) << "the routed player does not play where the user sent it after the quit\n" << graphStatus();
    const SavedState afterTheMove = settled();
    EXPECT_NE(server->savedRouting().find(usersMove), std::string::npos) << server->savedRouting();
    const auto [gained, lost] = changes(beforeTheMove, afterTheMove);
    EXPECT_FALSE(gained.empty()) << "the user's move left nothing saved";
    for (const std::vector<std::string>* lines : {&gained, &lost}) {
        for (const std::string& line : *lines) {
            EXPECT_NE(line.find(":org.example.Routed"), std::string::npos) << "not the user's move: " << line;
        }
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

// A player the user sent to the headset before the app, sent back to the default output in another
// mixer while the app holds it (`pactl move-sink-input`, as pavucontrol moves a stream; PulseAudio's
// clients name the default output "-1"): when the app lets go, by a quit or a kill, the player
// stays on the default output, and the session manager no longer remembers the headset for it.
TEST_F(AppProcessOverPipeWire, AMoveBackToTheDefaultOutputInAnotherMixerIsKeptWhenTheAppLetsGo) {
    const std::string headset = PrivatePipeWire::headset;
    struct Round {
        const char* end;
        const char* player;
        double hz;
    };
    const std::vector<Round> rounds = {{"quit", "ReturnedBeforeQuit", 660}, {"kill", "ReturnedBeforeKill", 1500}};
    constexpr double playerLevel = 0.3;
    auto heardOn = [&](const std::string& sink, double hz, double level) {
        auto atLevel = [&](const std::vector<double>& levels) { return near(levels[0], level, 0.005); };
        return atLevel(LevelMeter::levelsOnceSettled(sink, {hz}, atLevel, PrivatePipeWire::eventDeadline, 300ms));
    };
    std::map<std::string, std::string> indexes;  // player: its pactl index, its node's serial
    // Moves a player as the user does, until it is heard there: the session manager misses a move
    // made while another client binds the routing metadata (docs/pipewire.md, "Missed moves").
    auto moveUntilHeard = [&](const char* player, const std::string& sink, double hz) {
        auto atLevel = [&](const std::vector<double>& levels) { return near(levels[0], playerLevel, 0.005); };
        // pipewire-pulse lists the stream once it has seen it.
        return test::eventually([&] {
            return server->run({"pactl", "move-sink-input", indexes[player], sink}) &&
                   atLevel(LevelMeter::levelsOnceSettled(sink, {hz}, atLevel, 5s, 300ms));
        }, 60s);
    };
    for (const Round& round : rounds) {
        // Without the players' shared role, so that each has an output of its own remembered.
        ASSERT_GT(server->spawn({TESSALY_TEST_TONE, round.player, std::string("org.example.") + round.player, std::to_string(round.hz),
                                 std::to_string(playerLevel), "-", "-", "media.role="}, round.player), 0);
        std::optional<PrivatePipeWire::Graph> graph;
        ASSERT_TRUE(test::eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->nodes.contains(round.player); },
                                     PrivatePipeWire::eventDeadline));
        indexes[round.player] = graph->nodes[round.player].serial;
        ASSERT_TRUE(moveUntilHeard(round.player, headset, round.hz)) << round.player << " is not heard on the headset";
    }
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.end);
        const std::string remembersHeadset = std::string("org.example.") + round.player + ":target=" + headset;
        ASSERT_TRUE(test::eventually([&] { return server->savedRouting().find(remembersHeadset) != std::string::npos; },
                                     PrivatePipeWire::eventDeadline)) << server->savedRouting();
        const std::optional<Dump> dumpBefore = dump();
        ASSERT_TRUE(dumpBefore);
        startAppHeardAt(rememberedSettings, melodySet, 0);
        ASSERT_TRUE(test::eventually([&] {
            const auto graph = PrivatePipeWire::graph();
            return graph && graph->feedsAHoldingNodeOf(round.player, "app");
        }, PrivatePipeWire::eventDeadline)) << "the app does not hold " << round.player << "\n" << appLog();
        // The app's bridge then plays it on the default output, at its own level (no volume set).
        ASSERT_TRUE(moveUntilHeard(round.player, output, round.hz)) << "the move back is not followed while the app runs\n" << appLog();
        const pid_t pid = static_cast<pid_t>(app.processId());
        if (std::string_view(round.end) == "kill") {
            ::kill(pid, SIGKILL);
        } else {
            // As the menu asks for it, the question about the muted chatter answered "continue".
            for (auto until = Clock::now() + 60s; app.state() != QProcess::NotRunning && Clock::now() < until;) {
                ::kill(pid, SIGUSR1);
                app.waitForFinished(250);
            }
        }
        ASSERT_TRUE(app.waitForFinished(30000) || app.state() == QProcess::NotRunning) << appLog();
        EXPECT_TRUE(heardOn(output, round.hz, playerLevel)) << round.player << " does not stay on the default output\n" << graphStatus();
        EXPECT_TRUE(heardOn(headset, round.hz, 0)) << round.player << " went back to the headset\n" << graphStatus();
        EXPECT_TRUE(test::eventually([&] { return server->savedRouting().find(remembersHeadset) == std::string::npos; },
                                     PrivatePipeWire::eventDeadline)) << "the session manager still remembers the headset:\n"
                                                                      << server->savedRouting();
        EXPECT_EQ(server->savedRoutingChangeWithin(server->savedRouting(), 3s), "");
        std::string left;
        EXPECT_TRUE(test::eventually([&] {
            left.clear();
            server->run({"pw-metadata", "-n", "default"}, &left);
            return left.find("key:'tessaly.") == std::string::npos;
        }, PrivatePipeWire::eventDeadline)) << "keys of ours left:\n" << left;
    }
}

// The app's whole process group stopped (SIGSTOP, as a terminal's ^Z stops it) for five seconds
// while it holds three players, one of them sent to the headset by the user: the watcher, in a
// session of its own, goes on and gives every player back, each heard on its own output at its own
// level while the app stands still, but for the muted chatter, which stays silent throughout;
// once it goes on, it takes them again with the remembered volume and mute, and only a move the
// user made meanwhile counts as one. How soon each came is printed (the aims: 2.5 s and 2 s).
TEST_F(AppProcessOverPipeWire, AStoppedAppLetsGoOfThePlayersAndTakesThemBackWhenItGoesOn) {
    constexpr double routedHz = 660, routedLevel = 0.3, witnessHz = 3000, witnessLevel = 0.05, plainHz = 2000, plainLevel = 0.15;
    const std::string headset = PrivatePipeWire::headset;
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Witness", "org.example.Witness", std::to_string(witnessHz), std::to_string(witnessLevel),
                             output, "-", "node.dont-reconnect=true"}, "witness"), 0);
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Plain", "org.example.Plain", std::to_string(plainHz), std::to_string(plainLevel), "-", "-",
                             "media.role="}, "plain"), 0);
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
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && timeline.level(block, chatterHz) < 0.002;
    };
    Clock::time_point stopped;
    const Timeline whileStopped = recordWhile(60000ms, [&] {
        stopped = Clock::now();
        ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
    }, [&](const Timeline& soFar) {
        // Stopped for five seconds at least, as a breakpoint holds it, and until the players have
        // been heard on their own for a second.
        return soFar.blockStart(soFar.blocks()) - soFar.recordingBegan >= 5s &&
               soFar.heldFor(1s, [&](std::size_t block) { return ownHeard(soFar, block); });
    });
    const auto own = whileStopped.settledFrom([&](std::size_t block) { return ownHeard(whileStopped, block); });
    if (!own) ::kill(-pid, SIGCONT);
    ASSERT_TRUE(own) << "the players are not heard at their own levels while the app is stopped; last block: melody "
                     << whileStopped.level(whileStopped.blocks() - 1, melodyHz) << " chatter "
                     << whileStopped.level(whileStopped.blocks() - 1, chatterHz) << "\n" << appLog();
    std::cout << "own levels back " << std::chrono::duration_cast<std::chrono::milliseconds>(*own - stopped).count()
              << " ms after the app was stopped\n";
    for (std::size_t block = 0; block < whileStopped.blocks(); ++block) {
        if (whileStopped.level(block, chatterHz) >= 0.002) {
            ADD_FAILURE() << "the muted chatter heard at " << whileStopped.level(block, chatterHz) << ", "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(whileStopped.blockStart(block) - stopped).count()
                          << " ms after the app was stopped\n" << appLog();
            break;  // the first tells
        }
    }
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
        ASSERT_EQ(::kill(-pid, SIGCONT), 0);
    }, [&](const Timeline& soFar) { return soFar.heldFor(2s, [&](std::size_t block) { return rememberedHeard(soFar, block); }); });
    const auto taken = afterwards.settledFrom([&](std::size_t block) { return rememberedHeard(afterwards, block); });
    ASSERT_TRUE(taken) << "the app did not take the players back at the remembered levels; last block: melody "
                       << afterwards.level(afterwards.blocks() - 1, melodyHz) << " chatter "
                       << afterwards.level(afterwards.blocks() - 1, chatterHz) << "\n" << appLog();
    std::cout << "remembered levels back " << std::chrono::duration_cast<std::chrono::milliseconds>(*taken - continued).count()
              << " ms after the app went on\n";
    // Taken back without a silence: each player plays where it was given back until the app's new
    // bridge reads it (50 ms read as it moves), and the muted chatter stays silent. In 25 ms
    // blocks, a whole number of the melody's periods, so that no other tone leaks into it.
    const Timeline sinceContinued = afterwards.from(continued);
    EXPECT_LE(longestDip(sinceContinued, melodyHz, melodySet, witnessHz, witnessLevel, continued, 25ms), 100ms)
        << "the melody fell silent after the app went on\n" << appLog();
    // Nor heard twice: on its output and through the app's new bridge until the session manager
    // has moved it off the output.
    EXPECT_EQ(heardTwice(sinceContinued, plainHz, plainLevel, continued), 0ms) << "the untouched player was heard twice\n" << appLog();
    for (std::size_t block = 0; block < sinceContinued.blocks(); ++block) {
        if (sinceContinued.level(block, chatterHz) >= 0.002) {
            ADD_FAILURE() << "the muted chatter heard at " << sinceContinued.level(block, chatterHz) << " after the app went on";
            break;  // the first tells
        }
    }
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
    // Taken back by one bridge, built for where the players play now: the user's move made while
    // the app stood still is known before it is built. Built for the headset still, it was followed
    // by a second hand-over once the move was seen, and bridges with a routed output between them
    // cannot crossfade (a dip of about 50 ms in every player).
    const std::size_t wentOn = log.rfind("failed: its node was removed");
    ASSERT_NE(wentOn, std::string::npos) << "no aggregate of the app failed while it stood still\n" << log;
    std::size_t handOvers = 0;
    for (std::size_t at = log.find("Protected tap handoff completed", wentOn); at != std::string::npos;
         at = log.find("Protected tap handoff completed", at + 1)) {
        ++handOvers;
    }
    EXPECT_EQ(handOvers, 1u) << "the players were handed over again after the app went on\n" << log.substr(wentOn);
}

// The quit service stopped on its own (SIGSTOP, a debugger) once the app has ended, before its
// blend is done: nothing of its would be heard until it goes on. The watcher lets go of it as of a
// stopped app: the melody is heard at its own level within a second, the chatter the user muted
// stays held while the service stands still. Going on, the service, whose filters are gone, leaves
// the melody where it plays (taken into its holding node, it was silent until the service ended),
// and at its end every player is at its own level with nothing of ours left.
TEST_F(AppProcessOverPipeWire, AQuitServiceStoppedAloneLetsGoOfThePlayersWithinASecond) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    constexpr double witnessHz = 3000, witnessLevel = 0.05;
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Witness", "org.example.Witness", std::to_string(witnessHz), std::to_string(witnessLevel),
                             output, "-", "node.dont-reconnect=true"}, "witness"), 0);
    startAppHeardAt(rememberedSettings, melodySet, 0);
    const pid_t pid = static_cast<pid_t>(app.processId());
    for (auto until = Clock::now() + 30s; app.state() != QProcess::NotRunning && Clock::now() < until;) {
        ::kill(pid, SIGUSR1);  // again while it asks about the muted chatter
        app.waitForFinished(250);
    }
    ASSERT_EQ(app.state(), QProcess::NotRunning) << appLog();
    const pid_t service = quitService();
    ASSERT_GT(service, 0) << "no quit service after the app's quit\n" << appLog();

    auto ownHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && timeline.level(block, chatterHz) < 0.002;
    };
    Clock::time_point stopped;
    const Timeline whileStopped = recordWhile(60000ms, [&] {
        stopped = Clock::now();
        ASSERT_EQ(::kill(service, SIGSTOP), 0);
    }, [&](const Timeline& soFar) { return soFar.heldFor(1s, [&](std::size_t block) { return ownHeard(soFar, block); }); });
    // Its blend not done before the stop: the service still holds the players.
    const bool stillHeld = std::ranges::any_of(ourNodes(), [](const std::string& name) { return PrivatePipeWire::isHoldingNodeOf(name, "quit-transition"); });
    const auto own = whileStopped.settledFrom([&](std::size_t block) { return ownHeard(whileStopped, block); });
    if (!stillHeld || !own) ::kill(service, SIGKILL);
    ASSERT_TRUE(stillHeld) << "the quit service had let go before it was stopped";
    ASSERT_TRUE(own) << "the melody is not heard at its own level while the quit service stands still; last block: melody "
                     << whileStopped.level(whileStopped.blocks() - 1, melodyHz) << " chatter "
                     << whileStopped.level(whileStopped.blocks() - 1, chatterHz);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*own - stopped);
    std::cout << "own level back " << took.count() << " ms after the quit service was stopped\n";
    EXPECT_LE(took, 1000ms);

    Clock::time_point continued;
    auto allOwn = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && near(timeline.level(block, chatterHz), chatterLevel, 0.01);
    };
    const Timeline afterwards = recordWhile(60000ms, [&] {
        continued = Clock::now();
        ::kill(service, SIGCONT);
    }, [&](const Timeline& soFar) { return soFar.heldFor(1s, [&](std::size_t block) { return allOwn(soFar, block); }); });
    EXPECT_TRUE(afterwards.settledFrom([&](std::size_t block) { return allOwn(afterwards, block); }))
        << "the players are not at their own levels once the quit service went on";
    // In 25 ms blocks, a whole number of the melody's periods.
    EXPECT_LE(longestDip(afterwards.from(continued), melodyHz, melodyLevel, witnessHz, witnessLevel, continued, 25ms), longestAllowedDip)
        << "the melody fell silent once the quit service went on";
    EXPECT_TRUE(test::eventually([&] { return oursRunning().empty() && ourNodes().empty(); }, PrivatePipeWire::eventDeadline))
        << graphStatus();
    EXPECT_EQ(sound->differencesFrom(*before, 20s), "") << "not as before the app's start";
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

// A quit gives every player back without a gap, also where the session manager relinks late (a
// loaded machine): each stream goes back to its own output while the app still plays it, and the
// app lets go of it once its output does. The session manager stands still (SIGSTOP) for 0.3 s of
// the recording from the quit on (SIGTERM, a logout's quit: the app gives the players back
// itself); a give-back that ended the app's sound first left every player silent that long. In
// 10 ms blocks from the quit: the untouched player and the melody never below half their levels
// for longer than a player may dip at the app's start, nor the muted chatter once heard at its
// own level; then everything is as before the app's start.
TEST_F(AppProcessOverPipeWire, AQuitGivesEveryPlayerBackWithoutAGapAlsoWhenTheSessionManagerRelinksLate) {
    constexpr double plainHz = 2000, plainLevel = 0.15, witnessHz = 3000, witnessLevel = 0.05;
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Plain", "org.example.Plain", std::to_string(plainHz), std::to_string(plainLevel)}, "plain"), 0);
    ASSERT_GT(server->spawn({TESSALY_TEST_TONE, "Witness", "org.example.Witness", std::to_string(witnessHz), std::to_string(witnessLevel),
                             output, "-", "node.dont-reconnect=true"}, "witness"), 0);
    startAppHeardAt(rememberedSettings, melodySet, 0);
    const pid_t pid = static_cast<pid_t>(app.processId());
    const pid_t sessionManager = server->sessionManagerPid();
    std::atomic<bool> standsStill = false, ended = false;
    auto goOn = [&] {
        if (standsStill.exchange(false)) ::kill(sessionManager, SIGCONT);
    };
    const std::shared_ptr<void> goesOnAtTheEnd(nullptr, [&](void*) { goOn(); });
    std::atomic<Clock::rep> asked{0};
    auto ownHeard = [](const Timeline& timeline, std::size_t block) {
        return near(timeline.level(block, melodyHz), melodyLevel, 0.01) && near(timeline.level(block, chatterHz), chatterLevel, 0.01);
    };
    const Timeline quit = recordWhile(60000ms, [&] {
        ASSERT_EQ(::kill(sessionManager, SIGSTOP), 0);
        standsStill = true;
        asked = Clock::now().time_since_epoch().count();
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ended = app.waitForFinished(30000);
    }, [&](const Timeline& soFar) {
        const Clock::time_point quitAt{Clock::duration(asked.load())};
        if (standsStill && soFar.blockStart(soFar.blocks()) - quitAt >= 300ms) goOn();
        return ended && !standsStill && soFar.heldFor(1s, [&](std::size_t block) { return ownHeard(soFar, block); });
    });
    goOn();
    ASSERT_TRUE(ended) << appLog();
    const Clock::time_point quitAt{Clock::duration(asked.load())};
    const Timeline fromQuit = quit.from(quitAt);
    ASSERT_TRUE(fromQuit.settledFrom([&](std::size_t block) { return ownHeard(fromQuit, block); }))
        << "the players are not back at their own levels\n" << appLog();
    EXPECT_LE(longestDip(fromQuit, plainHz, plainLevel, witnessHz, witnessLevel, quitAt), longestAllowedDip)
        << "the untouched player dipped\n" << appLog();
    EXPECT_LE(longestDip(fromQuit, melodyHz, melodySet, witnessHz, witnessLevel, quitAt), longestAllowedDip)
        << "the melody dipped\n" << appLog();
    Timeline fine = fromQuit;
    fine.blockFrames = 480;  // 10 ms, as longestDip reads
    std::size_t chatterBack = 0;
    while (chatterBack < fine.blocks() && fine.level(chatterBack, chatterHz) < chatterLevel / 2) ++chatterBack;
    EXPECT_LE(longestDip(fine.from(fine.blockStart(chatterBack)), chatterHz, chatterLevel, witnessHz, witnessLevel, quitAt),
              longestAllowedDip)
        << "the chatter dipped once heard\n" << appLog();
    EXPECT_EQ(sound->differencesFrom(*before, 20s), "") << "not as before the app's start";
}

// A quit by SIGTERM (a logout) after a pause of everything the app plays, with two players of one
// application started once the app holds the muted melody and chatter, so that they alone play
// through it. Each stream goes back to its own output, which plays it from about the cycle in which
// the app reads it as silence. Two faults played a player twice there (on 1.4, each in about one
// quit in three to six):
// - From the pause on, transition protection plays each buffer a cycle late: the buffer it still
//   held back then was heard beside the stream's own next one (in step for the echo, whose period
//   divides the cycle: twice its level).
// - Both come through their tap's one input, read until the last of them was relinked: the first
//   went from the app's sound only once the server had removed the app's links to it, heard twice
//   in the same cycles (in step for any tone).
// Three quits; in 10 ms blocks from each, neither rises to 1.6 times its own level (read: at most
// 1.25, where a new link carries a little before the app reads its stream as silence), and
// nothing of the app's is left.
TEST_F(AppProcessOverPipeWire, AQuitAfterAPauseGivesEveryPlayerBackWithoutHearingItTwice) {
    // 1500 Hz: a whole number of periods in a cycle of 256 to 2048 frames and in 10 ms; 2000 Hz: in 10 ms.
    constexpr double echoHz = 1500, plainHz = 2000, level = 0.15;
    constexpr const char* allMuted = R"({"hasCompletedPermissionIntroduction": true,
        "applicationMuted": {"org.example.Melody": true, "org.example.Chatter": true}})";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("quit " + std::to_string(round));
        startAppHeardAt(allMuted, 0, 0);
        std::vector<pid_t> players;
        for (const auto& [name, hz] : {std::pair{"Echo", echoHz}, std::pair{"Plain", plainHz}}) {
            players.push_back(server->spawn({TESSALY_TEST_TONE, name, "org.example.Duo", std::to_string(hz), std::to_string(level)}, name));
            ASSERT_GT(players.back(), 0);
        }
        auto bothHeld = [] {
            const auto graph = PrivatePipeWire::graph();
            return graph && graph->feedsAHoldingNodeOf("Echo", "app") && graph->feedsAHoldingNodeOf("Plain", "app");
        };
        ASSERT_TRUE(test::eventually(bothHeld, PrivatePipeWire::eventDeadline)) << "the app did not take the players\n" << graphStatus();
        auto ownLevels = [](const std::vector<double>& levels) { return near(levels[0], level, 0.01) && near(levels[1], level, 0.01); };
        const std::vector<double> held = LevelMeter::levelsOnceSettled(output, {echoHz, plainHz}, ownLevels, PrivatePipeWire::eventDeadline, 500ms);
        ASSERT_TRUE(!held.empty() && ownLevels(held)) << "the players are not heard at their own levels through the app\n" << appLog();

        const pid_t pid = static_cast<pid_t>(app.processId());
        Clock::time_point asked;
        bool ended = false;
        Timeline quit = recordWhile(20000ms, [&] {
            asked = Clock::now();
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            ended = app.waitForFinished(30000);
        }, [&](const Timeline& soFar) { return ended && soFar.blockStart(soFar.blocks()) - asked >= 2s; });
        ASSERT_TRUE(ended) << appLog();
        Timeline fromQuit = quit.from(asked);
        fromQuit.blockFrames = 480;  // 10 ms
        for (const double hz : {echoHz, plainHz}) {
            double loudest = 0;
            std::size_t where = 0;
            for (std::size_t block = 0; block < fromQuit.blocks(); ++block) {
                if (const double heard = fromQuit.level(block, hz); heard > loudest) {
                    loudest = heard;
                    where = block;
                }
            }
            std::cout << "quit " << round << ", " << hz << " Hz: at most " << loudest << " (its own level " << level << "), "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(fromQuit.blockStart(where) - asked).count()
                      << " ms after the quit\n";
            EXPECT_LT(loudest, level * 1.6) << hz << " Hz was heard twice at the quit\n" << appLog();
        }
        EXPECT_TRUE(test::eventually([&] { return ourNodes().empty(); }, PrivatePipeWire::eventDeadline)) << graphStatus();
        for (const pid_t player : players) server->end(player);
    }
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

    ASSERT_TRUE(test::eventually([&] { return holdsTheAudioAlone(relaunched); }, 45s))
        << "the relaunched app did not take the audio back alone";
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
