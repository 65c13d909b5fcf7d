// The way through the engine adds no latency of its own: two probe players click in the same
// cycles, one on each channel; the left one always plays directly, the right one through the
// engine's bridge, and the sink's monitor shows where each click arrived. The sudden-change
// protection plays each buffer one cycle late by design (it needs the next buffer to repair the
// boundary between two), so with it on the right click comes exactly one quantum later. That needs
// the output, not the holding node, to drive the graph the held players are in. A split aggregate
// (PipeWire 1.x) plays exactly one cycle after it read, so there every figure is a quantum more.

#include "PipeWireBridgeTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

namespace tessaly::test {
namespace {

constexpr int quantum = 256;

class PipeWireLatencyTest : public PipeWireBridgeTest {
public:
    void SetUp() override {
        PipeWireBridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(server->run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)}));
        leftPid = server->spawn({TESSALY_TEST_LATENCY_PROBE, "click", "left", "600"}, "probe-left");
        rightPid = server->spawn({TESSALY_TEST_LATENCY_PROBE, "click", "right", "600"}, "probe-right");
        ASSERT_TRUE(eventually([&] { return processOf(leftPid) != 0 && processOf(rightPid) != 0; }, PrivatePipeWire::eventDeadline));
    }

    // The right click's median offset behind the left one on the speakers' monitor over 3 s, in
    // samples; none when no pair came back.
    std::optional<long> rightBehindLeft() {
        std::string output;
        server->run({TESSALY_TEST_LATENCY_PROBE, "listen", PrivatePipeWire::speakers, "3"}, &output);
        std::cout << "[ probe    ] " << output;
        const std::size_t at = output.find("median=");
        if (at == std::string::npos) return std::nullopt;
        return std::stol(output.substr(at + 7));
    }

    // The global id of the node that drives `sink`'s graph, as a listener on its monitor reads it.
    std::optional<std::uint32_t> driverOf(const std::string& sink) {
        std::string output;
        server->run({TESSALY_TEST_LATENCY_PROBE, "listen", sink, "1"}, &output);
        const std::size_t at = output.find("driver=");
        if (at == std::string::npos) return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(output.substr(at + 7)));
    }

    pid_t leftPid = 0, rightPid = 0;
};

TEST_F(PipeWireLatencyTest, ATappedPlayerReachesTheSinkInTheCycleOfADirectOne) {
    ASSERT_EQ(rightBehindLeft(), 0L) << "both players direct";

    struct Case {
        const char* way;
        bool ownTap;
        bool muted;
        bool protection;
        std::optional<long> expected;
    };
    // The muted tap shows that the right player's clicks come through the bridge and not beside
    // it; the protection's quantum, that the global tap carries them.
    const long split = hardware->aggregatesSplit() ? quantum : 0;
    const Case cases[] = {
        {"the global tap", false, false, false, split},
        {"a tap of its own", true, false, false, split},
        {"a tap of its own, muted", true, true, false, std::nullopt},
        {"the global tap, the sudden-change protection on", false, false, true, split + quantum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        ProcessTapBridgeConfiguration configuration;
        configuration.outputDeviceID = speakers;
        configuration.includesOtherAudio = true;
        configuration.bypassedProcessObjectIDs = {processOf(leftPid)};
        configuration.mixer.transitionProtectionEnabled = c.protection;
        if (c.ownTap) {
            ApplicationTapConfiguration right;
            right.bundleID = "test.probe.right";
            right.processObjectIDs = {processOf(rightPid)};
            right.gain = c.muted ? 0 : 1;
            configuration.applications = {right};
        }
        bridge = std::make_unique<ProcessTapAudioBridge>(*environment, configuration);
        bridge->start();
        ASSERT_TRUE(bridge->isRunning());
        // Listened to once the bridge renders.
        ASSERT_TRUE(eventually([&] { return bridge->mixer().lastRenderedCycle().has_value(); }, PrivatePipeWire::eventDeadline));
        EXPECT_EQ(rightBehindLeft(), c.expected);
        bridge.reset();
    }
}

// A held player is linked to the holding node and, through the bridge, to the output, so both
// are in one graph: the output drives it (a card keeps its own clock, and what the bridge writes
// reaches the output in the cycle it was written), whatever the output's driver priority and
// whether it was made before or after the holding node: the fixture's null sink, an output at a
// card's priority made after it, and a null sink at the lowest priority (as virtual outputs are)
// made again while its holding node holds the player, so that the holding node is the older one,
// beside the holding nodes of other outputs and as the only one of ours.
// Where aggregates split, the held player's graph is the capture side's, triggered by the output's
// cycles; the output's own graph, with the playing side, is the output's all the same.
TEST_F(PipeWireLatencyTest, TheOutputDrivesTheGraphOfItsHeldPlayers) {
    ASSERT_EQ(hardware->prepareProcessTaps(), status::ok);
    auto makeOutput = [&](const std::string& name, int driverPriority) {
        EXPECT_TRUE(server->createSink(name, name, 500, "priority.driver=" + std::to_string(driverPriority)));
        AudioObjectID device = 0;
        EXPECT_TRUE(eventually([&] { return (device = deviceNamed(name)) != 0; }, PrivatePipeWire::eventDeadline));
        return device;
    };
    // The right player through a bridge on `device`, held by a tap of its own (the tap of other
    // applications holds only what plays on its output, and the player plays on the default one);
    // the graph once the player plays into a holding node.
    auto playThrough = [&](AudioObjectID device) -> std::optional<PrivatePipeWire::Graph> {
        ProcessTapBridgeConfiguration configuration;
        configuration.outputDeviceID = device;
        configuration.includesOtherAudio = true;
        configuration.bypassedProcessObjectIDs = {processOf(leftPid)};
        configuration.mixer.transitionProtectionEnabled = false;
        ApplicationTapConfiguration right;
        right.bundleID = "test.probe.right";
        right.processObjectIDs = {processOf(rightPid)};
        configuration.applications = {right};
        bridge = std::make_unique<ProcessTapAudioBridge>(*environment, configuration);
        bridge->start();
        EXPECT_TRUE(bridge->isRunning());
        EXPECT_TRUE(eventually([&] { return bridge->mixer().lastRenderedCycle().has_value(); }, PrivatePipeWire::eventDeadline));
        std::optional<PrivatePipeWire::Graph> graph;
        EXPECT_TRUE(eventually([&] {
            graph = PrivatePipeWire::graph();
            return graph && graph->feedsAHoldingNode("tessaly-probe-right");
        }, PrivatePipeWire::eventDeadline)) << "the right probe plays into the holding node";
        return graph;
    };

    const std::string card = "tessaly_card";
    const std::pair<std::string, AudioObjectID> outputs[] = {{PrivatePipeWire::speakers, speakers}, {card, makeOutput(card, 1000)}};
    for (const auto& [output, device] : outputs) {
        SCOPED_TRACE(output);
        const auto graph = playThrough(device);
        ASSERT_TRUE(graph);
        EXPECT_EQ(driverOf(output), graph->nodes.at(output).global);
        bridge.reset();
    }

    auto destroy = [&](const std::string& output, const std::optional<PrivatePipeWire::Graph>& graph) {
        ASSERT_TRUE(graph && graph->nodes.contains(output));
        ASSERT_TRUE(server->run({"pw-cli", "destroy", std::to_string(graph->nodes.at(output).global)}));
        ASSERT_TRUE(eventually([&] { return deviceNamed(output) == 0; }, PrivatePipeWire::eventDeadline));
    };
    const std::string virtualOutput = "tessaly_virtual";
    const std::string holding = "tessaly.hold.app." + virtualOutput;
    AudioObjectID virtualDevice = makeOutput(virtualOutput, 0);
    for (const bool onlyHoldingNode : {false, true}) {
        SCOPED_TRACE(onlyHoldingNode ? "a null sink made again under its holding node, the only one of ours"
                                     : "a null sink made again under its holding node, beside those of other outputs");
        if (onlyHoldingNode) {
            // The only output left (the players move to it), so its holding node is the only one.
            const std::string others[] = {PrivatePipeWire::speakers, PrivatePipeWire::headset, card};
            for (const std::string& other : others) destroy(other, PrivatePipeWire::graph());
            ASSERT_TRUE(eventually([&] {
                const auto graph = PrivatePipeWire::graph();
                return graph && std::ranges::none_of(others, [&](const std::string& other) { return graph->nodes.contains("tessaly.hold.app." + other); });
            }, PrivatePipeWire::eventDeadline)) << "the holding nodes of the outputs gone go too";
        }
        const auto before = playThrough(virtualDevice);
        ASSERT_TRUE(before);
        ASSERT_TRUE(before->feeds("tessaly-probe-right", holding));
        destroy(virtualOutput, before);
        virtualDevice = makeOutput(virtualOutput, 0);
        bridge.reset();
        const auto after = playThrough(virtualDevice);
        ASSERT_TRUE(after);
        ASSERT_TRUE(after->feeds("tessaly-probe-right", holding));
        EXPECT_EQ(driverOf(virtualOutput), after->nodes.at(virtualOutput).global)
            << "the holding node is " << after->nodes.at(holding).global;
        bridge.reset();
    }
}

}  // namespace
}  // namespace tessaly::test
