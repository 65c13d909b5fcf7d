#pragma once

#include "engine/backend/ProcessTapAudioBackend.h"
#include "foundation/Log.h"
#include "platform/ProcessInformation.h"
#include "platform/Workspace.h"

#include <optional>

namespace tessaly {

// Brings the engine up at launch, until the audio controller takes over: one bridge on the
// system's default output that captures every application playing there, each at full volume.
// Main thread only.
class AudioStartup {
public:
    AudioStartup(const ProcessTapEnvironment& environment, const ProcessInformation& processes,
                 const Workspace& workspace, Executor& mainThread, Executor& lifecycleQueue,
                 RestartPlaybackSession::State& sessions);
    ~AudioStartup();

    // Discovers the playing applications and asks the backend for a bridge on the default output.
    // The outcome is logged; false when there is no default output to start on.
    bool start();
    // The output the last start() chose.
    std::optional<std::uint32_t> startedOutput() const { return startedOutput_; }
    ProcessTapAudioBackend& backend() { return backend_; }

private:
    std::optional<std::uint32_t> defaultOutput() const;

    ProcessTapEnvironment environment_;
    const ProcessInformation& processes_;
    const Workspace& workspace_;
    ProcessTapAudioBackend backend_;
    Logger logger_;
    std::optional<std::uint32_t> startedOutput_;
};

}  // namespace tessaly
