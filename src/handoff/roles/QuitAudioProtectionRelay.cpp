/*
 * Starts a guardian for a quit and reports when one is alive, in short steps that the caller
 * repeats. ensureProtected consults the active guardian record, then its own child and the retry
 * time, and calls startGuardian when none of them stands in the way. It answers false even after a
 * start, so success shows on a later call.
 */
#include "handoff/roles/QuitAudioProtectionRelay.h"

#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/HelperRecords.h"
#include "handoff/roles/QuitAudioTransition.h"

namespace tessaly {
namespace fs = std::filesystem;

QuitAudioProtectionRelay::QuitAudioProtectionRelay(std::string token, QuitAudioSnapshot snapshot, Services services)
    : token_(std::move(token)), snapshot_(std::move(snapshot)), services_(std::move(services)), protectionToken_(token_) {}

bool QuitAudioProtectionRelay::ensureProtected() {
    const std::optional<fs::path> transition = QuitAudioTransition::folder(token_);
    if (!transition || TerminalAudioProtection::isAbandoned(*transition)) return false;
    if (!TerminalAudioProtection::pendingFolders().empty()) return false;
    if (const std::optional<std::string> active = RestartAudioFiles::active()) {
        protectionToken_ = *active;
        if (RestartAudioFiles::guardianAlive(*active, services_.clock, services_.probe)) return true;
        // A dead guardian of another token is not replaced from here; with the relay's own token
        // the code goes on towards a new start.
        if (*active != token_) return false;
    }
    if (child_ && services_.launcher.isRunning(*child_)) return false;
    const std::uint64_t now = services_.hostNow();
    if (now < nextAttempt_) return false;
    // Set before the attempt, so a failed start counts as well: after a try at 5,000,000,000 ns
    // the next comes at 6,000,000,000 ns or later.
    nextAttempt_ = now + retryPeriod;
    try {
        startGuardian();
    } catch (...) {
        HelperRecords::writeError(*transition, "quit_protection_failed", std::current_exception());
    }
    return false;
}

void QuitAudioProtectionRelay::startGuardian() {
    if (!snapshot_.recovery) throw QuitAudioTransitionError::failure();
    if (!services_.executable) throw QuitAudioTransitionError::failure();
    const fs::path guardian = *RestartAudioFiles::folder(RestartAudioFiles::FolderKind::guardian, token_);
    const fs::path guardianSnapshot = guardian / "snapshot.json";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(guardianSnapshot, error))) RestartAudioFiles::write(*snapshot_.recovery, guardianSnapshot);
    // Written after the snapshot, so that the record does not name a guardian that has none. If
    // the launch below fails, the record names token_, which ensureProtected lets through to
    // another try.
    RestartAudioFiles::write(token_, RestartAudioFiles::root() / "active.json");
    child_ = services_.launcher.launch(
        HelperLauncher::arguments(guardianProcessName, guardianFlag, "quit-recovery", *services_.executable, token_));
    protectionToken_ = token_;
}

}  // namespace tessaly
