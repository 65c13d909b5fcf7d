/*
 * Runs a child program that reports media keys as words and keeps a passive key observer for the
 * time until that program is ready. Output chunks become lines, and each line renews the
 * heartbeat, delivers an action or ends the child. Two timers drive the rest: a watchdog looks for
 * missing heartbeats, and a workspace pass reads the permission and the program in front, then
 * pauses, resumes or relaunches the child. The generation number, raised by each launch and by
 * stop(), lets queued work notice that its launch is over.
 */
#include "media/MediaKeyMonitor.h"

#include "media/core/MediaKeyDecision.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/KeyPressObserver.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

#include <unistd.h>

namespace tessaly {
namespace {

// One check a second against a 3 s limit: an agent that falls silent is ended roughly 3 to 4 s
// after its last heartbeat.
constexpr Duration watchdogInterval = std::chrono::seconds(1);
constexpr Duration heartbeatLimit = std::chrono::seconds(3);
constexpr Duration workspacePassInterval = std::chrono::milliseconds(250);
constexpr Duration restartSpacing = std::chrono::seconds(3);
// An agent that stays ready this long restores the full set of restart attempts; one that gets
// ready and soon dies keeps using up the old set.
constexpr Duration readyRenewsBudget = std::chrono::seconds(10);
constexpr Duration killDelay = std::chrono::milliseconds(500);
constexpr int restartBudget = 3;

// Runs `step` on a later turn of the main thread's event loop, while `owner` still exists.
template <typename Step>
void later(QObject* owner, Step step) {
    QMetaObject::invokeMethod(owner, std::move(step), Qt::QueuedConnection);
}

}  // namespace

MediaKeyMonitor::MediaKeyMonitor(Services services) : services_(std::move(services)) {}

MediaKeyMonitor::~MediaKeyMonitor() {
    stop();
    // Agents still ending are killed by their owners' destruction.
}

bool MediaKeyMonitor::helperIsRunning() const { return helperProcess_ && helperProcess_->isRunning(); }

bool MediaKeyMonitor::fallbackIsInstalled() const { return services_.observer.isInstalled(); }

// The old run is stopped before the new callbacks are stored, because stop() clears them. A
// refused permission does not hold back the agent's launch; the answer is only returned.
bool MediaKeyMonitor::start(bool promptForPermission, Callbacks callbacks) {
    const bool trusted = services_.trust.isTrusted(promptForPermission);
    stop();
    handler_ = std::move(callbacks.handler);
    authorizationHandler_ = std::move(callbacks.authorizationChanged);
    activityHandler_ = std::move(callbacks.activityChanged);
    recovery_ = Recovery{};
    // Keys are observed from the start; the agent's "ready" removes the observer again.
    installFallbackMonitors();
    QPointer<MediaKeyMonitor> self(this);
    workspaceSafetyTimer_ = services_.scheduler.every(workspacePassInterval, [self] {
        if (!self) return;
        later(self.data(), [self] {
            if (self) self->workspaceDidActivate(self->services_.frontmostBundleID());
        });
    });
    const std::optional<std::string> frontmost = services_.frontmostBundleID();
    if (frontmost && MediaKeyDecision::isSettingsProgram(*frontmost)) {
        // The launch is left to the first workspace pass that finds the permission granted and
        // another program in front.
        helperIsSuspendedForSystemSettings_ = true;
    } else {
        helperIsSuspendedForSystemSettings_ = false;
        launchHelper();
    }
    return trusted;
}

// Raising the generation first voids output and exit notices still queued for the old launch. The
// helper is stopped while activityHandler_ is still set, so that it receives a last false.
void MediaKeyMonitor::stop() {
    ++helperGeneration_;
    stopHelper();
    removeFallbackMonitors();
    workspaceSafetyTimer_.cancel();
    workspaceSafetyTimer_ = {};
    helperIsSuspendedForSystemSettings_ = false;
    activityHandler_ = nullptr;
    handler_ = nullptr;
    authorizationHandler_ = nullptr;
}

// Checked anew for each launch, so a program that appears later can still be picked up by a
// remaining restart attempt. A missing file uses up an attempt as well.
std::optional<std::string> MediaKeyMonitor::helperExecutablePath() const {
    if (services_.helperPath.empty() || ::access(services_.helperPath.c_str(), X_OK) != 0) return std::nullopt;
    return services_.helperPath;
}

void MediaKeyMonitor::launchHelper() {
    const std::optional<std::string> path = helperExecutablePath();
    if (helperProcess_ || helperIsSuspendedForSystemSettings_ || !path) {
        logger_.error("Media-key helper is unavailable; using observation-only monitoring");
        return;
    }
    // Both callbacks below carry this number; whatever an earlier agent left in the queue then
    // compares unequal and is dropped.
    const std::uint64_t generation = ++helperGeneration_;
    std::unique_ptr<ChildProcess> child = services_.processes();
    QPointer<MediaKeyMonitor> self(this);
    ChildProcess::Callbacks callbacks;
    callbacks.output = [self, generation](std::string_view chunk) {
        if (self) self->receiveHelperOutput(generation, chunk);
    };
    callbacks.finished = [self, generation](ChildProcess::Exit) {
        if (!self) return;
        later(self.data(), [self, generation] {
            if (self) self->helperDidTerminate(generation);
        });
    };
    child->setCallbacks(std::move(callbacks));
    helperOutput_ = MediaKeyAgentOutput{};
    const std::optional<std::string> failure =
        child->start(ChildProcess::Launch{*path, {}, services_.helperEnvironment, ChildProcess::OutputMode::merged});
    if (failure) {
        // helperProcess_ stays empty on this path, so a later workspace pass may try again within
        // the restart budget.
        child->setCallbacks({});
        reportAuthorization();
        logger_.error("Media-key helper failed to launch: " + *failure);
        return;
    }
    helperProcess_ = std::move(child);
    helperIsReady_ = false;
    // The launch counts as a first heartbeat, which gives a new agent the full 3 s to report.
    lastHelperHeartbeat_ = services_.scheduler.now();
    helperWatchdog_ = services_.scheduler.every(watchdogInterval, [self] {
        if (!self) return;
        later(self.data(), [self] {
            if (self) self->checkHelperHealth();
        });
    });
}

// Reading: lines are assembled per launch; each chunk's lines are handled in one later task, and
// only while that launch is still the current one.
void MediaKeyMonitor::receiveHelperOutput(std::uint64_t generation, std::string_view chunk) {
    if (generation != helperGeneration_) return;
    std::vector<std::string> lines = helperOutput_.append(chunk);
    if (lines.empty()) return;
    QPointer<MediaKeyMonitor> self(this);
    later(this, [self, generation, lines = std::move(lines)] {
        if (!self || self->helperGeneration_ != generation) return;
        for (const std::string& line : lines) {
            // A word may stop the agent; the rest of the chunk then belongs to no current launch.
            if (self->helperGeneration_ != generation || !self->helperProcess_) return;
            self->handleHelperMessage(line);
        }
    });
}

void MediaKeyMonitor::handleHelperMessage(const std::string& word) {
    if (word == "ready") {
        helperIsReady_ = true;
        helperReadySince_ = services_.scheduler.now();
        if (activityHandler_) activityHandler_(true);
        lastHelperHeartbeat_ = services_.scheduler.now();
        // The agent reports presses from here on; an observer left in place would deliver the same
        // press a second time.
        removeFallbackMonitors();
        reportAuthorization();
        logger_.info("Isolated media-key helper is ready");
    } else if (word == "heartbeat") {
        // Only this word and "ready" renew the heartbeat; a key press does not.
        lastHelperHeartbeat_ = services_.scheduler.now();
    } else if (const std::optional<MediaKeyAction> action = MediaKeyDecision::actionForWord(word)) {
        deliver(*action);
    } else if (word == "disabled" || word == "unavailable") {
        logger_.error("Media-key helper lost its event tap");
        reportAuthorization();
        stopHelper();
        installFallbackMonitors();
    } else if (word == "suspended") {
        // With this flag set, the workspace pass brings the agent back without spending a restart
        // attempt.
        helperIsSuspendedForSystemSettings_ = true;
        stopHelper();
        installFallbackMonitors();
    }
}

void MediaKeyMonitor::deliver(MediaKeyAction action) {
    if (!handler_) return;
    QPointer<MediaKeyMonitor> self(this);
    later(this, [self, action] {
        // handler_ is tested again because stop() may have cleared it between the queueing and
        // this turn.
        if (self && self->handler_) self->handler_(action);
    });
}

void MediaKeyMonitor::checkHelperHealth() {
    if (helperProcess_ && helperProcess_->isRunning()) {
        if (services_.scheduler.now() - lastHelperHeartbeat_ <= heartbeatLimit) return;
        logger_.fault("Media-key helper heartbeat timed out; terminating it");
    }
    // A check queued before stopHelper() can arrive after it; with no child and no active watchdog
    // there is nothing left to end. A child that is held but no longer running goes on to the
    // cleanup.
    if (!helperProcess_ && !helperWatchdog_.isActive()) return;
    reportAuthorization();
    stopHelper();
    installFallbackMonitors();
}

void MediaKeyMonitor::helperDidTerminate(std::uint64_t generation) {
    // An exit notice queued before a relaunch carries the older number and must not end the new
    // agent.
    if (generation != helperGeneration_) return;
    logger_.error("Media-key helper exited; using observation-only monitoring");
    reportAuthorization();
    stopHelper();
    installFallbackMonitors();
}

// Ends the current agent: its input closed (end of file ends it), then, when it still runs, a
// request to terminate and a kill 0.5 s later. The kill goes through the child object, which owns
// the process until it is reaped, so it can never reach another process that reused the id.
void MediaKeyMonitor::stopHelper() {
    helperWatchdog_.cancel();
    helperWatchdog_ = {};
    // Moving the child out empties helperProcess_ at once, so a new agent can be launched while
    // the old one is still ending.
    if (std::unique_ptr<ChildProcess> child = std::move(helperProcess_)) {
        child->setCallbacks({});
        child->closeStandardInput();
        if (child->isRunning()) {
            child->sendSignal(ChildProcess::Signal::terminate);
            ChildProcess* stopping = child.get();
            QPointer<MediaKeyMonitor> self(this);
            ChildProcess::Callbacks ending;
            // The raw pointer serves only to find the child among the held ones. The release waits
            // for a later turn, so that the child is not destroyed inside its own callback.
            ending.finished = [self, stopping](ChildProcess::Exit) {
                if (!self) return;
                later(self.data(), [self, stopping] {
                    if (self) self->releaseStoppingHelper(stopping);
                });
            };
            child->setCallbacks(std::move(ending));
            stoppingHelpers_.push_back(std::move(child));
            services_.scheduler.after(killDelay, [self, stopping] {
                if (!self) return;
                const auto found = std::find_if(self->stoppingHelpers_.begin(), self->stoppingHelpers_.end(),
                                                [stopping](const auto& held) { return held.get() == stopping; });
                // A child that ended in time is either gone from the list or no longer running,
                // and gets no kill.
                if (found != self->stoppingHelpers_.end() && (*found)->isRunning()) {
                    (*found)->sendSignal(ChildProcess::Signal::kill);
                }
            });
        }
    }
    // Half a line from the old agent must not be joined to the first output of the next.
    helperOutput_ = MediaKeyAgentOutput{};
    helperIsReady_ = false;
    helperReadySince_.reset();
    if (activityHandler_) activityHandler_(false);
}

void MediaKeyMonitor::releaseStoppingHelper(ChildProcess* child) {
    std::erase_if(stoppingHelpers_, [child](const auto& held) { return held.get() == child; });
}

void MediaKeyMonitor::installFallbackMonitors() {
    if (services_.observer.isInstalled()) return;
    QPointer<MediaKeyMonitor> self(this);
    services_.observer.install([self](std::uint32_t keysym) {
        if (self) self->deliverKeysym(keysym);
    });
}

void MediaKeyMonitor::removeFallbackMonitors() { services_.observer.remove(); }

void MediaKeyMonitor::deliverKeysym(std::uint32_t keysym) {
    // Observed keys go through the same words as the agent's output, so both sources yield the
    // same actions; a word that names no action delivers nothing.
    const MediaKeyDecision::Decision decision = MediaKeyDecision::decide(keysym, true);
    if (const std::optional<MediaKeyAction> action = MediaKeyDecision::actionForWord(decision.word)) deliver(*action);
}

void MediaKeyMonitor::workspaceDidActivate(const std::optional<std::string>& bundleID) {
    // Asked once a pass (four times a second): each answer is a round trip to the display server.
    const bool trusted = services_.trust.isTrusted(false);
    // Reported on every pass, changed or not, and also while a settings program is in front.
    if (authorizationHandler_) authorizationHandler_(trusted);
    if (!handler_) return;
    if (bundleID && MediaKeyDecision::isSettingsProgram(*bundleID)) {
        helperIsSuspendedForSystemSettings_ = true;
        stopHelper();
        installFallbackMonitors();
        return;
    }
    // Without the permission nothing is resumed or relaunched, but an agent already running is
    // left alone.
    if (!trusted) return;
    if (helperIsSuspendedForSystemSettings_) {
        helperIsSuspendedForSystemSettings_ = false;
        launchHelper();
        return;
    }
    const MonotonicTime now = services_.scheduler.now();
    if (helperReadySince_ && now - *helperReadySince_ >= readyRenewsBudget) recovery_ = Recovery{};
    if (!helperProcess_ && recovery_.attempts < restartBudget && now >= recovery_.nextAttempt) {
        // Counted before the launch, so a failed one costs an attempt too. If every launch fails,
        // the attempts come at about 0, 3 and 6 s, and then no more until start() resets the
        // budget.
        ++recovery_.attempts;
        recovery_.nextAttempt = now + restartSpacing;
        launchHelper();
    }
}

void MediaKeyMonitor::reportAuthorization() {
    if (authorizationHandler_) authorizationHandler_(services_.trust.isTrusted(false));
}

}  // namespace tessaly
