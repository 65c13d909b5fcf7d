#pragma once

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Identity.h"
#include "platform/audio/AudioHardware.h"
#include "platform/processes/ProcessLiveness.h"

#include <functional>
#include <string>

namespace tessaly {

// What the engine works with: the audio layer, the clock of its render cycles, the processes of
// the system, the resource diagnostics and the retirement queue. All of them outlive every bridge
// and every IO callback.
struct ProcessTapEnvironment {
    AudioHardware& hardware;
    // Uptime: callback health, signal times and the lifecycle's timings.
    const Clock& clock;
    // This program's pid and the liveness of others.
    const ProcessLiveness& processes;
    AudioLifecycleDiagnostics& diagnostics;
    // Where the cleanup of retired bridges runs, in order.
    SerialExecutor& retirementQueue;
    // The bundle identifier this program runs under: the global tap leaves it out by name.
    std::string hostBundleID = identity::appBundleID;
    // The audio layer understands bundle identifiers in tap descriptions.
    bool tapsNameBundles = true;
    // Lets time pass on a bridge's owner while the render threads go on: a short sleep in the app.
    // Empty where nothing renders by itself (a test drive): then the owner never waits for a
    // render, and an output being left stops where it is.
    std::function<void(Duration)> pause{};
    // Whether applications joining or leaving on the same output may go into the running bridge
    // (where the audio layer allows it) instead of a new one. The app turns it on; a test's world
    // chooses for itself.
    bool changesApplicationsInPlace = false;
};

}  // namespace tessaly
