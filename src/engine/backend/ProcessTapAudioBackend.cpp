#include "engine/backend/ProcessTapAudioBackend.h"

#include "foundation/L10n.h"
#include "foundation/Uuid.h"
#include "handoff/core/QuitAudioTransitionError.h"
#include "handoff/core/TerminalAudioDeadline.h"

namespace tessaly {

struct ProcessTapAudioBackend::Replace {
    std::uint64_t number = 0;
    std::shared_ptr<PendingOperation> handle;
    ProcessTapBridgeRequest request;
    Validity isStillValid;
    Completion completion;
};

ProcessTapAudioBackend::ProcessTapAudioBackend(const ProcessTapEnvironment& environment, Executor& mainThread,
                                               Executor& lifecycleQueue, RestartPlaybackSession::State& sessions)
    : environment_(environment),
      mainThread_(mainThread),
      lifecycleQueue_(lifecycleQueue),
      sessions_(sessions),
      diagnosticOwner_("tap-backend-" + uuid::makeV4()),
      lifecycle_(std::make_shared<ProcessTapBridgeLifecycle>(environment, sessions)) {}

ProcessTapAudioBackend::~ProcessTapAudioBackend() = default;

void ProcessTapAudioBackend::onMain(std::function<void()> work) { mainThread_.post(lifetime_.guard(std::move(work))); }

// Nothing off the main thread touches the backend itself: the work sees only the lifecycle, and the
// main thread drops the result (running `orphaned`) when the backend is gone by then.
template <typename Result>
void ProcessTapAudioBackend::throughLifecycle(std::function<Result(ProcessTapBridgeLifecycle&)> work,
                                              std::function<void(Result)> then, std::function<void()> orphaned) {
    lifecycleQueue_.post([lifecycle = lifecycle_, &mainThread = mainThread_, work = std::move(work),
                          deliver = lifetime_.guard(std::move(then), std::move(orphaned))]() mutable {
        Result result = work(*lifecycle);
        mainThread.post(
            [result = std::move(result), deliver = std::move(deliver)]() mutable { deliver(std::move(result)); });
    });
}

bool ProcessTapAudioBackend::refusesRequests() const {
    return quitHandoffBridge_ != nullptr || sessions_.current() != nullptr || bridge_ == nullptr;
}

// ---- Operations

void ProcessTapAudioBackend::replace(ProcessTapBridgeRequest request, Validity isStillValid, Completion completion) {
    if (quitHandoffBridge_) return;
    const std::shared_ptr<PendingOperation> previous = operation_;
    auto operation = std::make_shared<Replace>();
    operation->number = ++operationGeneration_;
    operation->handle = std::make_shared<PendingOperation>();
    operation->request = std::move(request);
    operation->isStillValid = std::move(isStillValid);
    operation->completion = std::move(completion);
    bridge_.reset();
    operation_ = operation->handle;
    // Like every operation, it starts on a later turn of the main thread, after the previous one.
    onMain([this, previous, operation] {
        environment_.diagnostics.wait(previous, diagnosticOwner_ + ".replace", mainThread_,
                                      lifetime_.guard([this, operation] { runReplace(operation); },
                                                      [operation] { operation->handle->finish(); }));
    });
}

void ProcessTapAudioBackend::runReplace(const std::shared_ptr<Replace>& operation) {
    if (operation->number != operationGeneration_) return operation->handle->finish();
    if (!operation->isStillValid()) return keepActiveBridgeReachable(operation);
    throughLifecycle<ProcessTapBridgeOperationResult>(
        [operation](ProcessTapBridgeLifecycle& lifecycle) { return lifecycle.replace(operation->request); },
        [this, operation](ProcessTapBridgeOperationResult result) { finishReplace(operation, std::move(result)); },
        [operation] { operation->handle->finish(); });
}

// The caller no longer wants this switch, but the bridge that was running before it still
// plays: it becomes the current bridge again, so that volume and gains keep reaching it.
void ProcessTapAudioBackend::keepActiveBridgeReachable(const std::shared_ptr<Replace>& operation) {
    throughLifecycle<std::shared_ptr<ProcessTapAudioBridge>>(
        [](ProcessTapBridgeLifecycle& lifecycle) { return lifecycle.activeBridge(); },
        [this, operation](std::shared_ptr<ProcessTapAudioBridge> active) {
            if (operation->number == operationGeneration_) {
                operation_.reset();
                bridge_ = active;
                if (bridge_) bridge_->setExpectsCallbacks(expectsCallbacks_);
                environment_.diagnostics.logger().notice(
                    "Replace " + diagnosticOwner_ + " no longer valid before its switch; " +
                    (active ? "the running bridge stays current" : "no bridge runs"));
            }
            operation->handle->finish();
        },
        [operation] { operation->handle->finish(); });
}

void ProcessTapAudioBackend::finishReplace(const std::shared_ptr<Replace>& operation,
                                           ProcessTapBridgeOperationResult result) {
    // Overtaken: the bridge it built stays active in the lifecycle for the newer operation.
    if (operation->number != operationGeneration_) return operation->handle->finish();
    if (!operation->isStillValid()) {
        throughLifecycle<bool>(
            [](ProcessTapBridgeLifecycle& lifecycle) {
                lifecycle.stop();
                return true;
            },
            [this, operation](bool) {
                if (operation->number == operationGeneration_) {
                    bridge_.reset();
                    operation_.reset();
                }
                operation->handle->finish();
            },
            [operation] { operation->handle->finish(); });
        return;
    }
    operation_.reset();
    bridge_ = result.bridge;
    if (result.succeeded()) {
        if (bridge_) bridge_->setExpectsCallbacks(expectsCallbacks_);
        operation->completion(ProcessTapBackendStartResult::success());
    } else {
        operation->completion(ProcessTapBackendStartResult::failure(*result.failureMessage));
    }
    operation->handle->finish();
}

void ProcessTapAudioBackend::stop() {
    quitHandoffBridge_.reset();
    expectsCallbacks_ = false;
    const std::shared_ptr<PendingOperation> previous = operation_;
    const std::uint64_t number = ++operationGeneration_;
    bridge_.reset();
    auto handle = std::make_shared<PendingOperation>();
    operation_ = handle;
    auto stopActiveBridge = lifetime_.guard([this, number, handle] {
        throughLifecycle<bool>(
            [](ProcessTapBridgeLifecycle& lifecycle) {
                lifecycle.stop();
                return true;
            },
            [this, number, handle](bool) {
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
    environment_.diagnostics.wait(operation_, diagnosticOwner_ + ".stop-barrier", mainThread_, std::move(then));
}

// ---- Requests to the running bridge

bool ProcessTapAudioBackend::setVolume(float volume, std::optional<double> rampDuration) {
    if (refusesRequests()) return false;
    bridge_->setVolume(volume, rampDuration);
    return true;
}

bool ProcessTapAudioBackend::applyApplicationGains(const std::vector<AudioBackendApplicationGain>& gains,
                                                   std::uint32_t) {
    if (refusesRequests()) return false;
    bridge_->setApplicationGains(gains);
    return true;
}

void ProcessTapAudioBackend::applyOutputProcessing(const OutputProcessingConfiguration& configuration) {
    if (refusesRequests()) return;
    bridge_->setRoutedOutputProcessing(configuration);
    bridge_->setDefaultOutputProcessing(configuration);
}

void ProcessTapAudioBackend::startDeviceSwitchFade(double duration) {
    if (refusesRequests()) return;
    bridge_->beginDeviceSwitchFade(duration);
}

void ProcessTapAudioBackend::notePlaybackActivity(bool expectsCallbacks) {
    hasObservedPlaybackActivity_ = true;
    expectsCallbacks_ = expectsCallbacks;
    if (bridge_) bridge_->setExpectsCallbacks(expectsCallbacks);
}

// ---- Diagnostics and readiness

std::optional<AudioDiagnostics> ProcessTapAudioBackend::diagnostics() const {
    if (!bridge_) return std::nullopt;
    const RenderStatus status = bridge_->mixer().status();
    AudioDiagnostics diagnostics;
    diagnostics.sampleRate = bridge_->mixer().sampleRate();
    diagnostics.bufferFrameCount = static_cast<int>(status.bufferFrameCount);
    diagnostics.protectedTransitionCount = status.protectedTransitionCount;
    diagnostics.processingMode = L10n::text("Process Tap 软件处理");
    diagnostics.channelCount = 2;
    diagnostics.processingLatencyMilliseconds =
        AudioDiagnostics::latencyMilliseconds(diagnostics.bufferFrameCount, diagnostics.sampleRate);
    diagnostics.processTapRunning = bridge_->isRunning();
    diagnostics.recoveryStatus = L10n::text("正常");
    diagnostics.recoveryAttemptCount = 0;
    return diagnostics;
}

std::map<std::string, std::uint64_t> ProcessTapAudioBackend::lastApplicationSignal() const {
    if (!bridge_ || !bridge_->isRunning()) return {};
    return bridge_->lastApplicationSignal();
}

bool ProcessTapAudioBackend::restartPlaybackReady() const {
    return hasObservedPlaybackActivity_ && bridge_ &&
           bridge_->healthStatus() == ProcessTapAudioBridge::HealthStatus::healthy && bridge_->readyForPlaybackReturn();
}

bool ProcessTapAudioBackend::readyForRestartHandoff() const {
    return hasObservedPlaybackActivity_ && bridge_ &&
           bridge_->healthStatus() == ProcessTapAudioBridge::HealthStatus::healthy && bridge_->readyForRestartHandoff();
}

std::map<std::string, std::string> ProcessTapAudioBackend::restartPlaybackDetails() const {
    std::map<std::string, std::string> details = bridge_ ? bridge_->restartPlaybackDetails() : std::map<std::string, std::string>{};
    auto text = [](bool value) { return std::string(value ? "true" : "false"); };
    details["hasBridge"] = text(bridge_ != nullptr);
    details["pendingOperation"] = text(operation_ != nullptr);
    details["observedActivity"] = text(hasObservedPlaybackActivity_);
    details["healthy"] = text(bridge_ && bridge_->healthStatus() == ProcessTapAudioBridge::HealthStatus::healthy);
    return details;
}

// ---- Quit and restart handoff

void ProcessTapAudioBackend::armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff, std::uint32_t service,
                                            std::shared_ptr<TerminalAudioDeadline::Race> race,
                                            std::function<void(Outcome<std::uint64_t>)> completion) {
    auto arm = [this, race = std::move(race), handoff = std::move(handoff), service,
                completion = std::move(completion)] {
        const std::shared_ptr<ProcessTapAudioBridge> bridge = bridge_;
        if (!bridge || bridge->healthStatus() != ProcessTapAudioBridge::HealthStatus::healthy) {
            completion(Outcome<std::uint64_t>::failure(std::make_exception_ptr(QuitAudioTransitionError::failure())));
            return;
        }
        quitHandoffBridge_ = bridge;
        // On the lifecycle's executor, so that the bridge's platform work never overlaps a switch.
        TerminalAudioDeadline::offMain<std::uint64_t>(
            race, lifecycleQueue_, mainThread_,
            [bridge, handoff, race, service] {
                bridge->excludeQuitService(service, true, std::nullopt);
                if (race && race->isCancelled()) throw TerminalAudioCancelled();
                bridge->armQuitHandoff(handoff);
                return bridge->quitOutputLead();
            },
            completion);
    };
    if (operation_) {
        operation_->whenFinished(mainThread_, lifetime_.guard(std::move(arm)));
    } else {
        arm();
    }
}

void ProcessTapAudioBackend::cancelQuitHandoff(std::uint32_t service) {
    if (quitHandoffBridge_) {
        quitHandoffBridge_->disarmQuitHandoff();
        try {
            quitHandoffBridge_->excludeQuitService(service, false, std::nullopt);
        } catch (...) {
            // The service leaves anyway; a stale exclusion only keeps its silence out of the capture.
        }
    }
    quitHandoffBridge_.reset();
}

void ProcessTapAudioBackend::completeRestartHandoff() {
    quitHandoffBridge_.reset();
    if (bridge_) bridge_->disarmQuitHandoff();
}

}  // namespace tessaly
