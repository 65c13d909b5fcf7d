/*
 * Looks up the default output device, gathers the application process groups and turns them into
 * one bridge request for the backend. The request is only handed over here: the backend carries it
 * out on later turns, and the completion then logs the result and passes on whether one of the
 * applications was playing.
 */
#include "engine/backend/AudioStartup.h"

#include "model/discovery/AudioApplicationDiscovery.h"

namespace tessaly {

AudioStartup::AudioStartup(const ProcessTapEnvironment& environment, const ProcessInformation& processes,
                           const Workspace& workspace, Executor& mainThread, Executor& lifecycleQueue,
                           RestartPlaybackSession::State& sessions)
    : environment_(environment),
      processes_(processes),
      workspace_(workspace),
      backend_(environment, mainThread, lifecycleQueue, sessions),
      logger_("AudioStartup") {}

// The bridge is stopped by the backend's lifecycle when the last reference to it goes.
AudioStartup::~AudioStartup() = default;

std::optional<std::uint32_t> AudioStartup::defaultOutput() const {
    const AudioResult<std::uint32_t> output =
        environment_.hardware.property<std::uint32_t>(systemObject, {selector::defaultOutputDevice});
    // Device ID 0 counts as no output, just like a failed read.
    if (!output.ok() || output.value == 0) return std::nullopt;
    return output.value;
}

bool AudioStartup::start() {
    const std::optional<std::uint32_t> output = defaultOutput();
    if (!output) {
        logger_.error("No default output to start audio on");
        return false;
    }
    const std::vector<AudioApplicationProcessGroup> groups = AudioApplicationDiscovery::processGroups(
        environment_.hardware, processes_, workspace_, {}, [](std::int32_t) { return std::nullopt; });
    ProcessTapBridgeRequest request;
    request.outputDeviceID = *output;
    bool anyPlaying = false;
    for (const AudioApplicationProcessGroup& group : groups) {
        ApplicationTapConfiguration application;
        application.bundleID = group.bundleID;
        application.processObjectIDs = group.processObjectIDs;
        request.applications.push_back(std::move(application));
        // Groups that are silent now are captured as well; they only leave this flag alone, so
        // false, true, false ends as true.
        anyPlaying = anyPlaying || group.isRunningOutput;
    }
    const std::size_t count = request.applications.size();
    // Recorded before the outcome is known, so it stays set even if the switch fails later.
    startedOutput_ = output;
    // The default is read anew whenever the backend asks. If it went from 50 to 61, or vanished,
    // the start is given up and neither message below is logged.
    backend_.replace(
        std::move(request), [this, output] { return defaultOutput() == output; },
        [this, output, count, anyPlaying](const ProcessTapBackendStartResult& result) {
            if (!result.succeeded()) {
                logger_.error("Audio could not start on output " + std::to_string(*output) + ": " + *result.failureMessage);
                return;
            }
            backend_.notePlaybackActivity(anyPlaying);
            logger_.notice("Audio started on output " + std::to_string(*output) + " with " + std::to_string(count) +
                           " applications");
        });
    return true;
}

}  // namespace tessaly
