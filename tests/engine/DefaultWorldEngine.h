#pragma once

// The engine brought up as the app brings it up, on the shipped audio world, with manual executors
// for the main thread and the lifecycle. Shared by the start-up tests and the process-tap benchmark,
// so it includes no test framework.

#include "engine/backend/AudioStartup.h"
#include "platform/OverlaidProcessInformation.h"
#include "platform/ProcfsProcessInformation.h"
#include "platform/ScriptedWorkspace.h"
#include "platform/SimulatedAudioHardware.h"

namespace tessaly::test {

// The shipped world and what the engine reads of the system, without the engine.
struct DefaultWorld {
    ManualClock clock;
    SimulatedAudioHardware hardware{worldFile::defaultWorld(), clock};
    ProcfsProcessInformation system;
    OverlaidProcessInformation processes{hardware, system};
    ScriptedWorkspace workspace;
    AudioLifecycleDiagnostics diagnostics{clock};
    SerialExecutor retirementQueue{identity::processTapRetirementQueue};
    RestartPlaybackSession::State sessions;

    ProcessTapEnvironment environment() { return {hardware, clock, processes, diagnostics, retirementQueue}; }
};

struct DefaultWorldEngine : DefaultWorld {
    ManualExecutor mainThread;
    ManualExecutor lifecycleQueue;
    AudioStartup startup{environment(), processes, workspace, mainThread, lifecycleQueue, sessions};

    // Runs the main thread and the lifecycle until neither has work left.
    void settle() {
        while (mainThread.runAll() + lifecycleQueue.runAll() > 0) {
        }
    }
};

}  // namespace tessaly::test
