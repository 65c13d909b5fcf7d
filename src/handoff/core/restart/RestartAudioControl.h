#pragma once

#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/restart/RestartRelaunchNote.h"
#include "handoff/core/restart/RestartPlaybackSession.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the app's restart safety asks of the audio controller: take the audio back after a
// relaunch, hand it to a quit-transition service before one, undo that, and take it back from a
// restart guardian. The controller implements it; tests use a fake.
//
// Thread contract: main thread. Completions run on the main thread, later or at once. A
// `Done` gets nullptr on success, else the error the operation failed with. An operation called
// while a terminal deadline's race is bound (TerminalAudioDeadline::current()) stops between its
// steps once that race is cancelled.
class RestartAudioControl {
public:
    using Done = std::function<void(std::exception_ptr)>;
    // The controller's live state as a snapshot, or nothing when it has none to give.
    using SnapshotReader = std::function<std::optional<RestartAudioSnapshot>()>;

    virtual ~RestartAudioControl() = default;

    // Takes the audio back from the quit-transition service of the session adopted at launch,
    // and clears the adopted session on its way out. Never fails.
    virtual void completeRestartPlayback(std::shared_ptr<const RestartPlaybackSession> session,
                                         std::function<void()> done) = 0;
    // Hands this instance's audio to a new quit-transition service for a protected relaunch that
    // `relaunch` starts.
    virtual void prepareRestartPlayback(bool fullReset, RestartRelaunch relaunch, Done done) = 0;
    // Undoes the restart playback handed to the service of `token`, within 0.5 s. Never fails.
    virtual void cancelRestartPlayback(const std::string& token, std::function<void()> done) = 0;
    // Empty when the controller cannot snapshot its state now.
    virtual SnapshotReader restartAudioSnapshotReader() = 0;
    // Why `snapshot` cannot be resumed yet ("control_unavailable", "tap_not_ready_for_handoff",
    // ...); empty when ready.
    virtual std::vector<std::string> restartAudioReadinessIssues(const RestartAudioSnapshot& snapshot) = 0;
    // Takes the audio back from the restart guardian of `token` and applies `snapshot`.
    virtual void resumeProtectedAudio(const RestartAudioSnapshot& snapshot, const std::string& token, bool rollback,
                                      Done done) = 0;
    // A failed resume's protection was given up: the guardians let go without raising the levels,
    // so the controller brings its own master back to the level it remembers, or reads the native
    // one the cleanup gave back.
    virtual void restoreMasterAfterAbandonedResume() {}
    // A cleanup gave the outputs their own levels back: a native master is read at once rather
    // than at the controller's next poll, so that nothing (a quit's confirmation, the panel) acts
    // on the silence a guardian held.
    virtual void rereadNativeMaster() {}
};

}  // namespace tessaly
