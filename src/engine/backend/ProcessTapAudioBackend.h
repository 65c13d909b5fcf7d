#pragma once

#include "engine/bridge/ProcessTapAudioBridge.h"
#include "engine/backend/ProcessTapBridgeLifecycle.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/Lifetime.h"
#include "foundation/Outcome.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "model/backend/AudioBackend.h"
#include "model/backend/AudioDiagnostics.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

// The outcome of a replace: success, or a message for the user.
struct ProcessTapBackendStartResult {
    std::optional<std::string> failureMessage;

    static ProcessTapBackendStartResult success() { return {}; }
    static ProcessTapBackendStartResult failure(std::string message) { return {std::move(message)}; }
    bool succeeded() const { return !failureMessage.has_value(); }
};

// The one object through which the audio controller drives the engine. Every rebuild and every
// stop is one asynchronous operation, run after the previous one has finished; operations are
// numbered, and the result of one that a newer operation has overtaken is dropped. While an
// operation is under way there is no current bridge, and volume and gain requests are refused.
// While a quit handoff is armed, rebuilds, volume and gains are refused too.
//
// Threads: every member is called on the main thread, and every continuation and completion runs
// there (`mainThread`). The switches, and every other platform call on a bridge, run on
// `lifecycleQueue`, a serial executor, so the main thread never waits for the platform. Bridges
// stay there too: the main thread holds a ProcessTapRunningBridge (the mixers and copies), never a
// bridge. Both executors outlive the backend.
class ProcessTapAudioBackend final : public AudioBackend {
public:
    using Validity = std::function<bool()>;
    using Completion = std::function<void(const ProcessTapBackendStartResult&)>;

    ProcessTapAudioBackend(const ProcessTapEnvironment& environment, Executor& mainThread, Executor& lifecycleQueue,
                           RestartPlaybackSession::State& sessions);
    ~ProcessTapAudioBackend() override;

    // AudioBackend
    AudioBackendKind kind() const override { return AudioBackendKind::processTap; }
    AudioBackendCapabilities capabilities() const override {
        return {AudioBackendCapabilities::applicationCapture(), AudioBackendCapabilities::outputProcessing()};
    }
    // The running bridge's signal times; empty without one.
    std::map<std::string, std::uint64_t> lastApplicationSignal() const override;
    bool applyApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) override;
    void applyOutputProcessing(const OutputProcessingConfiguration& configuration) override;
    bool setVolume(float volume, std::optional<double> rampDuration) override;
    // Tears down whatever bridge is active once the operations before it have finished; a replace
    // it overtakes ends without calling its completion.
    void stop() override;

    // Builds a new bridge for `request` and hands the audio over to it. `completion` runs once the
    // switch is done, unless a newer operation overtook it or `isStillValid` turned false: then
    // nothing is reported. Ignored altogether while a quit handoff is armed.
    void replace(ProcessTapBridgeRequest request, Validity isStillValid, Completion completion);
    void startDeviceSwitchFade(double duration);
    // Copies of the current bridge's state; absent without one.
    struct RunningState {
        ProcessTapHealthStatus health = ProcessTapHealthStatus::unhealthy;
        double sampleRate = 0;
        std::int64_t bufferFrames = 0;
        bool readyForPlaybackReturn = false;
        bool readyForRestartHandoff = false;
        std::uint32_t outputDeviceID = 0;
        std::vector<ApplicationTapConfiguration> applications;  // captured by the bridge itself
        bool isRunning = false;          // its IO is started
        std::uint64_t callbackCount = 0;  // render callbacks since it was prepared
    };
    std::optional<RunningState> running() const;
    // Whether there is a current bridge, and whether its IO is started: unlike running(), these
    // ask the sound system nothing, so a slider step can check them on the main thread.
    bool hasBridge() const { return bridge_.has_value(); }
    bool hasRunningBridge() const { return bridge_ && bridge_->isRunning(); }
    // The spectrum tap of the current bridge's output, or of the routed output `routedOutputID`;
    // `enabled` turns the tap on or off. Absent without a bridge, when disabled, or for an output
    // the bridge does not serve.
    std::optional<EqualizerAnalysis> equalizerAnalysis(bool enabled, std::optional<std::uint32_t> routedOutputID) const;
    // The rate the current bridge mixes at, or its routed output `routedOutputID` does; absent
    // without a bridge or for an output the bridge does not serve. Reads what the mixers publish,
    // never their locks.
    std::optional<double> mixingSampleRate(std::optional<std::uint32_t> routedOutputID) const;
    std::optional<AudioDiagnostics> diagnostics() const;
    bool restartPlaybackReady() const;
    bool readyForRestartHandoff() const;
    std::map<std::string, std::string> restartPlaybackDetails() const;

    // Arms the running, healthy bridge for a quit: keeps the quit-transition service's own output
    // out of the global capture and attaches the handoff clock, off the main thread and under the
    // caller's terminal deadline `race` (none: no deadline). Completes with the bridge's output
    // lead (ns) or the error; from the start of the work on the bridge stays the quit-handoff
    // bridge until cancelQuitHandoff() or stop().
    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff, std::uint32_t service,
                        std::shared_ptr<TerminalAudioDeadline::Race> race,
                        std::function<void(Outcome<std::uint64_t>)> completion);
    void cancelQuitHandoff(std::uint32_t service);
    // The restarted instance has the audio back: the bridge leaves the handoff clock.
    void completeRestartHandoff();
    // Whether the running bridge should expect render callbacks; the platform is asked on the lifecycle.
    void notePlaybackActivity(bool expectsCallbacks);

    bool hasPendingOperation() const { return operation_ != nullptr; }
    // A bridge is armed for a quit: gains and processing no longer go to it.
    bool hasQuitHandoff() const { return quitHandoffBridge_.has_value(); }
    // Runs `then` on the main thread once no operation is pending (at once when none is).
    void waitForPendingOperation(std::function<void()> then);
    const std::string& diagnosticOwner() const { return diagnosticOwner_; }

private:
    friend struct ProcessTapAudioBackendTestAccess;  // the bridges themselves, for tests
    struct Replace;
    struct Switched;
    void runReplace(const std::shared_ptr<Replace>& operation);
    void finishReplace(const std::shared_ptr<Replace>& operation, Switched result);
    void keepActiveBridgeReachable(const std::shared_ptr<Replace>& operation);
    template <typename Result>
    void throughLifecycle(std::function<Result(ProcessTapBridgeLifecycle&)> work, std::function<void(Result)> then,
                          std::function<void()> orphaned);
    bool refusesRequests() const;
    // Posts `work` to the main thread, dropped when the backend is gone by then.
    void onMain(std::function<void()> work);

    ProcessTapEnvironment environment_;
    Executor& mainThread_;
    Executor& lifecycleQueue_;
    RestartPlaybackSession::State& sessions_;
    const std::string diagnosticOwner_;
    // Shared with the work queued on the lifecycle executor, which may outlive the backend.
    std::shared_ptr<ProcessTapBridgeLifecycle> lifecycle_;
    std::optional<ProcessTapRunningBridge> bridge_;
    // The bridge armed for a quit (the current one, while armed).
    std::optional<ProcessTapRunningBridge> quitHandoffBridge_;
    std::shared_ptr<PendingOperation> operation_;
    std::uint64_t operationGeneration_ = 0;
    bool hasObservedPlaybackActivity_ = false;
    Lifetime lifetime_;  // last: work that comes back after the backend is gone is dropped
};

}  // namespace tessaly
