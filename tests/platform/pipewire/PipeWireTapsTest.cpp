// Process taps of the PipeWire layer with real players: the three mute behaviours as the output
// hears them, a stream taken over without a silent cycle, a stream's own routing given back when
// its tap goes, a link the session manager left behind removed while the stream is held or once it
// was given back, and what other mixers show of a held stream.

#include "LevelMeter.h"
#include "MetadataClient.h"
#include "PipeWireFixture.h"

#include "foundation/Log.h"
#include "foundation/text/Uuid.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <numbers>
#include <set>
#include <regex>
#include <sstream>


namespace tessaly::test {
namespace {

constexpr double altoHz = 440, altoLevel = 0.2, tolerance = 0.002;

class PipeWireTapsTest : public PipeWireTest {
public:
    void SetUp() override {
        PipeWireTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        altoPid = play("tessaly-alto", "test.alto", altoHz, altoLevel);
        ASSERT_TRUE(eventually([&] { return processOf(altoPid) != 0; }, PrivatePipeWire::eventDeadline));
    }

    AudioObjectID createTap(TapMuteBehavior behaviour, TapDescription& tap) {
        tap = TapDescription::stereoMixdownOf({processOf(altoPid)});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = behaviour;
        auto created = hardware->createProcessTap(tap);
        EXPECT_TRUE(created.ok());
        return created.value;
    }

    // Expects the alto at `expected` on `sink`, waiting for it as for any event: the server makes a
    // change on its own loop, which a loaded machine may delay.
    void expectAltoOn(const std::string& sink, double expected, const std::string& when) {
        const std::vector<double> heard = LevelMeter::levelsOnceSettled(
            sink, {altoHz}, [&](const std::vector<double>& levels) { return std::fabs(levels[0] - expected) <= tolerance; }, PrivatePipeWire::eventDeadline,
            600ms);
        EXPECT_NEAR(heard.empty() ? -1 : heard[0], expected, tolerance) << when;
    }

    pid_t altoPid = 0;
};

TEST_F(PipeWireTapsTest, EachMuteBehaviourSilencesTheDirectSoundWhenItSays) {
    // A split aggregate plays a cycle after the direct sound: the alto and its copy through ours
    // add up with the phase of one cycle between them, on the quantum fixed here.
    constexpr double quantum = 1024;
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(static_cast<int>(quantum))}));
    const double besideOurs =
        hardware->aggregatesSplit() ? 2 * std::fabs(std::cos(std::numbers::pi * altoHz * quantum / 48000)) : 2;
    struct Row {
        TapMuteBehavior behaviour;
        double beforeStart, started, stopped;  // times the alto's level on the speakers
    };
    const Row rows[] = {
        {TapMuteBehavior::unmuted, 1, besideOurs, 1},  // ours beside the direct sound
        {TapMuteBehavior::muted, 0, 1, 0},            // silent while the tap exists
        {TapMuteBehavior::mutedWhenTapped, 1, 1, 1},  // silent only while a started device reads it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("behaviour " + std::to_string(static_cast<int>(row.behaviour)));
        TapDescription tap;
        const AudioObjectID tapID = createTap(row.behaviour, tap);
        AudioDictionary description;
        description[aggregateKey::uid] = "tessaly-taps-test-" + tap.uuid;
        description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
        description[aggregateKey::subDevices] =
            AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
        description[aggregateKey::taps] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, tap.uuid}}});
        auto aggregate = hardware->createAggregateDevice(description);
        ASSERT_TRUE(aggregate.ok());
        auto proc = hardware->createIOProc(aggregate.value, [](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp&) {
            for (std::uint32_t f = 0; f < input[0].frameCount(); ++f) {
                output[0].data[f] = input[0].data[2 * f];
                output[1].data[f] = input[0].data[2 * f + 1];
            }
        });
        ASSERT_TRUE(proc.ok());

        expectAltoOn(PrivatePipeWire::speakers, row.beforeStart * altoLevel, "tap made");
        ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
        expectAltoOn(PrivatePipeWire::speakers, row.started * altoLevel, "started");
        ASSERT_EQ(hardware->stopDevice(aggregate.value, proc.value), status::ok);
        expectAltoOn(PrivatePipeWire::speakers, row.stopped * altoLevel, "stopped");
        // Started again after a pause, as a suspended bridge is.
        ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
        expectAltoOn(PrivatePipeWire::speakers, row.started * altoLevel, "started again");

        EXPECT_EQ(hardware->destroyIOProc(aggregate.value, proc.value), status::ok);
        EXPECT_EQ(hardware->destroyAggregateDevice(aggregate.value), status::ok);
        EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
        expectAltoOn(PrivatePipeWire::speakers, altoLevel, "heard directly once the tap is gone");
    }
}

// A bridge taking a heard stream over, as the app starts: its tap muted when tapped, the device
// started, then the mute made for good. The stream leaves its output only once the bridge has
// read it: on a split bridge, which plays a cycle after its capture side read, a stream moved off
// before that read was silent for a whole cycle. Long cycles (8192 frames, 171 ms) put the move
// before the read nearly every time without that wait, and show such a cycle plainly.
TEST_F(PipeWireTapsTest, AStreamTakenOverLeavesItsOutputOnlyOnceTheBridgeReadsIt) {
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "8192"}));
    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::mutedWhenTapped, tap);
    AudioDictionary description;
    description[aggregateKey::uid] = "tessaly-taps-test-" + tap.uuid;
    description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
    description[aggregateKey::subDevices] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
    description[aggregateKey::taps] = AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, tap.uuid}}});
    AudioObjectID aggregate = 0;
    AudioIOProcID proc = 0;
    std::size_t takenAt = 0;  // frames recorded when the bridge was made
    constexpr std::size_t blockFrames = 1200;  // 25 ms, eleven periods of the alto
    // Made, started and its mute made for good at once, as the app's bridge is: its capture side
    // has not run in the speakers' graph yet.
    const std::optional<std::vector<float>> heard = LevelMeter::recordMarking(
        PrivatePipeWire::speakers, 6000ms, 300ms, [&](const LevelMeter::RecordedFrames& recorded) {
            takenAt = recorded();
            auto made = hardware->createAggregateDevice(description);
            ASSERT_TRUE(made.ok());
            aggregate = made.value;
            auto created = hardware->createIOProc(aggregate, [](const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp&) {
                for (std::uint32_t f = 0; f < input[0].frameCount(); ++f) {
                    output[0].data[f] = input[0].data[2 * f];
                    output[1].data[f] = input[0].data[2 * f + 1];
                }
            });
            ASSERT_TRUE(created.ok());
            proc = created.value;
            ASSERT_EQ(hardware->startDevice(aggregate, proc), status::ok);
            tap.muteBehavior = TapMuteBehavior::muted;
            ASSERT_EQ(hardware->setPropertyData(tapID, {selector::tapDescription}, tap), status::ok);
            ASSERT_TRUE(eventually([&] {
                const auto graph = PrivatePipeWire::graph();
                return graph && !graph->feeds("tessaly-alto", PrivatePipeWire::speakers);
            }, PrivatePipeWire::eventDeadline)) << "the alto never left the speakers";
        });
    ASSERT_TRUE(heard);
    ASSERT_GT(heard->size(), takenAt + 40 * blockFrames) << "too little recorded after the bridge was made";
    const TonePhasors alto = TonePhasors::of(std::span(*heard).subspan(takenAt), altoHz, blockFrames);
    // Through the bridge at its own level at the end; never below half of it for longer than
    // two blocks on the way (a lost cycle is about seven).
    EXPECT_NEAR(std::abs(alto.blocks.back()), altoLevel, tolerance);
    const TonePhasors::Run silent = alto.longestRun([](std::complex<double> block) { return std::abs(block) < altoLevel / 2; });
    EXPECT_LE(silent.length, 2u) << "the alto fell silent for " << silent.length * 25 << " ms, "
                                 << silent.first * 25 << " ms after the bridge was made";

    EXPECT_EQ(hardware->destroyIOProc(aggregate, proc), status::ok);
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate), status::ok);
    EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
}

TEST_F(PipeWireTapsTest, AStreamGetsItsOwnRoutingBackWhenItsTapGoes) {
    // The user sent the alto to the headset, as a mixer's move does.
    auto onHeadset = [] {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", PrivatePipeWire::headset) && !graph->feeds("tessaly-alto", PrivatePipeWire::speakers);
    };
    ASSERT_TRUE(eventually([] { return PrivatePipeWire::graph()->nodes.contains("tessaly-alto"); }, PrivatePipeWire::eventDeadline));
    std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["tessaly-alto"].global), "target.object",
                             graph->nodes[PrivatePipeWire::headset].serial, "Spa:Id"}));
    ASSERT_TRUE(eventually(onHeadset, PrivatePipeWire::eventDeadline));

    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::muted, tap);
    EXPECT_TRUE(eventually([&] { return !onHeadset(); }, PrivatePipeWire::eventDeadline)) << "moved into the tap";
    expectAltoOn(PrivatePipeWire::headset, 0.0, "held by the tap");

    EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
    EXPECT_TRUE(eventually(onHeadset, PrivatePipeWire::eventDeadline)) << "back on the headset, not on the default output";
    expectAltoOn(PrivatePipeWire::headset, altoLevel, "on the headset again");
}

TEST_F(PipeWireTapsTest, AStreamPassingFromOneMutingTapToAnotherStaysInTheHoldingNode) {
    // The tap of every process holds the alto first, as the bridge's tap for the other
    // applications does; then the alto gets a tap of its own and the first one leaves it out.
    TapDescription everyone = TapDescription::stereoGlobalTapExcluding({});
    everyone.uuid = uuid::makeV4();
    everyone.muteBehavior = TapMuteBehavior::muted;
    auto everyoneTap = hardware->createProcessTap(everyone);
    ASSERT_TRUE(everyoneTap.ok());
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by the tap of every process");
    const std::string alto = std::to_string(PrivatePipeWire::graph()->nodes["tessaly-alto"].global);

    LogCapture log;
    TapDescription own;
    const AudioObjectID ownTap = createTap(TapMuteBehavior::muted, own);
    everyone.processes = {processOf(altoPid)};
    ASSERT_EQ(hardware->setPropertyData(everyoneTap.value, {selector::tapDescription}, everyone), status::ok);
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by its own tap");
    for (const std::string& message : log.messages()) {
        EXPECT_EQ(message.find("metadata: " + alto + " target."), std::string::npos) << "its routing was written: " << message;
    }

    EXPECT_EQ(hardware->destroyProcessTap(ownTap), status::ok);
    EXPECT_EQ(hardware->destroyProcessTap(everyoneTap.value), status::ok);
    expectAltoOn(PrivatePipeWire::speakers, altoLevel, "given back once both taps are gone");
}

// Another program moving a held stream (as a mixer does) is the user's choice: the stream stays
// held, so a muted application stays silent, and goes there when its tap goes.
void expectAHeldStreamMovedElsewhereIsFollowed(PipeWireTapsTest& test) {
    TapDescription tap;
    const AudioObjectID tapID = test.createTap(TapMuteBehavior::muted, tap);
    test.expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by the tap");
    std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(graph);
    ASSERT_TRUE(test.server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["tessaly-alto"].global),
                                  "target.object", graph->nodes[PrivatePipeWire::headset].serial, "Spa:Id"}));
    test.expectAltoOn(PrivatePipeWire::headset, 0.0, "still held after the other program's move");
    test.expectAltoOn(PrivatePipeWire::speakers, 0.0, "still held after the other program's move");

    EXPECT_EQ(test.hardware->destroyProcessTap(tapID), status::ok);
    test.expectAltoOn(PrivatePipeWire::headset, altoLevel, "given back where the other program sent it");
    test.expectAltoOn(PrivatePipeWire::speakers, 0.0, "given back where the other program sent it");
}

TEST_F(PipeWireTapsTest, AHeldStreamAnotherProgramMovesStaysHeldAndGoesThereWhenGivenBack) {
    expectAHeldStreamMovedElsewhereIsFollowed(*this);
}

// A program that left the routing metadata while binding it leaves the server telling no listener
// of its changes: the layer hears none of its own writes come back, reads the metadata afresh, and
// still follows the other program's move.
TEST_F(PipeWireTapsTest, AMoveIsFollowedAfterAnotherProgramLeftTheMetadataWhileBindingIt) {
    ASSERT_TRUE(server->leaveMetadataMidBind());
    expectAHeldStreamMovedElsewhereIsFollowed(*this);
}

// A stream that asks never to be reconnected could not be given back to its output if this program
// ended abruptly: a muting tap leaves it where it plays, at its own level, also one that starts
// while the tap holds another stream of its kind.
TEST_F(PipeWireTapsTest, AStreamThatMustNotBeReconnectedIsLeftOnItsOutput) {
    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::muted, tap);
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by the tap");
    constexpr double fixedHz = 1000, fixedLevel = 0.3;
    const pid_t fixedPid = play("tessaly-fixed", "test.alto", fixedHz, fixedLevel, "-", {}, {"node.dont-reconnect=true"});
    ASSERT_TRUE(eventually([&] { return processOf(fixedPid) != 0; }, PrivatePipeWire::eventDeadline));
    TapDescription fixedTap = tap;
    fixedTap.processes = {processOf(altoPid), processOf(fixedPid)};
    ASSERT_EQ(hardware->setPropertyData(tapID, {selector::tapDescription}, fixedTap), status::ok);
    const std::vector<double> heard = LevelMeter::levelsOnceSettled(
        PrivatePipeWire::speakers, {altoHz, fixedHz},
        [&](const std::vector<double>& levels) { return levels[0] <= tolerance && std::fabs(levels[1] - fixedLevel) <= tolerance; },
        PrivatePipeWire::eventDeadline, 600ms);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NEAR(heard[0], 0.0, tolerance) << "the alto is no longer held";
    EXPECT_NEAR(heard[1], fixedLevel, tolerance) << "the stream that must not be reconnected was moved";
}

// A stream goes back from a tap with one move, straight to where it played: each routing key state
// it passes through routes it to the holding node or there, never elsewhere, where the session
// manager may keep a link of an earlier move beside the new one.
TEST_F(PipeWireTapsTest, AStreamGoesStraightBackToItsOutputWhenItsTapGoes) {
    const pid_t chatterPid = play("tessaly-chatter", "test.chatter", 1000, 0.3, PrivatePipeWire::headset);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(eventually([&] {
        graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", PrivatePipeWire::speakers) &&
               graph->feeds("tessaly-chatter", PrivatePipeWire::headset) && processOf(chatterPid) != 0;
    }, PrivatePipeWire::eventDeadline));
    const std::string alto = std::to_string(graph->nodes["tessaly-alto"].global);
    const std::string headsetID = std::to_string(graph->nodes[PrivatePipeWire::headset].global);
    auto setKey = [&](const std::string& key, const std::string& value) {
        return server->run({"pw-metadata", "-n", "default", alto, key, value, "Spa:Id"});
    };

    // Both players are of one kind, whose output WirePlumber remembers; the chatter names the
    // headset itself (its own "target.object"), which a "target.node" key outranks.
    struct Row {
        const char* what;
        std::function<bool()> arrange;
        const char* stream;
        bool tapsBoth;
        std::set<std::string> returns;  // the routes it may take back, besides a target.object
    };
    const std::vector<Row> rows = {
        {"the chatter, beside the alto the user sent to the speakers (remembered for the kind)",
         [&] { return setKey("target.object", graph->nodes[PrivatePipeWire::speakers].serial); }, "tessaly-chatter", true,
         {"its own"}},
        {"the chatter alone, nothing remembered", [&] { return true; }, "tessaly-chatter", false, {"its own"}},
        {"the alto, which WirePlumber sent to the headset it remembered (a target.node it keeps)",
         [&] { return setKey("target.node", headsetID); }, "tessaly-alto", false,
         {"target.node " + headsetID, std::string("target.node ") + PrivatePipeWire::headset}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.arrange());
        auto onlyOnHeadset = [&] {
            std::optional<PrivatePipeWire::Graph> now = PrivatePipeWire::graph();
            return now && now->feeds(row.stream, PrivatePipeWire::headset) && !now->feeds(row.stream, PrivatePipeWire::speakers);
        };
        ASSERT_TRUE(eventually(onlyOnHeadset, PrivatePipeWire::eventDeadline));
        const std::string logName = std::string("metadata-") + row.stream + (row.tapsBoth ? "-both" : "");
        const std::filesystem::path monitorLog = server->folder() / "logs" / (logName + ".log");
        const pid_t monitor = server->spawn({"stdbuf", "-oL", "pw-metadata", "-m", "-n", "default"}, logName);
        ASSERT_TRUE(monitor > 0 && eventually([&] { return readText(monitorLog).find("Found") != std::string::npos; }, PrivatePipeWire::eventDeadline));

        std::vector<AudioObjectID> processes = {processOf(std::string(row.stream) == "tessaly-alto" ? altoPid : chatterPid)};
        if (row.tapsBoth) processes.push_back(processOf(altoPid));
        TapDescription tap = TapDescription::stereoMixdownOf(processes);
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        auto created = hardware->createProcessTap(tap);
        ASSERT_TRUE(created.ok());
        ASSERT_TRUE(eventually([&] { return !onlyOnHeadset(); }, PrivatePipeWire::eventDeadline)) << "moved into the tap";
        EXPECT_EQ(hardware->destroyProcessTap(created.value), status::ok);
        EXPECT_TRUE(eventually(onlyOnHeadset, PrivatePipeWire::eventDeadline)) << "back on the headset alone";
        server->end(monitor);

        const std::string id = std::to_string(PrivatePipeWire::graph()->nodes[row.stream].global);
        const std::regex change("(update|remove): id:" + id + " key:'(target\\.object|target\\.node)'(?: value:'([^']*)')?");
        std::map<std::string, std::string> keys;
        std::istringstream lines(readText(monitorLog));
        bool held = false;
        for (std::string line; std::getline(lines, line);) {
            std::smatch found;
            if (!std::regex_search(line, found, change)) continue;
            if (found[1] == "remove") keys.erase(found[2]); else keys[found[2]] = found[3];
            if (keys.contains("target.object")) {
                held = true;
                continue;
            }
            const std::string route = !keys.contains("target.node") ? "its own"
                                      : keys["target.node"] == "-1" ? "the default"
                                                                    : "target.node " + keys["target.node"];
            if (held) {
                EXPECT_TRUE(row.returns.contains(route)) << "routed by " << route << " after: " << line;
            }
        }
        EXPECT_TRUE(held) << "the monitor saw the move into the tap";

        // As before the row.
        for (const char* key : {"target.object", "target.node"}) server->run({"pw-metadata", "-n", "default", "-d", alto, key});
        ASSERT_TRUE(eventually([&] { return PrivatePipeWire::graph()->feeds("tessaly-alto", PrivatePipeWire::speakers); }, PrivatePipeWire::eventDeadline));
    }
}

// The routing keys a stream has in the "default" metadata ("target.object", "target.node"), or
// the keys `names` matches.
std::map<std::string, std::string> routingKeysOf(const PrivatePipeWire& server, const std::string& stream,
                                                 const std::string& names = "target\\.object|target\\.node") {
    std::map<std::string, std::string> keys;
    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    std::string text;
    if (!graph || !graph->nodes.contains(stream) || !server.run({"pw-metadata", "-n", "default"}, &text)) return keys;
    const std::regex key("id:" + std::to_string(graph->nodes.at(stream).global) + " key:'(" + names + ")' value:'([^']*)'");
    for (std::sregex_iterator found(text.begin(), text.end(), key), end; found != end; ++found) keys[(*found)[1]] = (*found)[2];
    return keys;
}

// Two players of one kind (WirePlumber remembers one output per kind), both held; the user moves
// one to the headset meanwhile, in another mixer. The layer reports that choice at once, and the
// give-back leaves each stream the keys it had and the kind's saved choice as the user made it.
TEST_F(PipeWireTapsTest, AGiveBackKeepsEachStreamsKeysAndTheUsersSavedChoice) {
    constexpr double melodyHz = 660, melodyLevel = 0.25;
    const pid_t melodyPid = play("tessaly-melody", "test.melody", melodyHz, melodyLevel);
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(eventually([&] {
        graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-melody", PrivatePipeWire::speakers) && processOf(melodyPid) != 0;
    }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(routingKeysOf(*server, "tessaly-melody").empty());
    ASSERT_TRUE(routingKeysOf(*server, "tessaly-alto").empty());
    const AudioObjectID melody = processOf(melodyPid);
    const AudioObjectID alto = processOf(altoPid);
    HeardChanges heard;
    const PropertyAddress chosen{selector::processChosenOutputDevice};
    ASSERT_TRUE(hardware->addPropertyListener(melody, chosen, nullptr, heard.listener()).ok());
    EXPECT_EQ(read<std::uint32_t>(melody, chosen), 0u) << "follows the default output";

    TapDescription tap = TapDescription::stereoMixdownOf({alto, melody});
    tap.uuid = uuid::makeV4();
    tap.muteBehavior = TapMuteBehavior::muted;
    auto created = hardware->createProcessTap(tap);
    ASSERT_TRUE(created.ok());
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by the tap");

    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["tessaly-melody"].global), "target.object",
                             graph->nodes[PrivatePipeWire::headset].serial, "Spa:Id"}));
    EXPECT_TRUE(heard.waitFor(melody, selector::processChosenOutputDevice)) << "heard as it happens";
    EXPECT_TRUE(becomes<std::uint32_t>(melody, chosen, headset)) << "the user's move, reported while held";
    EXPECT_EQ(read<std::uint32_t>(alto, chosen), 0u);
    const auto savedHeadset = [&] { return server->savedRouting().find(":target=" + std::string(PrivatePipeWire::headset)) != std::string::npos; };
    ASSERT_TRUE(eventually(savedHeadset, PrivatePipeWire::eventDeadline)) << server->savedRouting();
    const std::string savedBefore = server->savedRouting();

    EXPECT_EQ(hardware->destroyProcessTap(created.value), status::ok);
    const std::vector<double> onHeadset = LevelMeter::levelsOnceSettled(
        PrivatePipeWire::headset, {altoHz, melodyHz},
        [&](const std::vector<double>& levels) { return levels[0] <= tolerance && std::fabs(levels[1] - melodyLevel) <= tolerance; },
        PrivatePipeWire::eventDeadline, 600ms);
    ASSERT_EQ(onHeadset.size(), 2u);
    EXPECT_NEAR(onHeadset[1], melodyLevel, tolerance) << "the melody plays where the user sent it";
    expectAltoOn(PrivatePipeWire::speakers, altoLevel, "the alto follows the default output again");

    const std::string melodyGlobal = std::to_string(PrivatePipeWire::graph()->nodes["tessaly-melody"].global);
    const std::string headsetSerial = PrivatePipeWire::graph()->nodes[PrivatePipeWire::headset].serial;
    EXPECT_TRUE(eventually([&] {
        return routingKeysOf(*server, "tessaly-melody") == std::map<std::string, std::string>{{"target.object", headsetSerial}};
    }, PrivatePipeWire::eventDeadline)) << "the melody keeps the user's move and nothing else";
    EXPECT_TRUE(routingKeysOf(*server, "tessaly-alto").empty()) << "the alto had no key";
    EXPECT_EQ(read<std::uint32_t>(melody, chosen), headset);
    // Past WirePlumber's saving delay: the kind's remembered output is still the user's.
    EXPECT_EQ(server->savedRoutingChangeWithin(savedBefore, 2000ms), "");
}

// The chatter names the headset itself; the alto, of its kind, was sent to the speakers by the user,
// which WirePlumber saves for the kind. A held stream carries a "target.node" naming the kind's saved
// output, for that saving: the speakers, which would outrank the chatter's own headset were it ever
// taken for the chatter's own choice.
class HeldBesideASavedChoiceTest : public PipeWireTapsTest {
public:
    void SetUp() override {
        PipeWireTapsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        chatterPid = play("tessaly-chatter", "test.chatter", chatterHz, chatterLevel, PrivatePipeWire::headset);
        std::optional<PrivatePipeWire::Graph> graph;
        ASSERT_TRUE(eventually([&] {
            graph = PrivatePipeWire::graph();
            return graph && graph->nodes.contains("tessaly-alto") && graph->feeds("tessaly-chatter", PrivatePipeWire::headset) &&
                   processOf(chatterPid) != 0;
        }, PrivatePipeWire::eventDeadline));
        ASSERT_TRUE(server->moveOnceLinked("tessaly-alto", PrivatePipeWire::speakers));
        ASSERT_TRUE(eventually([&] { return server->savedRouting().find(PrivatePipeWire::speakers) != std::string::npos; },
                               PrivatePipeWire::eventDeadline)) << server->savedRouting();
        chatterGlobal = std::to_string(graph->nodes["tessaly-chatter"].global);
    }

    AudioObjectID holdChatter(PipeWireAudioHardware& layer) {
        const auto process = layer.property<std::uint32_t>(systemObject, {selector::translatePIDToProcessObject}, chatterPid);
        EXPECT_TRUE(process.ok());
        TapDescription tap = TapDescription::stereoMixdownOf({process.value});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        auto created = layer.createProcessTap(tap);
        EXPECT_TRUE(created.ok());
        return created.value;
    }

    // What the chatter carries of ours and of its own once given back: nothing; and it plays on the
    // headset it names.
    void expectChatterAsBefore(const std::string& when) {
        EXPECT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-chatter", "target\\.object|target\\.node|tessaly\\..*").empty(); },
                               PrivatePipeWire::eventDeadline))
            << when << ": keys left on the chatter";
        expectChatterOn(PrivatePipeWire::headset, chatterLevel, when + ": the chatter on the headset it names");
    }

    void expectChatterOn(const std::string& sink, double expected, const std::string& when) {
        const std::vector<double> heard = LevelMeter::levelsOnceSettled(
            sink, {chatterHz}, [&](const std::vector<double>& levels) { return std::fabs(levels[0] - expected) <= tolerance; },
            PrivatePipeWire::eventDeadline, 600ms);
        EXPECT_NEAR(heard.empty() ? -1 : heard[0], expected, tolerance) << when;
    }

    static constexpr double chatterHz = 1000, chatterLevel = 0.25;
    pid_t chatterPid = 0;
    std::string chatterGlobal;
};

// Another process of ours giving the chatter back at the very moment this one takes it removes the
// keys kept beside it last, after this process's take: they are written again, so that a process of
// ours taking the chatter over later (the quit service) gives it back to its own headset.
TEST_F(HeldBesideASavedChoiceTest, TheKeysKeptBesideAHeldStreamComeBackWhenAnotherProcessOfOursRemovesThem) {
    const AudioObjectID tap = holdChatter(*hardware);
    const std::string kept = "tessaly\\.before\\..*";
    ASSERT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-chatter", kept).size() == 2; }, PrivatePipeWire::eventDeadline));
    for (const char* key : {"tessaly.before.target.object", "tessaly.before.target.node"}) {
        ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", "-d", chatterGlobal, key}));
    }
    EXPECT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-chatter", kept).size() == 2; }, PrivatePipeWire::eventDeadline))
        << "written again";

    PipeWireAudioHardware::Options options;
    options.role = "quit-transition";
    PipeWireAudioHardware service(clock, &notifications, std::move(options));
    ASSERT_TRUE(service.waitUntilReady(PrivatePipeWire::eventDeadline));
    const std::string appHolding = routingKeysOf(*server, "tessaly-chatter")["target.object"];
    const AudioObjectID serviceTap = holdChatter(service);
    ASSERT_TRUE(eventually([&] {
        const auto keys = routingKeysOf(*server, "tessaly-chatter");
        return keys.contains("target.object") && keys.at("target.object") != appHolding;
    }, PrivatePipeWire::eventDeadline)) << "taken over by the service";
    EXPECT_EQ(hardware->destroyProcessTap(tap), status::ok);
    EXPECT_EQ(service.destroyProcessTap(serviceTap), status::ok);
    expectChatterAsBefore("given back by the service");
}

// A process of ours that holds a stream but kept nothing beside it (its keys went, as above, and it
// ended before writing them again): its "target.node" is the kind's saved output, never the stream's
// own choice, and is not given back as one.
TEST_F(HeldBesideASavedChoiceTest, ATakeOverFromAHolderThatKeptNothingGivesBackNoKeyOfIts) {
    // Another process's holding node, as its name says.
    ASSERT_TRUE(server->createSink("tessaly.hold.quit-transition", "Holding", 0));
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(eventually([&] {
        graph = PrivatePipeWire::graph();
        return graph && graph->nodes.contains("tessaly.hold.quit-transition");
    }, PrivatePipeWire::eventDeadline));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", chatterGlobal, "target.node",
                             std::to_string(graph->nodes[PrivatePipeWire::speakers].global), "Spa:Id"}));
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", chatterGlobal, "target.object",
                             graph->nodes["tessaly.hold.quit-transition"].serial, "Spa:Id"}));
    ASSERT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-chatter").size() == 2; }, PrivatePipeWire::eventDeadline));

    const AudioObjectID tap = holdChatter(*hardware);
    expectChatterOn(PrivatePipeWire::headset, 0.0, "held");
    EXPECT_EQ(hardware->destroyProcessTap(tap), status::ok);
    expectChatterAsBefore("given back");
}

// A process of ours that took a stream over from another one (the relaunched app, from its
// restart's service) is killed: the other one still plays the stream through its bridge, so given
// back to its output the stream would be heard twice there. The watcher leaves it to that process,
// which takes it back; once that one is killed too, the watcher gives the stream back to the
// headset it names, with no key of ours left.
TEST_F(HeldBesideASavedChoiceTest, AStreamTakenOverFromAnotherProcessOfOursIsLeftToItWhenTheTakerIsKilled) {
    const std::filesystem::path ready = server->folder() / "holder-ready";
    auto startHolder = [&](const std::string& name) {
        std::filesystem::remove(ready);
        const pid_t pid = server->spawn({TESSALY_TEST_TAP_HOLDER, ready.string(), PrivatePipeWire::speakers, std::to_string(chatterPid)}, name);
        EXPECT_TRUE(pid > 0 && eventually([&] { return std::filesystem::exists(ready); }, PrivatePipeWire::eventDeadline))
            << name << " never got ready";
        return pid;
    };
    auto heldIn = [&] { return routingKeysOf(*server, "tessaly-chatter")["target.object"]; };
    auto release = [&](pid_t ended, const std::function<void()>& whileReleasing) {
        PipeWireAudioHardware::Options options;
        options.role = "release-watcher";
        options.answerTimeout = PrivatePipeWire::eventDeadline;
        PipeWireAudioHardware watcher(clock, nullptr, std::move(options));
        EXPECT_TRUE(watcher.waitUntilReady(PrivatePipeWire::eventDeadline));
        ::kill(ended, SIGKILL);
        auto released = std::async(std::launch::async, [&] { return watcher.releaseStreamsLeftBy(ended); });
        whileReleasing();
        EXPECT_EQ(released.get(), status::ok);
    };

    const pid_t first = startHolder("first-holder");
    ASSERT_TRUE(eventually([&] { return !heldIn().empty(); }, PrivatePipeWire::eventDeadline)) << "not held";
    const std::string firstHolding = heldIn();
    const pid_t taker = startHolder("taker");
    ASSERT_TRUE(eventually([&] { return !heldIn().empty() && heldIn() != firstHolding; }, PrivatePipeWire::eventDeadline))
        << "not taken over";
    const std::string takerHolding = heldIn();

    // The first holder stands still meanwhile, so that it cannot take the stream back before the
    // watcher has decided.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    LogCapture log;
    release(taker, [&] {
        EXPECT_TRUE(eventually([&] { return log.contains("taken over from") || log.contains("naming outputs that no longer exist"); },
                               PrivatePipeWire::eventDeadline));
        EXPECT_EQ(heldIn(), takerHolding) << "given back while the process it was taken from still holds it";
        ::kill(first, SIGCONT);
    });
    EXPECT_TRUE(eventually([&] { return heldIn() == firstHolding; }, PrivatePipeWire::eventDeadline)) << "not taken back by the first holder";
    expectChatterOn(PrivatePipeWire::headset, 0.0, "held by the first holder again");

    release(first, [] {});
    expectChatterAsBefore("given back once the first holder was killed too");
}

// The server passes a change made while another client binds the metadata to that client alone,
// so a holder may never hear a mark another process of ours left on a stream it holds (the
// relaunched app's "taken from", a watcher's "given back"). The give-back removes the mark all
// the same. Here a server that tells no listener anything any more keeps the holder from hearing it.
class UnheardMarkTest : public HeldBesideASavedChoiceTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnheardMarkTest, GoesWithTheGiveBack) {
    const AudioObjectID tap = holdChatter(*hardware);
    std::string holding;
    ASSERT_TRUE(eventually([&] { return !(holding = routingKeysOf(*server, "tessaly-chatter")["target.object"]).empty(); },
                           PrivatePipeWire::eventDeadline)) << "not held";
    ASSERT_TRUE(server->leaveMetadataMidBind());
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", chatterGlobal, GetParam(), holding, "Spa:Id"}));
    ASSERT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-chatter", "tessaly\\..*").contains(GetParam()); },
                           PrivatePipeWire::eventDeadline));
    EXPECT_EQ(hardware->destroyProcessTap(tap), status::ok);
    expectChatterAsBefore("given back");
}

INSTANTIATE_TEST_SUITE_P(Table, UnheardMarkTest,
                         testing::Values("tessaly.taken.from.target.object", "tessaly.given.back.target.object"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("taken") != std::string::npos ? "TakenFrom" : "GivenBack";
                         });

// Another process of ours (the quit service at a quit, the relaunched app at a restart) takes a
// held stream over at a moment the server passes that move to no established listener (another
// client's bind of the routing metadata waits for the session manager's answer meanwhile, as the
// watcher starting beside a relaunched app does): the session manager moves the stream into the
// other process's holding node all the same, and this process never hears of it. Letting go, it
// leaves the stream where the session manager plays it, for the other process to give back; given
// back by this process, it would play on its output at its own level beside the other's bridge.
TEST_F(PipeWireTapsTest, AStreamTakenOverUnheardStaysWithItsNewHolderWhenTheOldOneLetsGo) {
    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::muted, tap);
    ASSERT_TRUE(eventually([&] { return routingKeysOf(*server, "tessaly-alto").contains("target.object"); },
                           PrivatePipeWire::eventDeadline)) << "not held";
    // Another process's holding node, as its name says.
    const std::string holding = "tessaly.hold.quit-transition";
    ASSERT_TRUE(server->createSink(holding, "Holding", 0));
    std::optional<PrivatePipeWire::Graph> graph;
    ASSERT_TRUE(eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->nodes.contains(holding); },
                           PrivatePipeWire::eventDeadline));
    const std::string taker = graph->nodes[holding].serial;
    MetadataClient other;
    ASSERT_TRUE(other.ready()) << other.error();
    ASSERT_TRUE(server->passChangesToNoListener([&] {
        EXPECT_TRUE(other.send(graph->nodes["tessaly-alto"].global, "target.object", taker, "Spa:Id"));
    }));
    ASSERT_TRUE(eventually([&] { return (graph = PrivatePipeWire::graph()) && graph->feeds("tessaly-alto", holding); },
                           PrivatePipeWire::eventDeadline)) << "not moved by the session manager";

    EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
    EXPECT_EQ(routingKeysOf(*server, "tessaly-alto")["target.object"], taker) << "given back while another process of ours holds it";
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by the other process");
}

TEST_F(PipeWireTapsTest, ALinkTheSessionManagerLeftBehindGoesWhileItsStreamIsHeld) {
    // A second link of the alto's, to the headset, that the session manager does not know of (as
    // one it lost track of): the tap's move leaves it, and the muted alto would play there.
    auto feeds = [](const std::string& sink) {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", sink);
    };
    ASSERT_TRUE(eventually([&] { return feeds(PrivatePipeWire::speakers); }, PrivatePipeWire::eventDeadline));
    for (const char* channel : {"FL", "FR"}) {
        ASSERT_TRUE(server->run({"pw-link", std::string("tessaly-alto:output_") + channel,
                                 std::string(PrivatePipeWire::headset) + ":playback_" + channel}));
    }
    ASSERT_TRUE(eventually([&] { return feeds(PrivatePipeWire::headset); }, PrivatePipeWire::eventDeadline));

    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::muted, tap);
    EXPECT_TRUE(eventually([&] { return !feeds(PrivatePipeWire::speakers) && !feeds(PrivatePipeWire::headset); }, PrivatePipeWire::eventDeadline))
        << "held by the tap alone";
    expectAltoOn(PrivatePipeWire::headset, 0.0, "held by the tap");

    EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
    expectAltoOn(PrivatePipeWire::speakers, altoLevel, "back on its output");
    EXPECT_FALSE(feeds(PrivatePipeWire::headset)) << "and there only";
}

TEST_F(PipeWireTapsTest, ALinkTheSessionManagerLeftBesideAGivenBackStreamGoes) {
    // Watched for the whole test: the link below comes a process start after the give-back.
    PipeWireAudioHardware::Options options;
    options.givenBackLinksWatched = PrivatePipeWire::eventDeadline;
    hardware.reset();
    connect(options);
    auto feeds = [](const std::string& sink) {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", sink);
    };
    // The user sent the alto to the headset, as a mixer's move does.
    ASSERT_TRUE(eventually([] { return PrivatePipeWire::graph()->nodes.contains("tessaly-alto"); }, PrivatePipeWire::eventDeadline));
    std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(server->run({"pw-metadata", "-n", "default", std::to_string(graph->nodes["tessaly-alto"].global), "target.object",
                             graph->nodes[PrivatePipeWire::headset].serial, "Spa:Id"}));
    ASSERT_TRUE(eventually([&] { return feeds(PrivatePipeWire::headset) && !feeds(PrivatePipeWire::speakers); }, PrivatePipeWire::eventDeadline));
    TapDescription tap;
    const AudioObjectID tapID = createTap(TapMuteBehavior::muted, tap);
    ASSERT_TRUE(eventually([&] { return !feeds(PrivatePipeWire::headset); }, PrivatePipeWire::eventDeadline)) << "held by the tap";
    EXPECT_EQ(hardware->destroyProcessTap(tapID), status::ok);
    ASSERT_TRUE(eventually([&] { return feeds(PrivatePipeWire::headset); }, PrivatePipeWire::eventDeadline)) << "given back";
    // A second link of the alto's, to the default output, that the session manager does not know
    // of (as one it lost track of while it relinked the stream): the alto would play on both.
    for (const char* channel : {"FL", "FR"}) {
        server->run({"pw-link", std::string("tessaly-alto:output_") + channel, std::string(PrivatePipeWire::speakers) + ":playback_" + channel});
    }
    EXPECT_TRUE(eventually([&] { return !feeds(PrivatePipeWire::speakers) && feeds(PrivatePipeWire::headset); }, PrivatePipeWire::eventDeadline))
        << "the link beside its own output is left";
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "given back to the headset alone");
    expectAltoOn(PrivatePipeWire::headset, altoLevel, "given back to the headset");
}

// What a PulseAudio client (pavucontrol, pactl) shows as each playback stream's sink, by the
// stream's node name: the sink's description, or "none". (pactl's JSON gives no description
// that is not plain ASCII, so descriptions come from its text listing.)
std::map<std::string, std::string> sinksOfStreamsAsPulseShowsThem(const PrivatePipeWire& server) {
    std::string listing;
    std::string inputs;
    std::map<std::string, std::string> shown;
    if (!server.run({"pactl", "list", "sinks"}, &listing) || !server.run({"pactl", "-f", "json", "list", "sink-inputs"}, &inputs))
        return shown;
    std::map<std::int64_t, std::string> descriptions;
    std::istringstream lines(listing);
    std::int64_t sink = -1;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, std::regex("^Sink #([0-9]+)"))) sink = std::stoll(match[1]);
        if (std::regex_search(line, match, std::regex("^\\s*Description: (.*)$"))) descriptions[sink] = match[1];
    }
    const nlohmann::json inputList = nlohmann::json::parse(inputs, nullptr, false);
    if (!inputList.is_array()) return shown;
    for (const auto& input : inputList) {
        const auto found = descriptions.find(input.value("sink", std::int64_t{-1}));
        shown[input["properties"].value("node.name", "")] = found != descriptions.end() ? found->second : "none";
    }
    return shown;
}

TEST_F(PipeWireTapsTest, OtherMixersShowAHeldStreamOnAHoldingSinkNamedAfterItsOutputThatIsNeverTheDefault) {
    const pid_t bassPid = play("tessaly-bass", "test.bass", 220, 0.2, PrivatePipeWire::headset);
    ASSERT_TRUE(eventually([&] { return processOf(bassPid) != 0; }, PrivatePipeWire::eventDeadline));
    const std::string savedBefore = server->savedRouting();
    std::map<std::string, std::string> shown;
    auto shows = [&](const std::string& alto, const std::string& bass) {
        return eventually([&] {
            shown = sinksOfStreamsAsPulseShowsThem(*server);
            return shown.contains("tessaly-alto") && shown.at("tessaly-alto") == alto && shown.contains("tessaly-bass") &&
                   shown.at("tessaly-bass") == bass;
        }, PrivatePipeWire::eventDeadline);
    };
    auto seen = [&] {
        std::string text;
        for (const auto& [stream, sink] : shown) text += " " + stream + " on \"" + sink + "\";";
        return text;
    };
    auto defaultSink = [&] {
        std::string name;
        server->run({"pactl", "get-default-sink"}, &name);
        return name.substr(0, name.find('\n'));
    };
    ASSERT_TRUE(shows("Speakers", "Headset")) << "each on its own output before any tap:" << seen();

    // Each held by a tap on the output it plays on, as a bridge there holds it.
    std::vector<AudioObjectID> taps;
    for (const auto& [pid, output] : {std::pair{altoPid, speakers}, std::pair{bassPid, headset}}) {
        TapDescription tap = TapDescription::stereoMixdownOf({processOf(pid)});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        tap.deviceUID = read<std::string>(output, {selector::deviceUID}).value_or("");
        auto created = hardware->createProcessTap(tap);
        ASSERT_TRUE(created.ok());
        taps.push_back(created.value);
    }
    EXPECT_TRUE(shows("Tessaly → Speakers", "Tessaly → Headset")) << "held, each shown where it plays:" << seen();
    expectAltoOn(PrivatePipeWire::speakers, 0.0, "held by its tap");
    EXPECT_EQ(defaultSink(), PrivatePipeWire::speakers) << "a holding sink is never the default";

    for (AudioObjectID tap : taps) EXPECT_EQ(hardware->destroyProcessTap(tap), status::ok);
    EXPECT_TRUE(shows("Speakers", "Headset")) << "given back:" << seen();

    // Outputs that go take their holding sinks with them: the last one gone leaves none of ours
    // for the session manager to make the default.
    for (const char* sink : {PrivatePipeWire::headset, PrivatePipeWire::speakers}) {
        ASSERT_TRUE(server->run({"pw-cli", "destroy", std::to_string(PrivatePipeWire::graph()->nodes[sink].global)}));
    }
    EXPECT_TRUE(eventually([] {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && std::none_of(graph->nodes.begin(), graph->nodes.end(),
                                     [](const auto& node) { return node.first.starts_with("tessaly.hold."); });
    }, PrivatePipeWire::eventDeadline)) << "no holding sink left without its output";
    EXPECT_EQ(defaultSink().find("tessaly.hold."), std::string::npos);
    EXPECT_EQ(server->savedRouting(), savedBefore) << "nothing of ours saved";
}

}  // namespace
}  // namespace tessaly::test
