/*
 * Builds the bridge environment once the base fixture has its server up, and takes the test's own
 * bridge down before the base fixture is torn down.
 */
#pragma once

#include "PipeWireFixture.h"

#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "engine/bridge/ProcessTapAudioBridge.h"
#include "platform/processes/ProcessLiveness.h"

#include <memory>

namespace tessaly::test {

// A private PipeWire with the engine's environment over the layer, for a test's own bridge.
class PipeWireBridgeTest : public PipeWireTest {
public:
    void SetUp() override {
        PipeWireTest::SetUp();
        // The base set-up can skip or fail and still return here, so hardware is dereferenced
        // below after this check.
        if (IsSkipped() || HasFatalFailure()) return;
        environment = std::make_unique<ProcessTapEnvironment>(
            ProcessTapEnvironment{*hardware, clock, SystemProcessLiveness::instance(), diagnostics, retirement});
    }

    void TearDown() override {
        // The bridge goes while the environment and the base fixture still stand.
        bridge.reset();
        PipeWireTest::TearDown();
    }

    AudioLifecycleDiagnostics diagnostics{clock};
    SerialExecutor retirement{"local.tessaly.test.retirement"};
    std::unique_ptr<ProcessTapEnvironment> environment;
    std::unique_ptr<ProcessTapAudioBridge> bridge;
};

}  // namespace tessaly::test
