/*
 * Runs bridge rebuilds and stops as a chain of asynchronous operations, and passes volume, gains
 * and processing to the bridge that is current. An operation takes a number and a handle on the
 * main thread, waits for the handle before it, does its platform work on the lifecycle queue and
 * comes back to the main thread to publish the result. The shared state is `operation_`,
 * `operationGeneration_`, `bridge_` and `quitHandoffBridge_`, which only the main thread touches.
 * Because time passes between the steps, the number and the caller's validity check are tested
 * again after each wait.
 */
#include "engine/backend/ProcessTapAudioBackend.h"

#include "foundation/l10n/L10n.h"
#include "foundation/text/Uuid.h"
#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"

namespace tessaly {

// One replace request, shared by the closures of its successive steps. `number` is compared with
// `operationGeneration_` to see whether a newer operation has come, and `handle` is what the next
// operation waits on.
struct ProcessTapAudioBackend::Replace {
    std::uint64_t number = 0;
    std::shared_ptr<PendingOperation> handle;
    ProcessTapBridgeRequest request;
    Validity isStillValid;
    Completion completion;
};

// A switch's outcome as the main thread receives it: the bridge reduced to what it may hold.
struct ProcessTapAudioBackend::Switched {
    std::optional<ProcessTapRunningBridge> running;
    std::optional<std::string> failureMessage;
};

namespace {
// Called from work on the lifecycle queue, where the bridge may be used; a null bridge becomes an
// empty optional.
std::optional<ProcessTapRunningBridge> runningOf(const std::shared_ptr<ProcessTapAudioBridge>& bridge) {
    return bridge ? std::optional(bridge->running()) : std::nullopt;
}
}  // namespace

ProcessTapAudioBackend::ProcessTapAudioBackend(const ProcessTapEnvironment& environment, Executor& mainThread,
                                               Executor& lifecycleQueue, RestartPlaybackSession::State& sessions)
    : environment_(environment),
      mainThread_(mainThread),
      lifecycleQueue_(lifecycleQueue),
      sessions_(sessions),
      diagnosticOwner_("tap-backend-" + uuid::makeV4()),
      lifecycle_(std::make_shared<ProcessTapBridgeLifecycle>(environment, lifecycleQueue, sessions)) {}

ProcessTapAudioBackend::~ProcessTapAudioBackend() = default;

void ProcessTapAudioBackend::onMain(std::function<void()> work) { mainThread_.post(lifetime_.guard(std::move(work))); }

// Nothing off the main thread touches the backend itself: the work sees only the lifecycle, and the
// main thread drops the result (running `orphaned`) when the backend is gone by then.
template <typename Result>
void ProcessTapAudioBackend::throughLifecycle(std::function<Result(ProcessTapBridgeLifecycle&)> work,
                                              std::function<void(Result)> then, std::function<void()> orphaned) {
    // The closure holds the lifecycle by shared pointer and the executor by reference, but not
    // `this`. The guard is made here, while still on the main thread, and travels with the work
    // until the result is delivered.
    lifecycleQueue_.post([lifecycle = lifecycle_, &mainThread = mainThread_, work = std::move(work),
                          deliver = lifetime_.guard(std::move(then), std::move(orphaned))]() mutable {
        Result result = work(*lifecycle);
        mainThread.post(
            [result = std::move(result), deliver = std::move(deliver)]() mutable { deliver(std::move(result)); });
    });
}

bool ProcessTapAudioBackend::refusesRequests() const {
    // The test for a bridge has to stay part of this: the callers dereference `bridge_` as soon as
    // the answer is false.
    return quitHandoffBridge_.has_value() || sessions_.current() != nullptr || !bridge_.has_value();
}

// ---- Operations

void ProcessTapAudioBackend::replace(ProcessTapBridgeRequest request, Validity isStillValid, Completion completion) {
    // Returns before the generation moves, so a refused request does not overtake an operation
    // that is already pending.
    if (quitHandoffBridge_) return;
    const std::shared_ptr<PendingOperation> previous = operation_;
    auto operation = std::make_shared<Replace>();
    // Taking a number is what overtakes older work: if operation 4 is pending, this one becomes 5,
    // and 4 finds 4 != 5 at its next check and only finishes its handle.
    operation->number = ++operationGeneration_;
    operation->handle = std::make_shared<PendingOperation>();
    operation->request = std::move(request);
    operation->isStillValid = std::move(isStillValid);
    operation->completion = std::move(completion);
    // Drops just the main thread's view. The lifecycle keeps the old bridge playing until the
    // switch, while volume and gain requests are refused from here on.
    bridge_.reset();
    // `previous` was read before this assignment; the other way round the operation would wait for
    // its own handle.
    operation_ = operation->handle;
    // Like every operation, it starts on a later turn of the main thread, after the previous one.
    onMain([this, previous, operation] {
        // If the backend goes away during the wait, the second callback still finishes the handle,
        // so that whoever waits on it can go on.
        environment_.diagnostics.wait(previous, diagnosticOwner_ + ".replace", mainThread_,
                                      lifetime_.guard([this, operation] { runReplace(operation); },
                                                      [operation] { operation->handle->finish(); }));
    });
}

void ProcessTapAudioBackend::runReplace(const std::shared_ptr<Replace>& operation) {
    // Overtaken during the wait: the lifecycle is left alone, and `operation_` too, since it now
    // belongs to the newer operation.
    if (operation->number != operationGeneration_) return operation->handle->finish();
    // Asked right before the switch, as the wait may have been long. Up to here nothing has been
    // torn down, so the old bridge can simply be taken back.
    if (!operation->isStillValid()) return keepActiveBridgeReachable(operation);
    throughLifecycle<Switched>(
        [operation](ProcessTapBridgeLifecycle& lifecycle) {
            ProcessTapBridgeOperationResult result = lifecycle.replace(operation->request);
            return Switched{runningOf(result.bridge), std::move(result.failureMessage)};
        },
        [this, operation](Switched result) { finishReplace(operation, std::move(result)); },
        [operation] { operation->handle->finish(); });
}

// The caller no longer wants this switch, but the bridge that was running before it still
// plays: it becomes the current bridge again, so that volume and gains keep reaching it.
void ProcessTapAudioBackend::keepActiveBridgeReachable(const std::shared_ptr<Replace>& operation) {
    throughLifecycle<std::optional<ProcessTapRunningBridge>>(
        [](ProcessTapBridgeLifecycle& lifecycle) {
            // Applies the expectation last set on the lifecycle before the copy of the active
            // bridge is taken.
            lifecycle.applyExpectedCallbacks();
            return runningOf(lifecycle.activeBridge());
        },
        [this, operation](std::optional<ProcessTapRunningBridge> active) {
            // A newer operation may have started while this ran on the queue; publishing then
            // would clear its pending handle and bring back a bridge it has already dropped. The
            // caller's completion is not called on this path.
            if (operation->number == operationGeneration_) {
                operation_.reset();
                bridge_ = std::move(active);
                environment_.diagnostics.logger().notice(
                    "Replace " + diagnosticOwner_ + " no longer valid before its switch; " +
                    (bridge_ ? "the running bridge stays current" : "no bridge runs"));
            }
            operation->handle->finish();
        },
        [operation] { operation->handle->finish(); });
}

void ProcessTapAudioBackend::finishReplace(const std::shared_ptr<Replace>& operation, Switched result) {
    // Overtaken: the bridge it built stays active in the lifecycle for the newer operation.
    if (operation->number != operationGeneration_) return operation->handle->finish();
    // Asked a second time because the switch itself took time. The lifecycle has already made the
    // switch, so it is stopped rather than left running. `operation_` stays set meanwhile, which
    // makes a new request wait for this stop.
    if (!operation->isStillValid()) {
        throughLifecycle<bool>(
            [](ProcessTapBridgeLifecycle& lifecycle) {
                lifecycle.stop();
                return true;
            },
            [this, operation](bool) {
                // Checked again after the stop, for the same reason: a newer operation owns both
                // fields once the number has moved.
                if (operation->number == operationGeneration_) {
                    bridge_.reset();
                    operation_.reset();
                }
                operation->handle->finish();
            },
            [operation] { operation->handle->finish(); });
        return;
    }
    // Both fields are settled before the completion runs, so it can already use the new bridge. If
    // it calls replace(), that operation finds no pending handle and does not wait for this one.
    operation_.reset();
    // Taken over even when there is a failure message: the current bridge is whatever the
    // lifecycle reports, or none.
    bridge_ = std::move(result.running);
    if (!result.failureMessage) {
        operation->completion(ProcessTapBackendStartResult::success());
    } else {
        operation->completion(ProcessTapBackendStartResult::failure(*result.failureMessage));
    }
    // Finished after the completion, so operations waiting on the handle start only once the
    // caller has been told.
    operation->handle->finish();
}

void ProcessTapAudioBackend::stop() {
    // Unlike replace(), a stop is not refused during a quit handoff; it ends the handoff.
    quitHandoffBridge_.reset();
    lifecycle_->setExpectsCallbacks(false);
    const std::shared_ptr<PendingOperation> previous = operation_;
    // Overtakes a pending replace: with replace 7 under way this stop is 8, and 7 ends without
    // reporting. Its handle is still waited for, so the teardown follows whatever 7 may have
    // built.
    const std::uint64_t number = ++operationGeneration_;
    bridge_.reset();
    auto handle = std::make_shared<PendingOperation>();
    operation_ = handle;
    // Guarded twice, once for the wait and once inside throughLifecycle for the trip to the queue;
    // in both cases the handle is finished if the backend is gone.
    auto stopActiveBridge = lifetime_.guard([this, number, handle] {
        throughLifecycle<bool>(
            [](ProcessTapBridgeLifecycle& lifecycle) {
                lifecycle.stop();
                return true;
            },
            [this, number, handle](bool) {
                // With a newer operation pending, `operation_` holds that one's handle and must
                // stay.
                if (number == operationGeneration_) operation_.reset();
                handle->finish();
            },
            [handle] { handle->finish(); });
    }, [handle] { handle->finish(); });
    onMain([this, previous, stopActiveBridge] {
        environment_.diagnostics.wait(previous, diagnosticOwner_ + ".stop", mainThread_, stopActiveBridge);
    });
}

void ProcessTapAudioBackend::waitForPendingOperation(std::function<void()> then) {
    // Waits for the operation pending at the time of the call, and through the chain for those
    // before it, but not for one started later. `then` is not tied to the backend's lifetime, so
    // the caller has to guard what it captures.
    environment_.diagnostics.wait(operation_, diagnosticOwner_ + ".stop-barrier", mainThread_, std::move(then));
}

// ---- Requests to the running bridge

bool ProcessTapAudioBackend::setVolume(float volume, std::optional<double> rampDuration) {
    // A refused value is not remembered here, so after false the caller has to send it again once
    // a bridge is current.
    if (refusesRequests()) return false;
    bridge_->mixer().setVolume(volume, rampDuration);
    return true;
}

bool ProcessTapAudioBackend::applyApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) {
    if (refusesRequests()) return false;
    bridge_->mixer().setApplicationGains(gains);
    return true;
}

void ProcessTapAudioBackend::applyOutputProcessing(const OutputProcessingConfiguration& configuration) {
    if (refusesRequests()) return;
    // Routed outputs and the default output are set separately; both calls are needed for the
    // configuration to reach every output of the mixer.
    bridge_->mixer().setRoutedOutputProcessing(configuration);
    bridge_->mixer().setDefaultOutputProcessing(configuration);
}

void ProcessTapAudioBackend::startDeviceSwitchFade(double duration) {
    if (refusesRequests()) return;
    bridge_->mixer().beginDeviceSwitchFade(duration);
}

void ProcessTapAudioBackend::notePlaybackActivity(bool expectsCallbacks) {
    // Records that activity was reported at all, even with `expectsCallbacks` false, and is not
    // cleared again in this class. Both readiness checks below stay false until then.
    hasObservedPlaybackActivity_ = true;
    // The new expectation is set at once from the main thread; applying it is platform work and
    // therefore goes to the queue.
    lifecycle_->setExpectsCallbacks(expectsCallbacks);
    lifecycleQueue_.post([lifecycle = lifecycle_] { lifecycle->applyExpectedCallbacks(); });
}

// ---- Diagnostics and readiness

std::optional<ProcessTapAudioBackend::RunningState> ProcessTapAudioBackend::running() const {
    if (!bridge_) return std::nullopt;
    // Filled by position, so the order here must match the fields of RunningState.
    return RunningState{bridge_->healthStatus(),
                        bridge_->mixer().sampleRate(),
                        bridge_->mixer().status().bufferFrameCount,
                        bridge_->readyForPlaybackReturn(),
                        bridge_->readyForRestartHandoff(),
                        bridge_->outputDeviceID(),
                        bridge_->configurations(),
                        bridge_->isRunning(),
                        bridge_->mixer().callbackHealth().callbackCount};
}

std::optional<EqualizerAnalysis> ProcessTapAudioBackend::equalizerAnalysis(
    bool enabled, std::optional<std::uint32_t> routedOutputID) const {
    if (!bridge_) return std::nullopt;
    // The routed output's own analysis is used when an ID is given; otherwise the one for the
    // bridge's global equalizer.
    if (routedOutputID) return bridge_->mixer().independentEqualizerAnalysis(*routedOutputID, enabled);
    return bridge_->mixer().globalEqualizerAnalysis(enabled);
}

std::optional<double> ProcessTapAudioBackend::mixingSampleRate(std::optional<std::uint32_t> routedOutputID) const {
    if (!bridge_) return std::nullopt;
    if (routedOutputID) return bridge_->mixer().independentEqualizerSampleRate(*routedOutputID);
    return bridge_->mixer().sampleRate();
}

std::optional<AudioDiagnostics> ProcessTapAudioBackend::diagnostics() const {
    if (!bridge_) return std::nullopt;
    // Read once, so that the frame count and the transition count below come from the same
    // reading.
    const RenderStatus status = bridge_->mixer().status();
    AudioDiagnostics diagnostics;
    diagnostics.sampleRate = bridge_->mixer().sampleRate();
    diagnostics.bufferFrameCount = static_cast<int>(status.bufferFrameCount);
    diagnostics.protectedTransitionCount = status.protectedTransitionCount;
    diagnostics.processingMode = L10n::text("应用声音软件处理");
    // The channel count, like the recovery text and the attempt count further down, is a fixed
    // value and not read from the bridge.
    diagnostics.channelCount = 2;
    diagnostics.processingLatencyMilliseconds =
        AudioDiagnostics::latencyMilliseconds(diagnostics.bufferFrameCount, diagnostics.sampleRate);
    diagnostics.processTapRunning = bridge_->isRunning();
    diagnostics.recoveryStatus = L10n::text("正常");
    diagnostics.recoveryAttemptCount = 0;
    return diagnostics;
}

std::map<std::string, std::uint64_t> ProcessTapAudioBackend::lastApplicationSignal() const {
    // A bridge that exists but is not running also gives an empty map.
    if (!bridge_ || !bridge_->isRunning()) return {};
    return bridge_->lastApplicationSignal();
}

bool ProcessTapAudioBackend::restartPlaybackReady() const {
    // A healthy bridge alone is not enough: right after a replace on a new backend this is false
    // until notePlaybackActivity() has been called.
    return hasObservedPlaybackActivity_ && bridge_ && bridge_->healthStatus() == ProcessTapHealthStatus::healthy &&
           bridge_->readyForPlaybackReturn();
}

bool ProcessTapAudioBackend::readyForRestartHandoff() const {
    return hasObservedPlaybackActivity_ && bridge_ && bridge_->healthStatus() == ProcessTapHealthStatus::healthy &&
           bridge_->readyForRestartHandoff();
}

std::map<std::string, std::string> ProcessTapAudioBackend::restartPlaybackDetails() const {
    std::map<std::string, std::string> details = bridge_ ? bridge_->restartPlaybackDetails() : std::map<std::string, std::string>{};
    auto text = [](bool value) { return std::string(value ? "true" : "false"); };
    // These keys are written after the bridge's own details and replace equal ones. They are
    // present without a bridge too: during a replace, hasBridge and healthy are "false" and
    // pendingOperation is "true".
    details["hasBridge"] = text(bridge_.has_value());
    details["pendingOperation"] = text(operation_ != nullptr);
    details["observedActivity"] = text(hasObservedPlaybackActivity_);
    details["healthy"] = text(bridge_ && bridge_->healthStatus() == ProcessTapHealthStatus::healthy);
    return details;
}

// ---- Quit and restart handoff

void ProcessTapAudioBackend::armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff, std::uint32_t service,
                                            std::shared_ptr<TerminalAudioDeadline::Race> race,
                                            std::function<void(Outcome<std::uint64_t>)> completion) {
    auto arm = [this, race = std::move(race), handoff = std::move(handoff), service,
                completion = std::move(completion)] {
        // Tested when the work runs, not when it was requested, since the operation waited for may
        // have changed or removed the bridge. Failing here leaves `quitHandoffBridge_` as it was,
        // so no requests are blocked on its account.
        if (!bridge_ || bridge_->healthStatus() != ProcessTapHealthStatus::healthy) {
            completion(Outcome<std::uint64_t>::failure(std::make_exception_ptr(QuitAudioTransitionError::failure())));
            return;
        }
        // Set before the work is queued, so that no replace can be accepted while the bridge is
        // being armed. An error in that work does not clear it; cancelQuitHandoff() or stop()
        // does.
        quitHandoffBridge_ = bridge_;
        // On the lifecycle's executor, so that the bridge's platform work never overlaps a switch.
        TerminalAudioDeadline::offMain<std::uint64_t>(
            race, lifecycleQueue_, mainThread_,
            [lifecycle = lifecycle_, armed = *bridge_, handoff, race, service] {
                const std::shared_ptr<ProcessTapAudioBridge> bridge = lifecycle->activeBridge();
                // The main thread's copy may be out of date by the time this runs, so the active
                // bridge is compared with it; another bridge, or none, ends in failure.
                if (!bridge || !armed.isSameBridge(bridge->mixer())) throw QuitAudioTransitionError::failure();
                bridge->excludeQuitService(service, true, std::nullopt);
                // Looked at between the two steps, because the exclusion may have used up the
                // time. A cancelled attempt never attaches the handoff, and cancelQuitHandoff()
                // takes the exclusion back.
                if (race && race->isCancelled()) throw TerminalAudioCancelled();
                bridge->armQuitHandoff(handoff);
                return bridge->quitOutputLead();
            },
            completion);
    };
    if (operation_) {
        // Waiting first lets a running switch publish its bridge. The guard is needed because
        // `arm` captures `this`.
        operation_->whenFinished(mainThread_, lifetime_.guard(std::move(arm)));
    } else {
        arm();
    }
}

void ProcessTapAudioBackend::cancelQuitHandoff(std::uint32_t service) {
    if (quitHandoffBridge_) {
        // The clock is detached at once on the main thread, while lifting the exclusion is
        // platform work and follows on the queue. Without an armed bridge the call has no effect.
        quitHandoffBridge_->disarmQuitHandoff();
        lifecycleQueue_.post([lifecycle = lifecycle_, armed = *quitHandoffBridge_, service] {
            const std::shared_ptr<ProcessTapAudioBridge> bridge = lifecycle->activeBridge();
            // A switch may have come in between; a bridge other than the armed one is not touched.
            if (!bridge || !armed.isSameBridge(bridge->mixer())) return;
            try {
                bridge->excludeQuitService(service, false, std::nullopt);
            } catch (...) {
                // The service leaves anyway; a stale exclusion only keeps its silence out of the capture.
            }
        });
    }
    quitHandoffBridge_.reset();
}

void ProcessTapAudioBackend::completeRestartHandoff() {
    // Requests are no longer refused because of the handoff. In contrast to cancelQuitHandoff(),
    // the service's exclusion is not lifted here.
    quitHandoffBridge_.reset();
    if (bridge_) bridge_->disarmQuitHandoff();
}

}  // namespace tessaly
