#pragma once

#include "engine/backend/AudioStartup.h"
#include "foundation/concurrency/Executor.h"
#include "platform/processes/OverlaidProcessInformation.h"
#include "platform/processes/ProcfsProcessInformation.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/desktop/XdgWorkspace.h"

#include <memory>
#include <optional>

namespace tessaly {

// The running app's audio: the simulated sound system of the audio world ($TESSALY_WORLD or the
// shipped one) with its render threads, and the engine on its default output. Main thread.
class AppAudio {
public:
    explicit AppAudio(Executor& mainThread);
    ~AppAudio();
    AppAudio(const AppAudio&) = delete;
    AppAudio& operator=(const AppAudio&) = delete;

    bool start() { return startup_->start(); }

private:
    // Declared in the order they are needed; destroyed the other way round, so the engine's
    // bridges are gone before the sound system.
    std::unique_ptr<SimulatedAudioHardware> hardware_;
    ProcfsProcessInformation system_;
    OverlaidProcessInformation processes_;
    XdgWorkspace workspace_;
    SerialExecutor lifecycleQueue_;
    std::optional<AudioStartup> startup_;
};

}  // namespace tessaly
