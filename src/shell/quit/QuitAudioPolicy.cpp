/*
 * Decides whether a quit needs a question, and asks for a running quit transition to be protected
 * when the system ends the session. requiresConfirmation() only reads the published state;
 * protectRunningTransition() follows the active token to the snapshot on disk and acts through the
 * callbacks it is given.
 */
#include "shell/quit/QuitAudioPolicy.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/text/Json.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "model/routing/BluetoothAudioPolicy.h"
#include "platform/processes/ProcessLiveness.h"

#include <algorithm>

namespace tessaly::QuitAudioPolicy {

bool requiresConfirmation(const QuitAudioState& state, const ProcessLiveness& processes) {
    if (!state.isControlEnabled) return false;
    const bool controllable = state.supportsNativeVolume || state.supportsSoftwareVolume;
    // Mute and volume count only if the output can be controlled at all; otherwise their values
    // say nothing about what is heard.
    if (controllable && (state.isMuted || state.volume <= 0)) return true;
    for (const auto& uid : state.routedOutputUIDs) {
        // The mute flags are keyed by device key, so the identifier is converted first. An output
        // without an entry counts as not muted.
        auto muted = state.independentOutputMuted.find(BluetoothAudioPolicy::deviceKey(uid));
        if (muted != state.independentOutputMuted.end() && muted->second) return true;
    }
    for (const auto& application : state.applications) {
        const auto& pids = application.pids();
        const bool running = std::any_of(pids.begin(), pids.end(), [&](std::int32_t pid) {
            return pid >= 1 && processes.isAlive(pid);
        });
        if (running && (application.isMuted() || application.volume() <= 0)) return true;
    }
    return false;
}

bool protectRunningTransition(const TransitionProtection& protection) {
    if (protection.noteSystemTermination) protection.noteSystemTermination();
    const std::optional<std::string> token = protection.activeToken ? protection.activeToken() : std::nullopt;
    if (!token) return false;
    if (!uuid::isValid(*token)) {
        Logger("QuitConfirmation").error("The active quit transition's token is not a UUID; it is ignored");
        return false;
    }
    std::error_code error;
    const auto text = files::readFile(protection.root / "quit" / *token / "snapshot.json", error, 16 * 1024 * 1024);
    if (!text) return false;
    const auto json = json::tryParse(*text);
    if (!json) return false;
    std::int32_t sourcePID = 0;
    try {
        sourcePID = QuitAudioSnapshot::fromJson(*json).sourcePID;
    } catch (const std::exception&) {
        return false;
    }
    // A snapshot written for another process must not make this one request protection; a missing,
    // unreadable or malformed snapshot has already ended in false above.
    if (sourcePID != protection.ownPid) return false;
    if (protection.requestProtection) protection.requestProtection(*token, true);
    return true;
}

}  // namespace tessaly::QuitAudioPolicy
