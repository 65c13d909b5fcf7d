// The layer under the server's faults: the server going while an aggregate goes, nodes of ours
// removed by another client, a stopped server, refused requests and a filter in error. Each call
// either has the server's word for what it did or answers an error and logs why.

#include "PipeWireFixture.h"

#include "foundation/Log.h"
#include "foundation/text/Uuid.h"

#include <gmock/gmock.h>

#include <atomic>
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
    // the destroyer's wait for that cycle spans the teardown.
    std::atomic<bool> hold{false}, held{false}, release{false};
    auto proc = hardware->createIOProc(aggregate.value, [&](const AudioBufferList&, AudioBufferList&, const AudioTimeStamp&) {
        if (!hold.exchange(false)) return;
        held = true;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hardware->startDevice(aggregate.value, proc.value), status::ok);
    hold = true;
    ASSERT_TRUE(eventually([&] { return held.load(); }, 10s)) << "the aggregate never ran";

    AudioStatus destroyed = status::unspecified;
    std::thread destroyer([&] { destroyed = hardware->destroyAggregateDevice(aggregate.value); });
    // The destroyer has taken the aggregate out (the layer no longer knows it) and waits out the cycle.
    const bool takenOut = eventually([&] { return hardware->createIOProc(aggregate.value, nullptr).status == status::badObject; }, 10s);
    server->killServer();
    // The teardown has begun: it finishes once the held cycle ends, with the destroyer still waiting.
    const bool tornDown = eventually([&] { return log.contains("Closing the connection to PipeWire"); }, 20s);
    release = true;
    destroyer.join();
    ASSERT_TRUE(takenOut) << "the destroyer never took the aggregate out";
    ASSERT_TRUE(tornDown) << "the layer never tore the lost connection down";
    EXPECT_EQ(destroyed, status::ok);
}

}  // namespace
}  // namespace tessaly::test
