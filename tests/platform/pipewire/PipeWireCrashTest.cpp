// A program holding taps and an aggregate is killed at every point of its set-up and at instants
// spread over it: every application must be
// back on its output at its own level at once, and the session manager's saved routing unchanged.

#include "LevelMeter.h"
#include "PipeWireFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tessaly::test {
namespace {

constexpr double altoHz = 440, bassHz = 1000;
constexpr double altoLevel = 0.2, bassLevel = 0.4;
// The tap holder's set-up, point by point (its --stop-at names), in the order it reaches them.
constexpr std::array<const char*, 6> setUpPoints = {"connected", "tap1", "tap2", "aggregate", "ioproc", "ready"};

class PipeWireCrashTest : public PipeWireTest {};

// Another process of ours plays through its aggregate, a filter rather than a stream: it is a
// process object all the same (the quit service and the app name each other so, to leave each
// other out), and stops being one when it ends.
TEST_F(PipeWireCrashTest, AHolderPlayingThroughItsAggregateIsAProcessObjectUntilItEnds) {
    const pid_t altoPid = play("tessaly-alto", "test.alto", altoHz, altoLevel);
    ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0; }, PrivatePipeWire::eventDeadline));
    const std::filesystem::path ready = server->folder() / "holder-ready";
    const pid_t holder = server->spawn({TESSALY_TEST_TAP_HOLDER, ready.string(), PrivatePipeWire::speakers,
                                        std::to_string(altoPid)}, "holder");
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, PrivatePipeWire::eventDeadline));
    EXPECT_TRUE(eventually([&] { return processOf(holder) != 0; }, PrivatePipeWire::eventDeadline)) << "the holder is no process object";
    server->end(holder);
    EXPECT_TRUE(eventually([&] { return processOf(holder) == 0; }, PrivatePipeWire::eventDeadline)) << "the ended holder is still a process object";
}

TEST_F(PipeWireCrashTest, AKilledHolderOfTapsLeavesEveryPlayerOnItsOutputAndTheSavedRoutingAsItWas) {
    const pid_t altoPid = play("tessaly-alto", "test.alto", altoHz, altoLevel);
    const pid_t bassPid = play("tessaly-bass", "test.bass", bassHz, bassLevel);
    ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0 && processOf(bassPid) != 0; }, PrivatePipeWire::eventDeadline));
    auto onSpeakers = [&] {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", PrivatePipeWire::speakers) &&
               graph->feeds("tessaly-bass", PrivatePipeWire::speakers);
    };
    ASSERT_TRUE(eventually(onSpeakers, PrivatePipeWire::eventDeadline));

    // The user chose the speakers for the bass's kind of stream, as a mixer's move does; the
    // session manager saves that a second later.
    std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(graph);
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["tessaly-bass"].global),
                             "target.object", graph->nodes[PrivatePipeWire::speakers].serial, "Spa:Id"}));
    ASSERT_TRUE(eventually([&] { return server->savedRouting().find(PrivatePipeWire::speakers) != std::string::npos; }, PrivatePipeWire::eventDeadline));
    const std::string savedBefore = server->savedRouting();

    const std::filesystem::path ready = server->folder() / "holder-ready";
    auto marker = [&](const std::string& point) {
        return point == "ready" ? ready : std::filesystem::path(ready.string() + "." + point);
    };
    auto startHolder = [&](const std::string& stopAt) {
        for (const char* point : setUpPoints) std::filesystem::remove(marker(point));
        std::vector<std::string> command = {TESSALY_TEST_TAP_HOLDER};
        if (!stopAt.empty()) command.push_back("--stop-at=" + stopAt);
        for (const std::string& argument : {ready.string(), std::string(PrivatePipeWire::speakers), std::to_string(altoPid),
                                            std::to_string(bassPid)}) {
            command.push_back(argument);
        }
        return server->spawn(command, "holder");
    };
    std::vector<long> relinkTimes;
    // Kills the holder, then waits for both players back on the speakers at their own levels.
    auto killAndCheck = [&](pid_t holder, const std::string& instant) {
        SCOPED_TRACE("killed " + instant);
        kill(holder, SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        // Looked at without pause: the time measured is the session manager's, not the poll's.
        bool relinked = onSpeakers();
        while (!relinked && std::chrono::steady_clock::now() - killed < PrivatePipeWire::eventDeadline) relinked = onSpeakers();
        const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
        if (!relinked) {
            std::string links, metadata;
            server->run({"pw-link", "-l"}, &links);
            server->run({"pw-metadata", "-n", "default"}, &metadata);
            if (const char* keep = std::getenv("TESSALY_KEEP_WIREPLUMBER_LOG")) {
                std::filesystem::copy_file(server->folder() / "logs" / "wireplumber.log", keep,
                                           std::filesystem::copy_options::overwrite_existing);
            }
            ADD_FAILURE() << "players not back on the speakers " << PrivatePipeWire::eventDeadline.count()
                          << " s after the kill\n" << links << metadata;
            return;
        }
        // How soon is a figure of the session manager's on this machine, printed at the end; on a
        // loaded machine it varies, so the test waits for the relink itself, not for a bound.
        relinkTimes.push_back(back.count());
        server->end(holder);

        // Both at their own levels: read again while a loaded machine's dropouts pull a reading down
        // (or its recovery up) for a moment; a player lost or doubled stays off.
        auto ownLevels = [](const std::vector<double>& levels) {
            return std::fabs(levels[0] - altoLevel) <= 0.002 && std::fabs(levels[1] - bassLevel) <= 0.002;
        };
        const std::vector<double> levels = LevelMeter::levelsOnceSettled(PrivatePipeWire::speakers, {altoHz, bassHz}, ownLevels,
                                                                         PrivatePipeWire::eventDeadline, 400ms, 100ms);
        ASSERT_EQ(levels.size(), 2u) << "the speakers could not be recorded";
        EXPECT_TRUE(ownLevels(levels)) << "alto at " << levels[0] << ", bass at " << levels[1];
    };

    // Every point of the set-up, held there and killed: covered on any machine, however fast.
    for (const char* point : setUpPoints) {
        for (int round = 0; round < 2 && !HasFailure(); ++round) {
            const pid_t holder = startHolder(point);
            ASSERT_GT(holder, 0);
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker(point)); }, PrivatePipeWire::eventDeadline))
                << "the holder never reached " << point;
            killAndCheck(holder, std::string("at ") + point);
        }
    }

    // Then free-running holders killed in the middle of a call: at instants spread over the set-up
    // time this machine takes, measured first, and past it.
    const pid_t measured = startHolder("");
    ASSERT_GT(measured, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker("connected")); }, PrivatePipeWire::eventDeadline));
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, PrivatePipeWire::eventDeadline));
    const auto setUp = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - connectedAt);
    killAndCheck(measured, "after its set-up");
    constexpr int spreadKills = 12;
    for (int step = 0; step < spreadKills && !HasFailure(); ++step) {
        const auto instant = setUp * (3 * step) / (2 * (spreadKills - 1));  // 0 to 1.5 times the set-up
        const pid_t holder = startHolder("");
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker("connected")); }, PrivatePipeWire::eventDeadline));
        std::this_thread::sleep_for(instant);
        killAndCheck(holder, std::to_string(instant.count()) + " us into a set-up of " + std::to_string(setUp.count()) + " us");
    }
    if (!relinkTimes.empty()) {
        std::sort(relinkTimes.begin(), relinkTimes.end());
        std::printf("players back on their output after a kill: median %ld ms, worst %ld ms of %zu kills\n",
                    relinkTimes[relinkTimes.size() / 2], relinkTimes.back(), relinkTimes.size());
    }

    // The session manager saves a second after the last change: the state holds still past that.
    EXPECT_EQ(server->savedRoutingChangeWithin(savedBefore, 2500ms), "");
}

// The session manager keeps the volume of every sink it saw by its name, for good: launch after
// launch, what it keeps of our holding node stays the same few lines.
TEST_F(PipeWireCrashTest, LaunchAfterLaunchTheSessionManagerKeepsNoMoreOfOurHoldingNode) {
    const pid_t altoPid = play("tessaly-alto", "test.alto", altoHz, altoLevel);
    ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0; }, PrivatePipeWire::eventDeadline));
    // Every line of the session manager's saved state that names our holding node (0.4's
    // restore-stream, 0.5's stream-properties; 0.5 is told to save none).
    auto keptOfOurs = [&] {
        std::set<std::string> lines;
        std::error_code ignored;
        for (const auto& saved : std::filesystem::directory_iterator(server->folder() / "state" / "wireplumber", ignored)) {
            std::ifstream file(saved.path());
            for (std::string line; std::getline(file, line);) {
                if (line.find("tessaly.hold.") != std::string::npos) lines.insert(line.substr(0, line.find('=')));
            }
        }
        return lines;
    };
    const std::filesystem::path ready = server->folder() / "holder-ready";
    std::set<std::string> afterFirst;
    for (int launch = 0; launch < 3; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        std::filesystem::remove(ready);
        const pid_t holder = server->spawn({TESSALY_TEST_TAP_HOLDER, ready.string(), PrivatePipeWire::speakers,
                                            std::to_string(altoPid)}, "holder");
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, PrivatePipeWire::eventDeadline));
        if (launch == 0) {
            // What the first launch leaves, once past the session manager's saving delay.
            std::this_thread::sleep_for(2500ms);
            afterFirst = keptOfOurs();
        }
        kill(holder, SIGKILL);
        server->end(holder);
    }
    // Past the session manager's saving delay of a second.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(keptOfOurs(), afterFirst);
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace
}  // namespace tessaly::test
