#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Outcome.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tessaly {

class AudioHardware;

// The cross-process fate of protection folders: the transition folders of quit-transition
// services (root/quit/<token>) and the folders of restart guardians (root/<token>). Their state
// lives in marker files that every process reads: "cleanup-pending.json", "abandoned.json",
// "cleanup-completed.json", "system-termination.json" and "system-termination-owner.json".
// One cleanup pass at a time runs across all processes, under a non-blocking flock of
// root/"cleanup.lock"; a pass tells each owner to let go, waits briefly, kills an owner that is
// verifiably still the recorded process, puts the backed-up native volumes back and marks the
// folder completed. No folder is ever deleted.
//
// One object per process, created by the composition root; tests build their own. Member
// functions may be called from any thread; the blocking ones (abandonBlocking,
// abandonWithBoundedWait) never from the main thread of the app.
class TerminalAudioProtection {
public:
    using Sleeper = std::function<void(Duration)>;
    using Path = std::filesystem::path;
    using ShouldContinue = std::function<bool()>;

    struct Services {
        const Clock& clock;                   // wall time of records, ages of files
        const ProcessIdentityProbe& probe;    // liveness, start times, kills
        Executor& cleanupQueue;               // background passes (a serial queue of their own)
        Sleeper sleep;                        // the pass's 0.05 s waits
        AudioHardware* hardware = nullptr;    // the built-in write of restored native volumes
        // Replaces the built-in write of each restored control (a stand-in for the hardware).
        RestartNativeVolumeBackup::RestoreControl restoreControl{};
    };

    // Lets whoever started a cleanup stop it, and remembers every folder the cleanup reached so
    // that a cancellation can preserve them. Any thread.
    class CleanupGate {
    public:
        explicit CleanupGate(std::function<void(const Path&)> preserve) : preserve_(std::move(preserve)) {}
        // Cancels once and for all; with `preservingProtection` the folders reached so far are
        // preserved (outside the lock). A later cancellation without preservation preserves nothing.
        void cancel(bool preservingProtection);
        bool isCancelled() const;
        bool preservesProtection() const;
        std::set<Path> folders() const;

        struct Flags {
            bool cancelled = false;
            bool preservesProtection = false;
        };
        // Records that the cleanup reached `folder` and answers the flags, in one step.
        Flags reach(const Path& folder);

    private:
        mutable std::mutex mutex_;
        bool cancelled_ = false;
        bool preservesProtection_ = false;
        std::set<Path> folders_;
        std::function<void(const Path&)> preserve_;
    };

    // The verdict on a folder's owner ("owner.json", else "armed.json").
    struct OwnerState {
        enum class Kind {
            alive,         // the recorded process still runs
            unidentified,  // only "armed.json" names a pid, and it runs
            gone,          // exited, a zombie, or the pid now belongs to another process
            undetermined,  // no pid to check, or signal 0 failed strangely
        };
        Kind kind = Kind::undetermined;
        std::optional<QuitAudioProcessIdentity> identity{};  // with alive
    };

    explicit TerminalAudioProtection(Services services);
    TerminalAudioProtection(const TerminalAudioProtection&) = delete;
    TerminalAudioProtection& operator=(const TerminalAudioProtection&) = delete;

    // Folder model -----------------------------------------------------------------------------

    // "abandoned.json" is true and "system-termination.json" is not.
    static bool isAbandoned(const Path& folder);
    // "cleanup-pending.json" or "abandoned.json" is true.
    static bool hasCleanupRequest(const Path& folder);
    // The folder named by each root's "active.json", quit root first.
    static std::vector<Path> activeFolders();
    // Folders whose cleanup was requested and has not completed, sorted by path: "cleanup-pending.json"
    // is true, or, for a root's active folder, any cleanup request counts.
    static std::vector<Path> pendingFolders();
    static std::vector<Path> pendingFolders(const std::vector<Path>& roots);
    static bool isTransitionFolder(const Path& folder);

    // System termination -----------------------------------------------------------------------

    // Marks a folder preserved by this process: no cleanup acts on it and its owner keeps the
    // outputs protected. Best effort.
    void preserve(const Path& folder) const;
    // Stops every cleanup of this process for good, preserving what they reached, and preserves
    // every active and pending folder. Main thread.
    void noteSystemTermination();
    // At launch: folders preserved by a process that no longer runs become ordinary again, pending
    // when they were abandoned or pending. A folder without a readable preserver counts as
    // preserved by a process that is gone once its newest owner file is over 10 s old.
    void resumeAfterSystemTermination();
    void resumeAfterSystemTermination(const std::vector<Path>& folders,
                                      const std::function<bool(const QuitAudioProcessIdentity&)>& senderAlive);
    CleanupGate& systemExit() { return *systemExit_; }

    // The cleanup pass ---------------------------------------------------------------------------

    OwnerState ownerState(const Path& folder) const;
    // Whether a pass should keep waiting for the folder's owner.
    bool holds(const Path& folder) const;
    // Completes one folder whose owner is gone: restores the native volumes (restore defaults to
    // the backup's restore), writes "cleanup-completed.json", and removes the root's "active.json"
    // when it names the folder.
    void finishCleanup(const Path& folder, const ShouldContinue& shouldContinue) const;
    void finishCleanup(const Path& folder, const ShouldContinue& shouldContinue,
                       const std::function<OwnerState(const Path&)>& state,
                       const std::function<bool(const Path&, const ShouldContinue&)>& restore) const;

    // Removes the root's "active.json" when it names `folder`, whose cleanup has completed.
    static void releaseActiveName(const Path& folder);
    // Removes each root's "active.json" that names a folder whose cleanup has completed, unless a
    // system termination is under way: no pending folder is left then to start a pass that would.
    void releaseFinishedActiveNames() const;

    std::shared_ptr<CleanupGate> makeGate() const;
    // One pass on the calling thread: false when another pass holds the lock (nothing was done).
    bool abandonBlocking(CleanupGate& gate, bool pendingOnly) const;

    // A cleanup on the cleanup queue; `completion` runs on `caller` once it finished. The returned
    // gate's cancel comes from cancelCleanup().
    using CleanupWork = std::function<void(CleanupGate&)>;
    struct CleanupRun {
        std::shared_ptr<CleanupGate> gate;
        std::shared_ptr<TerminalAudioDeadline::Race> race;  // the caller's, when it had one
        // The caller gives up: the cleanup stops at its next check and preserves what it reached,
        // unless the caller's deadline ran out (then nothing is preserved).
        void cancel() const;
    };
    CleanupRun runCleanup(CleanupWork work, Executor& caller, std::function<void()> completion) const;
    CleanupRun abandon(Executor& caller, std::function<void()> completion) const;
    CleanupRun retryPendingCleanup(Executor& caller, std::function<void()> completion) const;
    // Runs the work (a full pass by default) on the cleanup queue and waits at most `seconds`;
    // when that is not enough the gate is cancelled without preserving and the call returns. The
    // future tells when the work has really ended.
    std::shared_future<void> abandonWithBoundedWait(double seconds) const;
    std::shared_future<void> abandonWithBoundedWait(double seconds, CleanupWork work) const;

    // Tries `prepare` for `prepareSeconds`; when it fails or runs out of time, logs "Audio
    // protection unavailable; continuing the requested quit/restart." and runs `abandon` for at
    // most `cleanupSeconds`. Completion: true when prepared, false when abandoned instead, or a
    // TerminalAudioCancelled when the caller's own race was cancelled. Scheduler's thread.
    // `heldAt` names the preparation's deadline as a point a test can hold (KillPoints.h).
    static void attempt(Scheduler& scheduler, double prepareSeconds, double cleanupSeconds,
                        TerminalAudioDeadline::Operation prepare, TerminalAudioDeadline::Operation abandon,
                        std::function<void(Outcome<bool>)> completion, std::string_view heldAt = {});

    // Sleeps the calling thread (the production sleeper).
    static void threadSleep(Duration duration);

private:
    class Pass;
    OwnerState effectiveOwnerState(const Path& folder) const;
    // Whether nothing of the folder's owner (cleanup markers aside) changed for over 10 s.
    bool isOwnerlessForLong(const Path& folder) const;
    bool allowed(const CleanupGate& gate, const Path& folder) const;

    Services services_;
    std::shared_ptr<CleanupGate> systemExit_;
};

}  // namespace tessaly
