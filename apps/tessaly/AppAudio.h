#pragma once

#include "engine/backend/AudioStartup.h"
#include "foundation/concurrency/Executor.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/desktop/XdgWorkspace.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tessaly {

// The running app's audio: the simulated sound system of the audio world ($TESSALY_WORLD or the
// shipped one) with its render threads, and the engine on its default output. Main thread; needs
// a running Qt application object for the work the engine hands back to the main thread.
class AppAudio {
public:
    AppAudio();
    ~AppAudio();
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    bool start() { return startup_->start(); }

    // For tests that step start-up: the engine's main-thread work arrives through the event loop,
    // its switches run on this queue.
    SerialExecutor& lifecycleQueue() { return lifecycleQueue_; }

private:
    // Declared in the order they are needed; destroyed the other way round, so the engine's
    // bridges are gone before the sound system.
    std::unique_ptr<SimulatedAudioHardware> hardware_;
    ProcfsProcessInformation system_;
    OverlaidProcessInformation processes_;
    XdgWorkspace workspace_;
    // The receiver of the engine's main-thread work. When the event loop has already ended (a
    // quit during start-up), that work is never delivered, and it may hold the last reference to
    // a bridge: destroying the receiver drops it here, after the lifecycle queue has finished and
    // while the sound system still exists, instead of in the application object's destructor.
    QObject mainThreadContext_;
    QtContextExecutor mainThread_{&mainThreadContext_};
    SerialExecutor lifecycleQueue_;
    std::optional<AudioStartup> startup_;
};

}  // namespace tessaly
