// The engine brought up at launch on the shipped audio world.

#include "BackendTestAccess.h"
#include "DefaultWorldEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace tessaly
