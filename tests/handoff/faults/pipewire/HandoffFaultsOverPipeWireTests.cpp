// The fault matrix's shard over a private PipeWire: the real app, its quit-transition service, its
// guardians and the relaunched app run over PipeWire with two players, and the quit and the
// restart through the relauncher are killed at each of their points and at random instants (the
// cases of FaultRun.cpp). Then an app takes over whatever is left and quits normally, and the
// sound must be as before the case: every sink's volume and mute, each player heard on its own
// output at its own level and nowhere else, WirePlumber's saved routing, no node or link of ours;
// the app's settings unchanged and no protection pending.
//
// One server for each shard process, started by its first case: every case leaves it as it found
// it, or fails.

#include "FaultRun.h"
#include "PrivatePipeWire.h"
#include "SoundCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using namespace faults;
using test::PrivatePipeWire;
using test::SoundCheck;
using test::SoundState;

// Beside the fixture's speakers (the default) and headset: a third sink, natively muted, that
// plays nothing.
constexpr const char* mutedSink = "tessaly_monitor";
constexpr double melodyHz = 440, chatterHz = 1000;

// Both applications at 0.5, so a quit hands over without asking; the melody routed by the app to
// the headset, where the chatter plays.
constexpr const char* faultSettings = R"({"hasCompletedPermissionIntroduction": true,
  "applicationVolumes": {"org.example.Melody": 0.5, "org.example.Chatter": 0.5},
  "applicationOutputDeviceUIDs": {"org.example.Melody": "tessaly_headset"}})";

class HandoffFaultsOverPipeWire : public FaultRun {
public:
    static void TearDownTestSuite() {
        // Through the whole suite the session manager still heard the routing metadata's changes.
        if (server) {
            EXPECT_EQ(server->metadataChangesHeldBack(), "") << "at the end of the suite";
        }
        sound.reset();
        initial.reset();
        server.reset();
    }

protected:
    void SetUp() override {
        if (auto missing = PrivatePipeWire::missingPrograms(); !missing.empty()) {
            GTEST_SKIP() << "needs PipeWire's programs (scripts/install-deps.sh); missing: " << missing.front();
        }
        FaultRun::SetUp();
        if (!server) {
            worldError = startWorld();
            // No case has begun: the server's are alone, but for what ended and waits to be collected.
            for (pid_t pid : living()) daemons.emplace(pid, startTimeOf(pid));
        }
        ASSERT_EQ(worldError, "") << "the private PipeWire did not come up as the cases need it";
        worldProcesses = daemons;
        // The service's start races the quit's 1.5 s to protect the audio: over PipeWire its bridge
        // connects and waits for the session manager to prepare its holding node, which a loaded
        // machine may not grant in time (then the quit goes on unprotected, and the service ends).
        racedHere = {"service.after-bridge-start", "service.standby"};
        test::writeText(settingsFile(), faultSettings);
    }

    void addWorldEnvironment(std::vector<std::string>& variables) const override {
        variables.push_back("TESSALY_AUDIO=pipewire");
    }
    std::string describeWorld() override {
        std::string status, metadata;
        server->run({"wpctl", "status"}, &status);
        server->run({"pw-metadata", "-n", "default"}, &metadata);
        return status + metadata + "WirePlumber's saved routing:\n" + server->savedRouting() + "The server's folder: " +
               server->folder().string() + "\n";
    }

    // The server with its three sinks at volumes of their own, the melody on the speakers as the
    // user chose for its kind (WirePlumber saves that), the chatter on the headset it names
    // itself; what it sounds like then is `initial`. What went wrong, or nothing.
    static std::string startWorld() {
        server = std::make_unique<PrivatePipeWire>();
        std::string error;
        if (!server->start(error)) return error;
        if (!server->createSink(mutedSink, "Monitor", 800)) return "the third sink was not made";
        std::optional<PrivatePipeWire::Graph> graph;
        auto has = [&](const std::vector<std::string>& names) {
            graph = PrivatePipeWire::graph();
            for (const std::string& name : names) {
                if (!graph || !graph->nodes.contains(name)) return false;
            }
            return true;
        };
        if (!test::eventually([&] { return has({mutedSink}); }, PrivatePipeWire::eventDeadline)) return "the third sink is not in the graph";
        auto idOf = [&](const std::string& name) { return std::to_string(graph->nodes.at(name).global); };
        for (const auto& [sink, volume] : {std::pair{PrivatePipeWire::speakers, "0.8"}, {PrivatePipeWire::headset, "0.6"},
                                           {mutedSink, "0.3"}}) {
            if (!server->run({"wpctl", "set-volume", idOf(sink), volume})) return std::string("no volume for ") + sink;
        }
        if (!server->run({"wpctl", "set-mute", idOf(mutedSink), "1"})) return "the third sink was not muted";

        // Both players are of one kind (role Music), which WirePlumber remembers one output for: the
        // user chose the speakers for it, as a mixer's move does; the chatter names the headset
        // itself (its own target.object), which outranks that.
        for (const auto& [name, frequency, level, target] :
             {std::tuple{"Melody", melodyHz, "0.2", "-"}, {"Chatter", chatterHz, "0.4", PrivatePipeWire::headset}}) {
            const std::string id = std::string("org.example.") + name;
            if (server->spawn({TESSALY_TEST_TONE, name, id, std::to_string(frequency), level, target}, name) <= 0) {
                return std::string("no player ") + name;
            }
        }
        if (!test::eventually([&] { return has({"Melody", "Chatter"}); }, PrivatePipeWire::eventDeadline)) return "the players are not in the graph";
        if (!server->moveOnceLinked("Melody", PrivatePipeWire::speakers)) return "the melody was not sent to the speakers";
        const bool placed = test::eventually([&] {
            return has({}) && graph->feeds("Melody", PrivatePipeWire::speakers) &&
                   graph->feeds("Chatter", PrivatePipeWire::headset) &&
                   server->savedRouting().find(PrivatePipeWire::speakers) != std::string::npos;
        }, PrivatePipeWire::eventDeadline);
        if (!placed) return "the players are not on their outputs, or WirePlumber did not save the user's choice";

        sound.emplace(*server, std::vector<std::string>{PrivatePipeWire::speakers, PrivatePipeWire::headset, mutedSink},
                      std::vector<double>{melodyHz, chatterHz});
        // Each player heard on its output alone, the same in two readings in a row: not the levels
        // of a monitor or a volume still settling.
        std::optional<SoundState> previous;
        const bool heard = test::eventually([&] {
            previous = std::exchange(initial, sound->take());
            if (!initial || !previous) return false;
            const auto& speakers = initial->toneLevels.at(PrivatePipeWire::speakers);
            const auto& headset = initial->toneLevels.at(PrivatePipeWire::headset);
            return speakers[0] > 0.05 && speakers[1] < 0.002 && headset[1] > 0.05 && headset[0] < 0.002 &&
                   SoundCheck::differences(*previous, *initial).empty();
        }, 30s);
        if (!heard) return "the players are not heard on their outputs alone, steadily";
        return {};
    }

    static inline std::unique_ptr<PrivatePipeWire> server;
    static inline std::optional<SoundCheck> sound;
    static inline std::optional<SoundState> initial;
    static inline std::string worldError;
    // The daemons and players of the server: children of this process, not of any case.
    static inline std::map<pid_t, std::uint64_t> daemons;
};

TEST_P(HandoffFaultsOverPipeWire, AKillAnywhereLeavesTheSoundAsItWas) {
    beginCase();
    const Json settingsBefore = userSettings();

    driveRoad();
    checkReachedPoints(true);
    ASSERT_TRUE(recover());

    // How soon is the session manager's on a loaded machine: printed, waited for generously.
    const auto recovered = std::chrono::steady_clock::now();
    EXPECT_EQ(sound->differencesFrom(*initial, 45s), "") << "the sound is not as before the case";
    std::cout << GetParam().name << ": the sound as before "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - recovered).count()
              << " ms after the recovering app ended (its checks included)\n";
    EXPECT_EQ(userSettings(), settingsBefore);
    expectNothingProtected();
}

INSTANTIATE_TEST_SUITE_P(Quit, HandoffFaultsOverPipeWire, ::testing::ValuesIn(quitCases), caseName);
INSTANTIATE_TEST_SUITE_P(Restart, HandoffFaultsOverPipeWire, ::testing::ValuesIn(restartCases), caseName);
INSTANTIATE_TEST_SUITE_P(Random, HandoffFaultsOverPipeWire, ::testing::ValuesIn(randomCases), caseName);

}  // namespace
}  // namespace tessaly
