// The layer under the server's faults: the server going while an aggregate goes, nodes of ours
// removed by another client, a stopped server, refused requests and a filter in error. Each call
// either has the server's word for what it did or answers an error and logs why.

#include "LevelMeter.h"
#include "PipeWireFixture.h"

#include "foundation/Log.h"
#include "foundation/text/Uuid.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <span>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace tessaly::test {
namespace {

class PipeWireFaultsTest : public PipeWireTest {
public:
    AudioResult<AudioObjectID> makeAggregate(const std::string& uid, const AudioDictionary& taps = AudioDictionary::array()) {
        AudioDictionary description;
        description[aggregateKey::uid] = uid;
        description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
        description[aggregateKey::subDevices] =
            AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
        description[aggregateKey::taps] = taps;
        return hardware->createAggregateDevice(description);
    }
    static TapDescription mutingGlobalTap() {
        TapDescription tap = TapDescription::stereoGlobalTapExcluding({});
        tap.uuid = uuid::makeV4();
        tap.muteBehavior = TapMuteBehavior::muted;
        return tap;
    }
};

// An aggregate destroyed while the server goes: the destroyer waits out the aggregate's last cycle
// without the loop lock, and the reconnect's teardown runs meanwhile. Its filter must be destroyed
// once, by whichever comes first (twice was a crash).
TEST_F(PipeWireFaultsTest, AnAggregateDestroyedWhileTheServerGoesIsDestroyedOnce) {
    LogCapture log;
    auto aggregate = makeAggregate("tessaly-destroy-race");
    ASSERT_TRUE(aggregate.ok()) << aggregate.status;
    // The block holds one cycle until the layer has begun to tear the dead connection down, so
    // the destroyer's wait for that cycle spans the teardown. It plays a steady level meanwhile.
    std::atomic<bool> hold{false}, held{false}, release{false};
    constexpr float playedLevel = 0.25f;
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList&, AudioBufferList& output, const AudioTimeStamp&) {
        for (std::uint32_t b = 0; b < output.count; ++b) std::fill_n(output[b].data, output[b].sampleCount(), playedLevel);
        if (!hold.exchange(false)) return;
        held = true;
        const auto limit = std::chrono::steady_clock::now() + 2 * PrivatePipeWire::eventDeadline;
        while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    // Held only once the speakers play it: an aggregate may run its first cycles before its
    // outputs' format is set, and setting it waits for the data thread, so a cycle held then holds
    // the loop too and the destroyer with it.
    bool heard = false;
    LevelMeter::record(PrivatePipeWire::speakers, 2 * PrivatePipeWire::eventDeadline, 0ms, {}, [&](std::span<const float> samples) {
        return heard = std::any_of(samples.begin(), samples.end(), [&](float s) { return s > playedLevel / 2; });
    });
    ASSERT_TRUE(heard) << "the speakers never played the aggregate";
    hold = true;
    ASSERT_TRUE(eventually([&] { return held.load(); }, PrivatePipeWire::eventDeadline)) << "the aggregate never ran";

    AudioStatus destroyed = status::unspecified;
    std::thread destroyer([&] { destroyed = hardware->destroyAggregateDevice(aggregate.value); });
    // The destroyer has taken the aggregate out (the layer no longer knows it) and waits out the cycle.
    const bool takenOut = eventually([&] { return hardware->createIOProc(aggregate.value, nullptr).status == status::badObject; }, PrivatePipeWire::eventDeadline);
    server->killServer();
    // The teardown has begun: it finishes once the held cycle ends, with the destroyer still waiting.
    const bool tornDown = eventually([&] { return log.contains("Closing the connection to PipeWire"); }, PrivatePipeWire::eventDeadline);
    release = true;
    destroyer.join();
    ASSERT_TRUE(takenOut) << "the destroyer never took the aggregate out";
    ASSERT_TRUE(tornDown) << "the layer never tore the lost connection down";
    EXPECT_EQ(destroyed, status::ok);
}

// Another client removes the node muting taps hold streams in: the layer notices, makes it again
// and moves the muted streams into the new one; no tap names the gone node, and what was asked
// afterwards is answered from the node that is there.
TEST_F(PipeWireFaultsTest, TheHoldingNodeRemovedByAnotherClientIsMadeAgain) {
    LogCapture log;
    const pid_t player = play("tessaly-alto", "test.alto", 440, 0.2);
    ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, PrivatePipeWire::eventDeadline));
    ASSERT_EQ(hardware->prepareProcessTaps(), status::ok);
    TapDescription tap = TapDescription::stereoMixdownOf({processOf(player)});
    tap.uuid = uuid::makeV4();
    tap.muteBehavior = TapMuteBehavior::muted;
    ASSERT_TRUE(hardware->createProcessTap(tap).ok());
    // Told apart by serial: the server may give a new node the global id of the one it removed.
    struct Holding {
        std::string name;
        std::string serial;
        std::uint32_t global = 0;
    };
    // The holding node of the speakers, where the alto plays.
    const std::string holdingName = "tessaly.hold.app." + std::string(PrivatePipeWire::speakers);
    auto holdingNode = [&] {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        if (graph && graph->nodes.contains(holdingName)) {
            const PrivatePipeWire::Graph::Node& node = graph->nodes.at(holdingName);
            return std::optional<Holding>(Holding{holdingName, node.serial, node.global});
        }
        return std::optional<Holding>();
    };
    auto heldIn = [&](const std::string& holder) {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && graph->feeds("tessaly-alto", holder) && !graph->feeds("tessaly-alto", PrivatePipeWire::speakers);
    };
    const auto first = holdingNode();
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return heldIn(first->name); }, PrivatePipeWire::eventDeadline));

    ASSERT_TRUE(server->run({"pw-cli", "destroy", std::to_string(first->global)}));
    EXPECT_TRUE(eventually([&] { return log.contains("The node holding muted streams"); }, PrivatePipeWire::eventDeadline));
    std::optional<Holding> second;
    // The same name (one per role), a new node.
    EXPECT_TRUE(eventually([&] { return (second = holdingNode()) && second->serial != first->serial; }, PrivatePipeWire::eventDeadline))
        << "no holding node made again";
    ASSERT_TRUE(second);
    EXPECT_TRUE(eventually([&] { return heldIn(second->name); }, PrivatePipeWire::eventDeadline)) << "the muted player is not held by the new node";
    EXPECT_EQ(hardware->prepareProcessTaps(), status::ok);
    TapDescription another = TapDescription::stereoGlobalTapExcluding({});
    another.uuid = uuid::makeV4();
    another.muteBehavior = TapMuteBehavior::muted;
    auto made = hardware->createProcessTap(another);
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(holdingNode() && holdingNode()->serial == second->serial);
}

// A server that stops answering (SIGSTOP) during a call that waits for its word: the call answers
// an error and the log says the server did not answer, rather than ok for what may never happen.
TEST_F(PipeWireFaultsTest, CallsWaitingOnAStoppedServerAnswerAnErrorAndSaySo) {
    const pid_t player = play("tessaly-alto", "test.alto", 440, 0.2);
    ASSERT_TRUE(eventually([&] { return processOf(player) != 0; }, PrivatePipeWire::eventDeadline));
    ASSERT_EQ(hardware->prepareProcessTaps(), status::ok);
    TapDescription held = TapDescription::stereoMixdownOf({processOf(player)});
    held.uuid = uuid::makeV4();
    held.muteBehavior = TapMuteBehavior::muted;
    auto tap = hardware->createProcessTap(held);
    ASSERT_TRUE(tap.ok());
    TapDescription unmuted = held;
    unmuted.muteBehavior = TapMuteBehavior::unmuted;

    const struct {
        const char* call;
        std::function<AudioStatus()> make;
    } cases[] = {
        {"createProcessTap", [&] { return hardware->createProcessTap(mutingGlobalTap()).status; }},
        {"setTapDescription", [&] { return hardware->setPropertyData(tap.value, {selector::tapDescription}, unmuted); }},
        {"destroyProcessTap", [&] { return hardware->destroyProcessTap(tap.value); }},
        {"createAggregateDevice", [&] { return makeAggregate("tessaly-stopped-server").status; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        LogCapture log;
        server->pauseServer();
        const AudioStatus answered = c.make();
        server->resumeServer();
        EXPECT_EQ(answered, status::notReady);
        EXPECT_TRUE(log.contains("The sound server did not answer in time"));
    }
    // Writes unheard while it stood still may have been taken for a server that holds changes
    // back: going on, it is heard again.
    if (wholeLog.contains("no longer tells this program")) {
        EXPECT_TRUE(eventually([&] { return wholeLog.contains("tells this program of routing changes again"); },
                               PrivatePipeWire::eventDeadline));
    }
}

// One of an aggregate's links removed by another client, which then holds the same link itself:
// the layer's new request is refused (the link exists), and asked again, with pauses, until it is
// made once the other client's link goes; what the link carries is back in the aggregate.
TEST_F(PipeWireFaultsTest, ALinkRemovedOrRefusedIsAskedForAgainUntilMade) {
    // A player without an application ID sends the layer to the desktop entry lookup on its loop
    // thread: held there, the layer hears nothing of the server while the other client acts.
    std::atomic<bool> stall{false}, stalled{false};
    PipeWireAudioHardware::Options options;
    options.desktopEntryLookup = [&](const PipeWireClientIdentity&) -> std::optional<std::string> {
        const auto limit = std::chrono::steady_clock::now() + 2 * PrivatePipeWire::eventDeadline;
        while (stall && std::chrono::steady_clock::now() < limit) {
            stalled = true;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    };
    hardware.reset();
    connect(options);
    LogCapture log;
    const pid_t alto = play("tessaly-alto", "test.alto", 440, 0.2);
    ASSERT_TRUE(eventually([&] { return processOf(alto) != 0; }, PrivatePipeWire::eventDeadline));
    TapDescription tap = TapDescription::stereoMixdownOf({processOf(alto)});
    tap.uuid = uuid::makeV4();
    tap.muteBehavior = TapMuteBehavior::unmuted;
    ASSERT_TRUE(hardware->createProcessTap(tap).ok());
    auto aggregate = makeAggregate("tessaly-refused-link", AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, tap.uuid}}}));
    ASSERT_TRUE(aggregate.ok());
    std::atomic<float> leftPeak{0};
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList& input, AudioBufferList&, const AudioTimeStamp&) {
        if (input.count == 0) return;
        float peak = 0;
        for (std::uint32_t f = 0; f < input[0].byteSize / sizeof(float); f += 2) peak = std::max(peak, std::fabs(input[0].data[f]));
        leftPeak = std::max(leftPeak.load(), peak);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    ASSERT_TRUE(eventually([&] { return leftPeak > 0.1f; }, PrivatePipeWire::eventDeadline)) << "the tap's left input never carried the player";

    std::string ports;
    ASSERT_TRUE(server->run({"pw-link", "-o", "-i"}, &ports));
    auto portNamed = [&](const std::string& node, const std::string& port) {
        std::istringstream lines(ports);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(node) && line.ends_with(":" + port)) return line;
        }
        return std::string();
    };
    const std::string from = portNamed("tessaly-alto:", "output_FL");
    const std::string to = portNamed("tessaly.aggregate.", "tap0_L");
    ASSERT_FALSE(from.empty() || to.empty()) << ports;

    // PipeWire 1.4's pw-link does not make the competing link below (it answers an error): the
    // system's makes it, against either server.
    stall = true;
    play("tessaly-stall", "-", 880, 0.1);
    ASSERT_TRUE(eventually([&] { return stalled.load(); }, PrivatePipeWire::eventDeadline)) << "the layer's loop was never held";
    ASSERT_TRUE(server->run({"pw-link", "-d", from, to}));
    std::string linked;
    ASSERT_TRUE(server->runSystemTool({"pw-link", "-L", from, to}, &linked)) << linked;
    stall = false;
    EXPECT_TRUE(eventually([&] { return log.contains("the server refused it"); }, PrivatePipeWire::eventDeadline)) << "the layer's new link was not refused";
    ASSERT_TRUE(server->run({"pw-link", "-d", from, to}));
    leftPeak = 0;
    EXPECT_TRUE(eventually([&] { return leftPeak > 0.1f; }, PrivatePipeWire::eventDeadline)) << "the link was never made again";
    EXPECT_TRUE(log.contains("Asking again for the link"));
    EXPECT_FALSE(log.contains("Gave up on the link"));
    hardware->stopDevice(aggregate.value, proc.value);
}

// An output's input port mixes at most 128 links on PipeWire 0.3 (512 on 1.x): with that many
// players on it, an aggregate's link to it is refused until one of them leaves the port, which
// the players it takes do only as they are moved. The link is asked for again as soon as a link
// into the port goes, not after its pause (by then 6.4 s), in which every player already moved
// would go unheard. Another client's aggregates, each linked to the output, fill the port here.
TEST_F(PipeWireFaultsTest, ALinkRefusedByAFullOutputPortIsAskedAgainOnceALinkThereGoes) {
    ASSERT_TRUE(eventually([&] { return !hardware->serverVersion().empty(); }, PrivatePipeWire::eventDeadline));
    if (!hardware->serverVersion().starts_with("0.")) GTEST_SKIP() << "an input port takes 512 links on PipeWire 1.x";
    constexpr std::size_t linksPerPort = 128;
    LogCapture log;
    const pid_t alto = play("tessaly-alto", "test.alto", 440, 0.2);
    ASSERT_TRUE(eventually([&] { return processOf(alto) != 0; }, PrivatePipeWire::eventDeadline));
    auto nodesFeedingSpeakers = [] {
        const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        if (!graph || !graph->nodes.contains(PrivatePipeWire::speakers)) return std::size_t{0};
        const std::uint32_t sink = graph->nodes.at(PrivatePipeWire::speakers).global;
        return static_cast<std::size_t>(std::ranges::count_if(graph->links, [&](const auto& link) { return link.second == sink; }));
    };
    ASSERT_TRUE(eventually([&] { return nodesFeedingSpeakers() == 1; }, PrivatePipeWire::eventDeadline));

    PipeWireAudioHardware filler(clock, &notifications, {});
    ASSERT_TRUE(filler.waitUntilReady(PrivatePipeWire::eventDeadline));
    std::vector<AudioObjectID> fillers;
    for (std::size_t i = 1; i < linksPerPort; ++i) {
        AudioDictionary description;
        description[aggregateKey::uid] = "tessaly-filler-" + std::to_string(i);
        description[aggregateKey::mainSubDevice] = PrivatePipeWire::speakers;
        description[aggregateKey::subDevices] =
            AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, PrivatePipeWire::speakers}}});
        description[aggregateKey::taps] = AudioDictionary::array();
        AudioResult<AudioObjectID> made = filler.createAggregateDevice(description);
        ASSERT_TRUE(made.ok()) << "filler " << i;
        fillers.push_back(made.value);
    }
    ASSERT_TRUE(eventually([&] { return nodesFeedingSpeakers() == linksPerPort; }, PrivatePipeWire::eventDeadline))
        << "the output's ports were not filled";

    TapDescription tap = TapDescription::stereoMixdownOf({processOf(alto)});
    tap.uuid = uuid::makeV4();
    tap.muteBehavior = TapMuteBehavior::unmuted;  // the player stays on the full port
    ASSERT_TRUE(hardware->createProcessTap(tap).ok());
    auto aggregate = makeAggregate("tessaly-full-port", AudioDictionary::array({AudioDictionary{{aggregateKey::subUID, tap.uuid}}}));
    ASSERT_TRUE(aggregate.ok());
    // Refused five times, the next attempt comes 6.4 s after the sixth is refused.
    auto asked = [&](int attempt) {
        const std::string text = "(attempt " + std::to_string(attempt) + ")";
        return std::ranges::any_of(log.messages(), [&](const std::string& message) {
            return message.find("aggregate device tessaly-full-port from") != std::string::npos && message.find(text) != std::string::npos;
        });
    };
    // The sixth request was not out at the last look that did not find it: once refused, its
    // pause ends 6.4 s after that look at the earliest, however late this test looks.
    auto notAskedYet = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] {
        const auto look = std::chrono::steady_clock::now();
        if (asked(6)) return true;
        notAskedYet = look;
        return false;
    }, PrivatePipeWire::eventDeadline)) << "the link was never refused";

    ASSERT_EQ(filler.destroyAggregateDevice(fillers.back()), status::ok);
    constexpr std::chrono::milliseconds sixthPause{6400};
    const auto beforeThePauseEnds = std::chrono::duration_cast<std::chrono::milliseconds>(notAskedYet + sixthPause - std::chrono::steady_clock::now());
    EXPECT_TRUE(eventually([&] { return nodesFeedingSpeakers() == linksPerPort; }, beforeThePauseEnds))
        << "the aggregate was linked to the output only after its pause, not once the port had room";
    EXPECT_FALSE(log.contains("Gave up on the link"));
}

// An aggregate's filter stopped by the server (its node destroyed by another client): the device
// reads as dead, its listeners hear so, and the log says why, so that the engine rebuilds it.
TEST_F(PipeWireFaultsTest, AnAggregateWhoseFilterFailedIsDeadToTheEngine) {
    LogCapture log;
    auto aggregate = makeAggregate("tessaly-failed-filter");
    ASSERT_TRUE(aggregate.ok());
    auto proc = hardware->createIOProc(aggregate.value, [](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {});
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    HeardChanges heard;
    ASSERT_TRUE(hardware->addPropertyListener(aggregate.value, {selector::deviceIsAlive}, nullptr, heard.listener()).ok());
    ASSERT_EQ(read<std::uint32_t>(aggregate.value, {selector::deviceIsAlive}), 1u);

    std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(graph);
    std::uint32_t filter = 0;
    for (const auto& [name, node] : graph->nodes) {
        if (name.starts_with("tessaly.aggregate.")) filter = node.global;
    }
    ASSERT_NE(filter, 0u);
    ASSERT_TRUE(server->run({"pw-cli", "destroy", std::to_string(filter)}));

    EXPECT_TRUE(heard.waitFor(aggregate.value, selector::deviceIsAlive));
    EXPECT_TRUE(becomes(aggregate.value, {selector::deviceIsAlive}, 0u));
    EXPECT_EQ(read<std::uint32_t>(aggregate.value, {selector::deviceIsRunning}), 0u);
    EXPECT_TRUE(log.contains("Aggregate device tessaly-failed-filter failed"));
    EXPECT_EQ(hardware->destroyAggregateDevice(aggregate.value), status::ok);
}

// The start-up asks for the holding node without waiting for the server: with the server stopped
// the call returns (a wait would last the whole answer time, twice the tests' deadline here), and
// the node is there once the server goes on.
TEST_F(PipeWireFaultsTest, TheHoldingNodeIsAskedForAtStartWithoutWaiting) {
    PipeWireAudioHardware::Options options;
    options.answerTimeout = 2 * PrivatePipeWire::eventDeadline;
    hardware.reset();
    connect(options);
    server->pauseServer();
    std::atomic<bool> returned{false};
    std::thread start([&] {
        hardware->prepareProcessTapsInBackground();
        returned = true;
    });
    const bool returnedWhileStopped = eventually([&] { return returned.load(); }, PrivatePipeWire::eventDeadline);
    server->resumeServer();
    start.join();
    EXPECT_TRUE(returnedWhileStopped) << "the start waited for the stopped server";
    auto holdingNodeListed = [] {
        std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
        return graph && std::any_of(graph->nodes.begin(), graph->nodes.end(),
                                    [](const auto& node) { return node.first.starts_with("tessaly.hold."); });
    };
    EXPECT_TRUE(eventually(holdingNodeListed, PrivatePipeWire::eventDeadline)) << "no holding node was made";
}

// The server answers a bind of the "default" metadata once the session manager has given it to the
// binder; a client that leaves before that answer leaves the server holding back every other
// listener's changes of that metadata for good. A layer that goes away as it binds lets its bind
// finish first, and the layer beside it still hears the desktop choose another output.
TEST_F(PipeWireFaultsTest, ALayerEndingAsItBindsTheRoutingMetadataLeavesItHeardByOthers) {
    ASSERT_EQ(::kill(server->sessionManagerPid(), SIGSTOP), 0);
    PipeWireAudioHardware::Options options;
    options.answerTimeout = PrivatePipeWire::eventDeadline;  // longer than the session manager stands still
    auto leaving = std::make_unique<PipeWireAudioHardware>(clock, &notifications, options);
    // The session manager's client is listed just before the metadata: the bind is out then.
    ASSERT_TRUE(eventually([&] { return !leaving->sessionManagerVersion().empty(); }, PrivatePipeWire::eventDeadline));
    std::atomic<bool> left{false};
    std::thread end([&] {
        leaving.reset();
        left = true;
    });
    // The session manager goes on once the layer has left, or has waited a while for its answer.
    eventually([&] { return left.load(); }, 1s);
    ::kill(server->sessionManagerPid(), SIGCONT);
    end.join();

    const std::optional<PrivatePipeWire::Graph> graph = PrivatePipeWire::graph();
    ASSERT_TRUE(graph && graph->nodes.contains(PrivatePipeWire::headset));
    ASSERT_TRUE(server->run({"wpctl", "set-default", std::to_string(graph->nodes.at(PrivatePipeWire::headset).global)}));
    EXPECT_TRUE(becomes<std::uint32_t>(systemObject, {selector::defaultOutputDevice}, headset))
        << "the layer beside it no longer hears the metadata";
}

}  // namespace
}  // namespace tessaly::test
