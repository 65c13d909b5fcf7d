#pragma once

#include "engine/backend/AudioStartup.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "foundation/Executor.h"
#include "foundation/Executors.h"
#include "handoff/core/RestartPlaybackSession.h"
#include "platform/OverlaidProcessInformation.h"
#include "platform/ProcfsProcessInformation.h"
#include "platform/SimulatedAudioHardware.h"
#include "platform/XdgWorkspace.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tessaly {

// The running app's audio: the simulated sound system of the audio world ($TESSALY_WORLD or the
// shipped one) with its render threads, and the engine on its default output, over the services
// the app's composition root hands in (all of which outlive it). Main thread; needs a running Qt
// application object for the work the engine hands back to the main thread.
class AppAudio {
public:
    AppAudio(const Executors& executors, const Clock& clock, AudioLifecycleDiagnostics& diagnostics,
             RestartPlaybackSession::State& sessions);
    ~AppAudio();
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    bool start() { return startup_->start(); }

private:
    const Executors& executors_;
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
    std::unique_ptr<QObject> mainThreadContext_ = std::make_unique<QObject>();
    QtContextExecutor mainThread_{mainThreadContext_.get()};
    std::optional<AudioStartup> startup_;
};

}  // namespace tessaly
