#pragma once

#include "engine/AudioStartup.h"
#include "foundation/Executor.h"
#include "foundation/Executors.h"
#include "platform/OverlaidProcessInformation.h"
#include "platform/ProcfsProcessInformation.h"
#include "platform/SimulatedAudioHardware.h"
#include "platform/XdgWorkspace.h"

#include <memory>
#include <optional>

namespace tessaly {

class AppServices;

// The running app's audio: the simulated sound system of the audio world ($TESSALY_WORLD or the
// shipped one) with its render threads, and the engine on its default output, over the app's
// services (which outlive it). Main thread.
class AppAudio {
public:
    explicit AppAudio(AppServices& services);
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
    std::optional<AudioStartup> startup_;
};

}  // namespace tessaly
