// The engine brought up at launch on the shipped audio world.

#include "engine/AudioStartup.h"
#include "platform/OverlaidProcessInformation.h"
#include "platform/ProcfsProcessInformation.h"
#include "platform/ScriptedWorkspace.h"
#include "platform/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly {
namespace {

// Launches the whole engine on simulated hardware and checks that what reaches the speakers has
// gone through it. The two manual executors stand for the main thread and the lifecycle, so queued
// work runs only when settle() drives them on the test thread. Once they are idle, the test
// inspects the bridge, then renders buffers by hand and measures the output.
TEST(AudioStartup, DefaultWorldPlaysThroughABridgeOnTheDefaultOutput) {
    ManualClock clock;
    SimulatedAudioHardware hardware(worldFile::defaultWorld(), clock);
    ProcfsProcessInformation system;
    OverlaidProcessInformation processes(hardware, system);
    ScriptedWorkspace workspace;
    AudioLifecycleDiagnostics diagnostics(clock);
    ManualExecutor mainThread;
    ManualExecutor lifecycleQueue;
    AudioStartup startup({hardware, clock, processes, diagnostics}, processes, workspace, mainThread, lifecycleQueue);
    auto settle = [&] {
        // Work on one queue can post to the other, so both are run again until a whole pass finds
        // nothing to do.
        while (mainThread.runAll() + lifecycleQueue.runAll() > 0) {
        }
    };
    const AudioObjectID output = hardware.deviceID("tessaly:builtin-speakers");

    ASSERT_TRUE(startup.start());
    settle();

    const std::shared_ptr<ProcessTapAudioBridge> bridge = startup.backend().currentBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->outputDeviceID(), output);
    std::vector<std::string> captured;
    for (const ApplicationTapConfiguration& application : bridge->configurations()) captured.push_back(application.bundleID);
    EXPECT_NE(std::find(captured.begin(), captured.end(), "org.tessaly.demo.melody"), captured.end());
    // The tap beyond the captured applications is the one for all other audio.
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
