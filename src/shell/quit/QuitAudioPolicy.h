#pragma once

#include "model/applications/AudioApplication.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaly {

class ProcessLiveness;

// What a quit would leave silenced, as the controller publishes it.
struct QuitAudioState {
    bool isControlEnabled = true;
    bool supportsNativeVolume = false;
    bool supportsSoftwareVolume = false;
    bool isMuted = false;
    float volume = 1;
    // Unique identifiers of the outputs applications are routed to.
    std::vector<std::string> routedOutputUIDs{};
    // Mute flags of routed outputs by device key.
    std::map<std::string, bool> independentOutputMuted{};
    std::vector<AudioApplication> applications{};
};

namespace QuitAudioPolicy {

// Whether quitting asks first: the master switch is on, and the master volume (when it can be
// controlled) is muted or at 0, a routed output is muted, or an application still running is
// muted or at 0. An application runs while one of its processes (pid 1 or more) is alive, also
// when only another user may signal it.
bool requiresConfirmation(const QuitAudioState& state, const ProcessLiveness& processes);

// What the running quit transition needs to stay protected through a system termination.
struct TransitionProtection {
    // Marks running and pending protection folders as belonging to a system termination.
    std::function<void()> noteSystemTermination{};
    // The active quit transition's token, as read from the protection root.
    std::function<std::optional<std::string>()> activeToken{};
    // Where the transition folders live: "quit"/<token> below it.
    std::filesystem::path root{};
    pid_t ownPid = 0;
    std::function<void(const std::string& token, bool systemTermination)> requestProtection{};
};

// Notes the system termination, then asks this process's running quit transition (its snapshot
// names this process as its source) to protect the audio. A token that is not a UUID (it came
// from a file) is refused before it becomes part of a path. Whether protection was requested.
bool protectRunningTransition(const TransitionProtection& protection);

}  // namespace QuitAudioPolicy

}  // namespace tessaly
