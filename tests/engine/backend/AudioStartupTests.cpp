// The engine brought up at launch on the shipped audio world.

#include "BackendTestAccess.h"
#include "DefaultWorldEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tessaly {
namespace {

TEST(AudioStartup, DefaultWorldPlaysThroughABridgeOnTheDefaultOutput) {
    test::DefaultWorldEngine engine;
    SimulatedAudioHardware& hardware = engine.hardware;
    AudioStartup& startup = engine.startup;
    const AudioObjectID output = hardware.deviceID("tessaly:builtin-speakers");

    ASSERT_TRUE(startup.start());
    engine.settle();

    const std::shared_ptr<ProcessTapAudioBridge> bridge = test::currentBridge(startup.backend());
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->outputDeviceID(), output);
    std::vector<std::string> captured;
    for (const ApplicationTapConfiguration& application : bridge->configurations()) captured.push_back(application.bundleID);
    EXPECT_NE(std::find(captured.begin(), captured.end(), "org.tessaly.demo.melody"), captured.end());
    EXPECT_EQ(bridge->tapIDs().size(), captured.size() + 1);

    for (int i = 0; i < 4; ++i) hardware.renderCycle(output, 512);
    EXPECT_GT(hardware.speakerOutput(output).peak(), 0.05f);

    // Everything heard passes through the engine: at master volume 0 the speakers fall silent.
    ASSERT_TRUE(startup.backend().setVolume(0, std::nullopt));
    for (int i = 0; i < 3; ++i) hardware.renderCycle(output, 512);  // the 15 ms ramp spans two buffers
    EXPECT_EQ(hardware.speakerOutput(output).peak(), 0.0f);
}

// The app quits by destroying the start-up, letting the lifecycle queue finish, and dropping the
// main-thread work that was never delivered, all before the sound system goes. Whatever point
// start-up had reached, nothing may still hold a tap, device or callback after that: it would be
// given back later, to a sound system that no longer exists.
TEST(AudioStartup, QuittingAtAnyPointLeavesNothingHeldOnceTheQueuesAreGone) {
    int turnsUntilStarted = -1;
    for (int turns = 0; turns < 40 && (turnsUntilStarted < 0 || turns <= turnsUntilStarted + 1); ++turns) {
        SCOPED_TRACE(turns);
        test::DefaultWorld world;
        const SimulatedObjectCounts before = world.hardware.objectCounts();
        {
            ManualExecutor mainThread;
            ManualExecutor lifecycleQueue;
            std::optional<AudioStartup> startup;
            startup.emplace(world.environment(), world.processes, world.workspace, mainThread, lifecycleQueue,
                            world.sessions);
            ASSERT_TRUE(startup->start());
            for (int turn = 0; turn < turns; ++turn) {
                mainThread.runAll();
                lifecycleQueue.runAll();
            }
            if (turnsUntilStarted < 0 && startup->backend().running()) turnsUntilStarted = turns;
            startup.reset();
            lifecycleQueue.runAll();
        }
        EXPECT_EQ(world.hardware.objectCounts(), before);
    }
    EXPECT_GE(turnsUntilStarted, 1) << "start-up never finished";
}

}  // namespace
}  // namespace tessaly
