/*
 * Winds down protection folders: a pass records the cleanup request, tells each owner process to
 * let go, polls, kills owners it can verify, restores the native volumes and marks the folder
 * completed. Runs from runCleanup() and abandonWithBoundedWait() move to the cleanup queue, where
 * abandonBlocking() takes the cross-process lock and drives a Pass, while attempt() chains two
 * deadline races around operations it is given. The state lives in marker files that are read
 * again at each step, so a later pass can pick up what an earlier one left. Two gates, one for the
 * run and systemExit_ for the whole process, are asked along the way and must outlast the work
 * that uses them.
 */
#include "handoff/core/terminal/TerminalAudioProtection.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/LegacyAudioProtectionCleanup.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/restart/RestartAudioFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessaly {
namespace fs = std::filesystem;
using Path = TerminalAudioProtection::Path;
using Kind = TerminalAudioProtection::OwnerState::Kind;

namespace {

// With 10 polls of 50 ms, each of the two waits of a pass sleeps for at most 500 ms, so an
// unresponsive owner costs about one second of waiting before finishing starts.
constexpr Duration pollInterval = std::chrono::milliseconds(50);
constexpr int pollCount = 10;
// How long a folder may show no sign of an owner before a pass counts its owner as gone.
constexpr Duration ownerlessLimit = std::chrono::seconds(10);

const Logger& logger() {
    static const Logger log("TerminalAudioProtection");
    return log;
}

bool isTrue(const Path& folder, const char* name) { return RestartAudioFiles::readTrue(folder / name); }

// A failed write surfaces as an exception, so callers catch it and decide for themselves: a lost
// "cleanup-pending.json" makes them skip the folder, a lost "abandoned.json" is tolerated.
void writeTrue(const Path& folder, const char* name) { RestartAudioFiles::write(true, folder / name); }

// The error_code overload neither throws nor treats a missing file as an error, so callers may
// remove markers that are already gone.
void removeQuietly(const Path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// What the cleanup and the app write into a folder: none of it shows that an owner is at work.
bool isCleanupMarker(std::string_view name) {
    // A marker that cleanup or the app starts writing has to be listed here too. Otherwise its
    // fresh modification time would look like owner activity in isOwnerlessForLong() and put off
    // the verdict by another 10 s. The array size must grow with the list.
    static constexpr std::array<std::string_view, 9> markers = {
        "abandoned.json",          "cleanup-pending.json",          "cleanup-completed.json",
        "system-termination.json", "system-termination-owner.json", "native-restored-controls.json",
        "command.json",            "host-pulse.json",               "release.json"};
    return std::find(markers.begin(), markers.end(), name) != markers.end();
}

// Keeps the order of the first list and appends what is new: {A, B} with {B, C} gives {A, B, C}. A
// folder that is both active and pending is therefore handled once per sweep.
std::vector<Path> unionOf(std::vector<Path> first, const std::vector<Path>& second) {
    for (const Path& folder : second) {
        if (std::find(first.begin(), first.end(), folder) == first.end()) first.push_back(folder);
    }
    return first;
}

std::optional<ProcessIdentityProbe::StartTime> recordedStart(const QuitAudioProcessIdentity& identity) {
    // Half a start time proves nothing, so it counts as none. Callers read that as "cannot
    // compare": ownerState() still says alive, but stopOwners() refuses to kill.
    if (!identity.seconds || !identity.microseconds) return std::nullopt;
    return ProcessIdentityProbe::StartTime{*identity.seconds, *identity.microseconds};
}

void requestIntent(const Path& folder, QuitAudioHandoff::Intent intent, const Clock& clock) {
    try {
        QuitAudioHandoff(folder / "handoff.clock", false, clock).request(intent);
    } catch (const std::exception&) {
        // A guardian folder has no clock; a missing or damaged one is skipped.
    }
}

}  // namespace

// Gate ------------------------------------------------------------------------------------------

void TerminalAudioProtection::CleanupGate::cancel(bool preservingProtection) {
    std::set<Path> reached;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The request to preserve sticks: cancel(true) followed by cancel(false) still reports it,
        // and cancel(false) followed by cancel(true) turns it on and preserves the folders reached
        // by then.
        preservesProtection_ = preservesProtection_ || preservingProtection;
        // Copied so that the file writes of preserve_ run without the mutex; a pass asking
        // isCancelled() meanwhile is not held up by them.
        reached = folders_;
    }
    if (preservingProtection && preserve_) {
        for (const Path& folder : reached) preserve_(folder);
    }
}

bool TerminalAudioProtection::CleanupGate::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool TerminalAudioProtection::CleanupGate::preservesProtection() const {
    std::lock_guard lock(mutex_);
    return preservesProtection_;
}

std::set<Path> TerminalAudioProtection::CleanupGate::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

TerminalAudioProtection::CleanupGate::Flags TerminalAudioProtection::CleanupGate::reach(const Path& folder) {
    std::lock_guard lock(mutex_);
    // Inserting and reading the flags under one lock leaves no gap: either cancel() finds this
    // folder in its copy, or the returned flags tell the pass that the cancellation came first and
    // it preserves the folder itself.
    folders_.insert(folder);
    return {cancelled_, preservesProtection_};
}

// Folder model ----------------------------------------------------------------------------------

TerminalAudioProtection::TerminalAudioProtection(Services services)
    : services_(std::move(services)),
      systemExit_(std::make_shared<CleanupGate>([this](const Path& folder) { preserve(folder); })) {}

bool TerminalAudioProtection::isAbandoned(const Path& folder) {
    if (isTrue(folder, "system-termination.json")) return false;
    return isTrue(folder, "abandoned.json");
}

bool TerminalAudioProtection::hasCleanupRequest(const Path& folder) {
    return isTrue(folder, "cleanup-pending.json") || isTrue(folder, "abandoned.json");
}

bool TerminalAudioProtection::isTransitionFolder(const Path& folder) {
    // Compares paths as text, without resolving links or a trailing slash, so the folder must be
    // built directly from the quit root, as pendingFolders() does with root / name.
    return folder.parent_path() == RestartAudioFiles::quitRoot();
}

std::vector<Path> TerminalAudioProtection::activeFolders() {
    std::vector<Path> folders;
    using Kind = RestartAudioFiles::FolderKind;
    for (auto [kind, root] : {std::pair{Kind::quitTransition, RestartAudioFiles::quitRoot()},
                              std::pair{Kind::guardian, RestartAudioFiles::root()}}) {
        auto token = RestartAudioFiles::read<std::string>(root / "active.json");
        if (!token) continue;
        // A root without a readable "active.json", or with a token that yields no folder, adds
        // nothing, so the result holds between zero and two folders.
        if (auto folder = RestartAudioFiles::folder(kind, *token)) folders.push_back(*folder);
    }
    return folders;
}

std::vector<Path> TerminalAudioProtection::pendingFolders() {
    return pendingFolders({RestartAudioFiles::quitRoot(), RestartAudioFiles::root()});
}

std::vector<Path> TerminalAudioProtection::pendingFolders(const std::vector<Path>& roots) {
    std::vector<Path> pending;
    for (const Path& root : roots) {
        const auto activeToken = RestartAudioFiles::read<std::string>(root / "active.json");
        std::error_code error;
        // A missing root sets the error and the loop does not run; an error while advancing ends
        // the listing with what was found so far.
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // Skips the roots' other entries, such as "active.json", "cleanup.lock" and the quit
            // directory inside the guardian root.
            if (!uuid::isValid(name)) continue;
            const Path folder = root / name;
            // "abandoned.json" alone counts just for the folder named active. A folder that has
            // lost the active name needs "cleanup-pending.json" to be found, which is why
            // collect() and resumeAfterSystemTermination() write that marker.
            const bool requested = isTrue(folder, "cleanup-pending.json") ||
                                   (activeToken == name && hasCleanupRequest(folder));
            if (requested && !isTrue(folder, "cleanup-completed.json")) pending.push_back(folder);
        }
    }
    // Directory order is unspecified; sorting gives passes the same order over the same folders.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Path& a, const Path& b) { return a.string() < b.string(); });
    return pending;
}

// System termination ----------------------------------------------------------------------------

void TerminalAudioProtection::preserve(const Path& folder) const {
    try {
        // The preserver is written before the marker it explains. A process that dies between the
        // two leaves an owner record without effect, rather than a preserved folder that can be
        // released only by the 10 s rule.
        RestartAudioFiles::write(QuitAudioProcessIdentity::current(services_.probe),
                                 folder / "system-termination-owner.json");
    } catch (const std::exception&) {
    }
    try {
        writeTrue(folder, "system-termination.json");
    } catch (const std::exception&) {
    }
    requestIntent(folder, QuitAudioHandoff::Intent::systemTermination, services_.clock);
    // An owner of the current protocol reads the marker itself.
    if (RestartAudioFiles::read<int>(folder / "cleanup-version.json") == 2) return;
    // A missing "protocol.json" reads as no value, compares unequal to 3 and takes the other
    // branch. The steps here fail independently, so one failed write does not keep the rest from
    // being tried.
    if (RestartAudioFiles::read<int>(folder / "protocol.json") == 3) {
        try {
            RestartAudioFiles::write(RestartAudioFiles::Command::hold(services_.probe.ownPid(), services_.clock.wallNow()),
                                     folder / "command.json");
        } catch (const std::exception&) {
        }
    } else {
        removeQuietly(folder / "release.json");
    }
}

void TerminalAudioProtection::noteSystemTermination() {
    // Stopping comes before listing, so that a running pass meets a cancelled gate instead of
    // starting on a folder while the loop below is still marking others. Folders already reached
    // may be preserved twice, which just writes the same markers again. The gate has no reset, so
    // later passes in this process stop as well.
    systemExit_->cancel(true);
    for (const Path& folder : unionOf(activeFolders(), pendingFolders())) preserve(folder);
}

void TerminalAudioProtection::resumeAfterSystemTermination() {
    resumeAfterSystemTermination(unionOf(activeFolders(), pendingFolders()),
                                 [this](const QuitAudioProcessIdentity& identity) {
                                     return identity.isAlive(services_.probe);
                                 });
}

void TerminalAudioProtection::resumeAfterSystemTermination(
    const std::vector<Path>& folders, const std::function<bool(const QuitAudioProcessIdentity&)>& senderAlive) {
    for (const Path& folder : folders) {
        if (!isTrue(folder, "system-termination.json")) continue;
        auto preserver = RestartAudioFiles::read<QuitAudioProcessIdentity>(folder / "system-termination-owner.json");
        if (preserver) {
            // The process that preserved the folder still runs, so the termination may still be in
            // progress and the markers stay.
            if (senderAlive(*preserver)) continue;
        } else {
            // Without a preserver nobody would ever release the folder; once nothing in it moved
            // for a while, its preserver is taken for gone.
            if (!isOwnerlessForLong(folder)) continue;
            logger().notice("Preserved protection folder " + folder.filename().string() +
                            " has no readable preserver and no activity for 10 s; resuming its cleanup");
        }
        if (isTrue(folder, "cleanup-pending.json") || isTrue(folder, "abandoned.json")) {
            try {
                // An earlier abandonment is turned into a pending request before its marker is
                // removed, so the request survives a crash in between. If the write fails, the
                // folder stays preserved and the next call tries again.
                writeTrue(folder, "cleanup-pending.json");
            } catch (const std::exception&) {
                continue;
            }
        }
        removeQuietly(folder / "abandoned.json");
        // Removed last, because this marker is what the loop looks for: ending before this step
        // leaves the folder preserved and the whole sequence can be repeated. The leftover owner
        // record is ignored without the marker.
        removeQuietly(folder / "system-termination.json");
    }
}

// Owners ----------------------------------------------------------------------------------------

bool TerminalAudioProtection::isOwnerlessForLong(const Path& folder) const {
    std::optional<WallTime> newest;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (isCleanupMarker(it->path().filename().string())) continue;
        struct stat info {};
        // lstat judges a link itself rather than its target, and an entry that vanished since the
        // listing is skipped.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        const WallTime modified{std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec))};
        if (!newest || modified > *newest) newest = modified;
    }
    // With no owner file to date, there is nothing to wait for: a folder that is empty, holds just
    // cleanup markers or cannot be listed counts as ownerless at once.
    if (!newest) return true;
    // The limit is strict: a newest file 12 s old passes, one exactly 10 s old does not. A
    // modification time in the future gives a negative age and counts as activity.
    return services_.clock.wallNow() - *newest > ownerlessLimit;
}

TerminalAudioProtection::OwnerState TerminalAudioProtection::ownerState(const Path& folder) const {
    const ProcessIdentityProbe& probe = services_.probe;
    const auto identity = RestartAudioFiles::read<QuitAudioProcessIdentity>(folder / "owner.json");
    const auto armed = RestartAudioFiles::read<std::int32_t>(folder / "armed.json");
    std::int32_t pid = 0;
    if (identity) {
        pid = identity->pid;
    } else if (armed) {
        pid = *armed;
    }
    // Zero and negative pids address process groups when signalled, so they are turned away before
    // the probe. Zero is also what remains when neither file named a pid.
    if (pid < 1) return {Kind::undetermined};
    const int error = probe.signalZero(pid);
    if (error == ESRCH) return {Kind::gone};
    // EPERM means that the process exists but may not be signalled, so it counts as running. Other
    // errors settle nothing.
    if (error != 0 && error != EPERM) return {Kind::undetermined};
    // signal 0 still reaches an owner that exited but was not collected by its parent.
    if (probe.isZombie(pid)) return {Kind::gone};
    // A bare pid may have been reused and there is no record to check it against. This verdict
    // keeps stopOwners() from killing the process and finishCleanup() from finishing while it
    // runs.
    if (!identity) return {Kind::unidentified};
    const QuitAudioProcessIdentity current = QuitAudioProcessIdentity::capture(pid, probe);
    if (current.pid != identity->pid) return {Kind::gone};
    const auto recorded = recordedStart(*identity), live = recordedStart(current);
    // Same pid but different start times, say 100 s recorded and 250 s live, means the pid was
    // reused and the owner is gone. When either time is unknown, the owner is taken for alive.
    if (recorded && live && *recorded != *live) return {Kind::gone};
    return {Kind::alive, identity};
}

// Turns just the undetermined verdict into gone, and only for finishing. Without it a folder that
// names no usable pid would stay pending for good; collect() and stopOwners() use the plain
// verdict.
TerminalAudioProtection::OwnerState TerminalAudioProtection::effectiveOwnerState(const Path& folder) const {
    OwnerState state = ownerState(folder);
    if (state.kind == Kind::undetermined && isOwnerlessForLong(folder)) {
        logger().notice("Protection folder " + folder.filename().string() +
                        " has no owner to check and no activity for 10 s; counting its owner as gone");
        return {Kind::gone};
    }
    return state;
}

bool TerminalAudioProtection::holds(const Path& folder) const {
    const ProcessIdentityProbe& probe = services_.probe;
    const auto identity = RestartAudioFiles::read<QuitAudioProcessIdentity>(folder / "owner.json");
    const auto armed = RestartAudioFiles::read<std::int32_t>(folder / "armed.json");
    const std::optional<std::int32_t> pid = identity ? std::optional(identity->pid) : armed;
    // Without a pid to check, recent file activity stands in for a living owner: a folder touched
    // 3 s ago still holds, and one untouched for over 10 s does not.
    if (!pid || *pid < 1) return !isOwnerlessForLong(folder);
    const int error = probe.signalZero(*pid);
    if (error == ESRCH) return false;
    if (error != 0 && error != EPERM) return !isOwnerlessForLong(folder);
    if (probe.isZombie(*pid)) return false;
    if (!identity) return true;
    const auto recorded = recordedStart(*identity);
    const auto live = probe.startTime(*pid);
    // Doubt means waiting longer, which costs at most the rest of the polls. A proven mismatch
    // below ends the wait, since a process that merely inherited the pid will not let go of
    // anything.
    if (!recorded || !live) return true;
    return *recorded == *live;
}

void TerminalAudioProtection::finishCleanup(const Path& folder, const ShouldContinue& shouldContinue) const {
    finishCleanup(
        folder, shouldContinue, [this](const Path& at) { return effectiveOwnerState(at); },
        [this](const Path& at, const ShouldContinue& go) {
            return RestartNativeVolumeBackup::restore(at, go, services_.hardware, services_.restoreControl);
        });
}

void TerminalAudioProtection::finishCleanup(
    const Path& folder, const ShouldContinue& shouldContinue, const std::function<OwnerState(const Path&)>& state,
    const std::function<bool(const Path&, const ShouldContinue&)>& restore) const {
    if (!shouldContinue()) return;
    // An owner that runs or cannot be judged leaves the folder pending, so volumes are not put
    // back while it may still be working on them.
    if (state(folder).kind != Kind::gone) return;
    // The volumes were restored before; restoring again could overwrite levels changed since, so
    // just the leftover active name is dropped.
    if (isTrue(folder, "cleanup-completed.json")) return releaseActiveName(folder);
    if (!restore(folder, shouldContinue)) return;
    // Asked again because a cancellation or a system termination may have arrived during the
    // restore. The folder then stays uncompleted and a later pass restores it again.
    if (!shouldContinue()) return;
    try {
        // The marker goes first and the active name second. Ending in between leaves a completed
        // folder that is still named active, which collect() and releaseFinishedActiveNames() tidy
        // up; if the write fails, the name is kept.
        writeTrue(folder, "cleanup-completed.json");
    } catch (const std::exception&) {
        return;
    }
    releaseActiveName(folder);
}

void TerminalAudioProtection::releaseActiveName(const Path& folder) {
    const Path active = folder.parent_path() / "active.json";
    // Another folder may have become active since, and its name must stay. A missing or unreadable
    // file compares unequal and nothing is removed.
    if (RestartAudioFiles::read<std::string>(active) == folder.filename().string()) removeQuietly(active);
}

void TerminalAudioProtection::releaseFinishedActiveNames() const {
    if (systemExit_->isCancelled()) return;
    for (const Path& folder : activeFolders()) {
        if (isTrue(folder, "cleanup-completed.json") && !isTrue(folder, "system-termination.json")) releaseActiveName(folder);
    }
}

// The pass --------------------------------------------------------------------------------------

bool TerminalAudioProtection::allowed(const CleanupGate& gate, const Path& folder) const {
    // The gates cover cancellations in this process; the marker file also catches a termination
    // noted by another process, so it is read afresh at each call.
    return !gate.isCancelled() && !systemExit_->isCancelled() && !isTrue(folder, "system-termination.json");
}

// One pass, used once and under the cleanup lock. It collects repeatedly while owners let go, so
// folders that turn up during the first wait are included, then ends verified owners and finishes
// the folders whose owner is gone.
class TerminalAudioProtection::Pass {
public:
    Pass(const TerminalAudioProtection& protection, CleanupGate& gate, bool pendingOnly)
        : protection_(protection), gate_(gate), pendingOnly_(pendingOnly) {}

    void run() {
        collect();
        if (!firstWait()) return;
        stopOwners();
        if (!secondWait()) return;
        // Finishing checks that the owner is gone; the others stay pending for a later pass.
        for (const Path& folder : targets_) protection_.finishCleanup(folder, [&] { return allowed(folder); });
    }

private:
    bool allowed(const Path& folder) const { return protection_.allowed(gate_, folder); }
    bool cancelled() const { return gate_.isCancelled() || protection_.systemExit_->isCancelled(); }

    // A gate that is cancelled skips the folder, preserving it when the cancellation asks for it.
    bool stoppedBy(CleanupGate& gate, const Path& folder) const {
        const CleanupGate::Flags flags = gate.reach(folder);
        // Covers a folder reached after cancel() had already taken its copy of the list, which
        // that call therefore did not preserve.
        if (flags.cancelled && flags.preservesProtection) protection_.preserve(folder);
        return flags.cancelled;
    }

    // Runs once at the start and again after each sleep of the first wait, so up to 11 times.
    // Repeating is harmless: targets_ is a set, the markers are rewritten with the same value and
    // released_ stops a second legacy release.
    void collect() {
        const std::vector<Path> folders =
            pendingOnly_ ? pendingFolders() : unionOf(activeFolders(), pendingFolders());
        for (const Path& folder : folders) {
            // Finished, yet still named active: its finisher ended between the two steps, or a
            // launch adopted its guardian in the moment before it was cleaned up.
            if (isTrue(folder, "cleanup-completed.json")) {
                if (allowed(folder)) releaseActiveName(folder);
                continue;
            }
            // Both gates learn of the folder before anything is written to it, so a later
            // cancellation of either can still preserve it.
            if (stoppedBy(gate_, folder) || stoppedBy(*protection_.systemExit_, folder)) continue;
            if (!allowed(folder)) continue;
            try {
                // The request is recorded before the owner is told anything. If this process ends
                // right after, pendingFolders() still finds the folder; if the write fails, the
                // owner is left alone.
                writeTrue(folder, "cleanup-pending.json");
            } catch (const std::exception&) {
                continue;
            }
            killpoint::reach(killpoint::cleanupAfterPending);
            targets_.insert(folder);
            const bool transition = isTransitionFolder(folder);
            if (RestartAudioFiles::read<int>(folder / "cleanup-version.json") == 2) {
                try {
                    writeTrue(folder, "abandoned.json");
                } catch (const std::exception&) {
                }
                if (transition) requestIntent(folder, QuitAudioHandoff::Intent::release, protection_.services_.clock);
                continue;
            }
            // A transition folder without cleanup version 2 gets no release request here; it is
            // just waited for and, if its owner can be verified, ended by stopOwners().
            if (transition || released_.contains(folder)) continue;
            if (protection_.ownerState(folder).kind == Kind::gone) continue;
            // Noted before the attempt, so a release that does not succeed is not repeated at each
            // poll of the same pass.
            released_.insert(folder);
            const Services& services = protection_.services_;
            const LegacyAudioProtectionCleanup::Environment environment{
                services.clock, services.probe.ownPid(), [&services] { services.sleep(pollInterval); }};
            LegacyAudioProtectionCleanup::release(folder, [&] { return allowed(folder); }, environment);
        }
    }

    bool anyHolds() const {
        return std::any_of(targets_.begin(), targets_.end(), [&](const Path& folder) { return protection_.holds(folder); });
    }

    // False when the pass was cancelled.
    bool firstWait() {
        for (int poll = 0; poll < pollCount; ++poll) {
            if (cancelled()) return false;
            // Sleeps before looking, giving owners at least 50 ms to react to the first collect().
            // With no targets nothing holds, and the wait ends after this one sleep.
            protection_.services_.sleep(pollInterval);
            collect();
            if (!anyHolds()) break;
        }
        return true;
    }

    // Checks before sleeping, so it costs nothing when no owner holds. Running out of polls also
    // returns true: finishing then goes ahead and skips the folders whose owner remains. New
    // folders are not collected here, since stopOwners() has already run.
    bool secondWait() {
        for (int poll = 0; poll < pollCount; ++poll) {
            if (cancelled()) return false;
            if (!anyHolds()) break;
            protection_.services_.sleep(pollInterval);
        }
        return true;
    }

    // Kills an owner that did not let go, only once two readings tie the pid to the recorded
    // process; the signal goes through a handle opened before them, so it cannot reach a newer
    // process that got the same pid.
    void stopOwners() {
        const ProcessIdentityProbe& probe = protection_.services_.probe;
        for (const Path& folder : targets_) {
            if (cancelled()) continue;
            if (isTrue(folder, "system-termination.json")) continue;
            const OwnerState state = protection_.ownerState(folder);
            if (state.kind != Kind::alive || !state.identity) continue;
            const auto recorded = recordedStart(*state.identity);
            const std::int32_t pid = state.identity->pid;
            // Without a recorded start time the pid cannot be tied to the owner, and a folder that
            // names this very process must not make it kill itself.
            if (!recorded || pid < 1 || pid == probe.ownPid()) continue;
            const std::unique_ptr<ProcessIdentityProbe::Handle> handle = probe.open(pid);
            if (!handle) continue;
            // A live start time that cannot be read differs from the recorded one, so the first
            // reading has to succeed and match.
            if (probe.startTime(pid) != recorded) continue;
            const int error = probe.signalZero(pid);
            if (error != 0 && error != EPERM) continue;
            // The second reading is looser: no value is accepted, because the first one already
            // matched through the open handle, but a different value shows that the pid changed
            // hands and spares the process.
            if (auto again = probe.startTime(pid); again && *again != *recorded) continue;
            // Killing cannot be undone, so cancellation and preservation are asked once more
            // directly before it.
            if (allowed(folder)) {
                logger().notice("Protection owner " + std::to_string(pid) + " of " + folder.filename().string() +
                                " did not let go; ending it");
                handle->kill();
            }
        }
        killpoint::reach(killpoint::cleanupAfterKill);
    }

    const TerminalAudioProtection& protection_;
    CleanupGate& gate_;
    bool pendingOnly_;
    // Folders are added and not taken out during the pass; even one whose owner let go early has
    // to reach finishCleanup() at the end.
    std::set<Path> targets_;
    std::set<Path> released_;
};

std::shared_ptr<TerminalAudioProtection::CleanupGate> TerminalAudioProtection::makeGate() const {
    // The callback holds a plain pointer to this object, which must therefore outlive the gates it
    // hands out.
    return std::make_shared<CleanupGate>([this](const Path& folder) { preserve(folder); });
}

bool TerminalAudioProtection::abandonBlocking(CleanupGate& gate, bool pendingOnly) const {
    std::error_code error;
    // The root holds other processes' records: owner-only from the start.
    files::ensureDirectory(RestartAudioFiles::root(), error, 0700);
    // The lock belongs to the open descriptor, so the kernel drops it when the process ends and a
    // crashed pass does not block later ones. The file itself stays in place.
    const int lock = files::openOwnerOnly(RestartAudioFiles::root() / "cleanup.lock", O_RDWR, error);
    if (lock < 0) return false;
    struct stat info {};
    if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;
    }
    Pass(*this, gate, pendingOnly).run();
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // True says that the lock was obtained, not that folders were completed: a pass cancelled
    // halfway returns true too.
    return true;
}

// Entry points ----------------------------------------------------------------------------------

void TerminalAudioProtection::CleanupRun::cancel() const {
    // A deadline that ran out stops the cleanup without preserving; any other give-up preserves.
    const bool timedOut = race && race->didTimeOut();
    gate->cancel(!timedOut);
}

TerminalAudioProtection::CleanupRun TerminalAudioProtection::runCleanup(CleanupWork work, Executor& caller,
                                                                        std::function<void()> completion) const {
    // The race is bound to the calling thread, so it has to be read here; on the cleanup queue
    // current() would not find it.
    CleanupRun run{makeGate(), TerminalAudioDeadline::current()};
    // A race already lost cancels the gate before the work is queued. The work still runs, meets
    // the cancelled gate, and the completion is posted as usual.
    if (run.race && run.race->isCancelled()) run.cancel();
    services_.cleanupQueue.post([gate = run.gate, work = std::move(work), &caller, completion = std::move(completion)] {
        work(*gate);
        if (completion) caller.post(completion);
    });
    return run;
}

TerminalAudioProtection::CleanupRun TerminalAudioProtection::abandon(Executor& caller,
                                                                     std::function<void()> completion) const {
    // The result is dropped, so the completion also runs when another pass held the lock and
    // nothing was done.
    return runCleanup([this](CleanupGate& gate) { abandonBlocking(gate, false); }, caller, std::move(completion));
}

TerminalAudioProtection::CleanupRun TerminalAudioProtection::retryPendingCleanup(
    Executor& caller, std::function<void()> completion) const {
    return runCleanup([this](CleanupGate& gate) { abandonBlocking(gate, true); }, caller, std::move(completion));
}

std::shared_future<void> TerminalAudioProtection::abandonWithBoundedWait(double seconds) const {
    return abandonWithBoundedWait(seconds, [this](CleanupGate& gate) { abandonBlocking(gate, false); });
}

std::shared_future<void> TerminalAudioProtection::abandonWithBoundedWait(double seconds, CleanupWork work) const {
    auto gate = makeGate();
    // Shared with the queued work, because this function may return on timeout while the work
    // still has to fulfil the promise.
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    services_.cleanupQueue.post([gate, work = std::move(work), done] {
        work(*gate);
        done->set_value();
    });
    // Brings any input into a range that converts to a duration: -3 becomes 0, 1e300 becomes 86400
    // (one day), and NaN or infinity becomes 0, which means no waiting. NaN needs the separate
    // test since clamp would let it through.
    const Duration limit = fromSeconds(std::isfinite(seconds) ? std::clamp(seconds, 0.0, 86400.0) : 0.0);
    if (finished.wait_for(limit) != std::future_status::ready) gate->cancel(false);
    return finished;
}

void TerminalAudioProtection::attempt(Scheduler& scheduler, double prepareSeconds, double cleanupSeconds,
                                      TerminalAudioDeadline::Operation prepare, TerminalAudioDeadline::Operation abandon,
                                      std::function<void(Outcome<bool>)> completion, std::string_view heldAt) {
    // Taken before run() binds a race of its own; the completions below may run on another thread,
    // where current() would not return the caller's race.
    const auto callerRace = TerminalAudioDeadline::current();
    auto callerCancelled = [callerRace] { return callerRace && callerRace->isCancelled(); };
    auto cancelled = [] { return Outcome<bool>::failure(std::make_exception_ptr(TerminalAudioCancelled())); };
    if (callerCancelled()) {
        completion(cancelled());
        return;
    }
    TerminalAudioDeadline::run(
        scheduler, fromSeconds(prepareSeconds), std::move(prepare),
        [&scheduler, cleanupSeconds, abandon = std::move(abandon), completion = std::move(completion), callerCancelled,
         cancelled](Outcome<bool> prepared) mutable {
            // The caller's cancellation outranks the outcome, even a successful preparation, and
            // keeps the abandon step from starting.
            if (callerCancelled()) return completion(cancelled());
            // A timeout arrives as the value false and a failure as an error. Both go on to
            // abandon, and the preparation's error is not passed to the caller.
            if (prepared.ok() && prepared.value()) return completion(Outcome<bool>::success(true));
            logger().notice("Audio protection unavailable; continuing the requested quit/restart.");
            TerminalAudioDeadline::run(
                scheduler, fromSeconds(cleanupSeconds), std::move(abandon),
                [completion = std::move(completion), callerCancelled, cancelled](Outcome<bool> abandoned) {
                    // An error of the abandon step is passed on, while its timeout is an ordinary
                    // false and ends in the same false as an abandon that finished in time.
                    if (!abandoned.ok()) return completion(Outcome<bool>::failure(abandoned.error()));
                    if (callerCancelled()) return completion(cancelled());
                    completion(Outcome<bool>::success(false));
                });
        },
        heldAt);
}

void TerminalAudioProtection::threadSleep(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace tessaly
