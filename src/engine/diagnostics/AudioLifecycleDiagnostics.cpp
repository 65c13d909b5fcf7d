/*
 * Brackets a platform audio call with two log lines and a ledger update. begin() hands back a
 * Started value that carries a fresh event UUID and the start uptime, and end() needs that same
 * value to compute the duration and to repeat the event ID, so the two lines can be paired in a
 * log where calls overlap. Phase lines take their durations from the same uptime clock, and wait()
 * is built from two of them around a pending operation.
 */
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"

#include "foundation/Identity.h"
#include "foundation/text/Uuid.h"

namespace tessaly {

AudioLifecycleDiagnostics::AudioLifecycleDiagnostics(const Clock& clock)
    : clock_(clock), logger_(identity::appBundleID, "AudioResourceLifecycle") {}

double AudioLifecycleDiagnostics::uptimeSeconds() const { return toSeconds(clock_.now().time_since_epoch()); }

AudioLifecycleDiagnostics::Started AudioLifecycleDiagnostics::begin(Action action, Kind kind,
                                                                      std::string_view owner) const {
    Started started{uuid::makeV4(), std::string(owner), action, kind, uptimeSeconds()};
    logger_.notice("Resource begin event=" + started.event + " owner=" + started.owner +
                   " kind=" + std::string(rawValue(kind)) + " action=" + std::string(logWord(action)));
    return started;
}

void AudioLifecycleDiagnostics::end(const Started& started, std::uint64_t id, AudioStatus status) {
    // Taken before the ledger lock, so time spent waiting for another thread's update does not
    // count towards the call.
    const double seconds = uptimeSeconds() - started.startedAt;
    AudioResourceLedger::Counts counts;
    {
        // The counts are copied out under the lock and formatted after it is released. Lines from
        // two threads can therefore reach the log in a different order from their ledger updates.
        std::lock_guard lock(ledgerMutex_);
        counts = ledger_.record(started.action, started.kind, status);
    }
    logger_.notice("Resource end event=" + started.event + " owner=" + started.owner +
                   " kind=" + std::string(rawValue(started.kind)) + " action=" + std::string(logWord(started.action)) +
                   " id=" + std::to_string(id) + " status=" + std::to_string(status) +
                   " seconds=" + std::to_string(seconds) + " acquired=" + std::to_string(counts.acquired) +
                   " released=" + std::to_string(counts.released) + " outstanding=" + std::to_string(counts.outstanding()) +
                   " failedReleases=" + std::to_string(counts.failedReleases) +
                   " unmatchedReleases=" + std::to_string(counts.unmatchedReleases));
}

void AudioLifecycleDiagnostics::phase(std::string_view name, std::string_view owner, std::int64_t count,
                                      std::optional<double> started) const {
    // `started` has to come from uptimeSeconds() of the same clock: 12.5 at the start and 14.0 now
    // give 1.5.
    const double seconds = started ? uptimeSeconds() - *started : 0.0;
    logger_.notice("Lifecycle phase=" + std::string(name) + " owner=" + std::string(owner) +
                   " count=" + std::to_string(count) + " seconds=" + std::to_string(seconds));
}

void AudioLifecycleDiagnostics::wait(const std::shared_ptr<PendingOperation>& operation, const std::string& owner,
                                     Executor& resume, std::function<void()> then) const {
    if (!operation) {
        then();
        return;
    }
    // The UUID suffix tells apart overlapping waits of one owner.
    const std::string waitOwner = owner + "." + uuid::makeV4();
    const double started = uptimeSeconds();
    phase("operation-wait-start", waitOwner, 1);
    // The callback captures `this`, so the diagnostics object must still exist when the operation
    // finishes.
    operation->whenFinished(resume, [this, waitOwner, started, then = std::move(then)] {
        phase("operation-wait-end", waitOwner, 0, started);
        then();
    });
}

AudioResourceLedger::Counts AudioLifecycleDiagnostics::counts(Kind kind) const {
    std::lock_guard lock(ledgerMutex_);
    return ledger_.counts(kind);
}

}  // namespace tessaly
