#pragma once

#include "controller/applications/BridgeCapturePlan.h"
#include "foundation/Lifetime.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "handoff/core/restart/RestartPlaybackSession.h"
#include "model/backend/AudioDiagnostics.h"
#include "model/backend/SoundSystemNotice.h"
#include "model/health/AudioRecoveryScope.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class AppHealthMonitor;
class ApplicationList;
class ApplicationRoutes;
class AudioHardware;
class DeviceMemoryActions;
class DiagnosticsReport;
class EqualizerStores;
class IndependentOutputs;
class LiveDeviceSettings;
class MasterVolume;
class OutputLoss;
class OutputPreferences;
class OutputState;
class OutputSwitch;
class PermissionIntroductionFlow;
class ProcessTapAudioBackend;
class SettingsStore;
class SoundOptions;
struct OutputProcessingConfiguration;
struct ProcessTapBackendStartResult;

// The engine on the current output, from its start to its stop: the start with a protected
// volume and its result, the automatic recovery of a failed or unhealthy bridge with growing
// delays, what a bridge is built with (the capture plan, the output processing) and the hand-over
// of a changed setting to the running bridge, or a new bridge when it cannot take the change in
// place; the diagnostics record. The controller calls it at the points of its roads (a refresh
// pass, a new output, a switch, the stop); what it needs of the rest is handed in. It follows by
// itself the changes the components it is given announce: an application's gain, the independent
// outputs' gains and processing, the live device settings, the master volume's software level, the
// system's switch away from the current output.
// Main thread only; every answer, timer and subscription it holds is dropped once it is gone.
class EngineBridge final : public QObject {
    Q_OBJECT

public:
    struct Services {
        AudioHardware& hardware;
        SettingsStore& settings;
        Scheduler& scheduler;
        AppHealthMonitor& health;
        // Set while a restarted instance holds the audio of its predecessor.
        RestartPlaybackSession::State& restartSessions;
        const Logger& logger;
        ProcessTapAudioBackend& backend;
        // The components whose state a bridge is built with and whose changes it follows.
        OutputState& outputs;
        const ApplicationList& applications;
        // Where each application plays and how.
        const ApplicationRoutes& routes;
        // Whether the user went through the introduction: no recovery runs before.
        const PermissionIntroductionFlow& introduction;
        MasterVolume& masterVolume;
        OutputLoss& outputLoss;
        const SoundOptions& soundOptions;
        IndependentOutputs& independentOutputs;
        EqualizerStores& equalizers;
        LiveDeviceSettings& liveDeviceSettings;
        const DeviceMemoryActions& deviceMemory;
        const OutputPreferences& preferences;
        DiagnosticsReport& diagnostics;
        // The system's switch away from the current output, before which the engine stops.
        const OutputSwitch& outputSwitch;
        // What the diagnostics say of the sound system.
        std::function<std::optional<SoundSystemNotice>()> soundSystem;
    };

    explicit EngineBridge(Services services);
    ~EngineBridge() override;
    EngineBridge(const EngineBridge&) = delete;
    EngineBridge& operator=(const EngineBridge&) = delete;

    // --- Start and stop
    // Builds a bridge on `outputDevice` for what the capture plan (or a restart session) holds; its
    // result comes back on the main thread while the output is still current.
    void start(std::uint32_t outputDevice, float initialVolume, bool fadeIn, bool isDeviceSwitch);
    // The same for a bridge that takes the output's streams over afresh: with a discovery pass
    // under way it waits for that pass (applicationsKnown()), so that each stream is taken with
    // its application's gain and route from the start, never first through the bridge for every
    // other application at full level on this output.
    void startOnceApplicationsKnown(std::uint32_t outputDevice, float initialVolume, bool fadeIn, bool isDeviceSwitch,
                                    bool discoveryRunning);
    // A discovery pass has been merged: a start waiting for it is made now (true).
    bool applicationsKnown();
    void stop();
    // The level a new output starts at: the restart's carry-over, the remembered or measured level,
    // kept under the protections.
    float protectedInitialVolume(std::uint32_t output, bool isDeviceSwitch, bool usesSoftwareVolume);

    // --- Recovery
    void scheduleRecovery();
    void cancelRecovery(bool resetFailures);
    // A resume starts counting again; a retry waiting stays.
    void forgetFailures();
    // The refresh pass's look at the running bridge: one that played since its start ends a
    // recovery; one unhealthy is recovered. True when this ends the pass (still on `defaultOutput`).
    bool checkHealth(std::uint32_t defaultOutput);
    // A bridge runs and reports itself healthy.
    bool isHealthy() const;
    // A healthy bridge that has played since its start plays on `output`, the current output.
    bool playsOn(std::uint32_t output) const;
    int recoveryAttemptCount() const { return recoveryAttemptCount_; }
    bool recoveryPending() const { return recoveryTask_.isActive(); }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // The output no longer plays straight from the applications (a start or a level was taken).
    void forgetDirectOutput() { isDirectOutput_ = false; }
    // The engine's state as last found, for the diagnostics.
    void updateDiagnostics();

    // --- What a bridge is built with, and the hand-over of a change
    // What a new bridge captures, the gains the running bridge gets and whether it must be rebuilt.
    const BridgeCapturePlan& capturePlan() const { return capturePlan_; }
    BridgeCapturePlan& capturePlan() { return capturePlan_; }
    // The current output's processing from the sound options, with each routed output's own sound
    // settings while the audio-settings memory is on.
    OutputProcessingConfiguration outputProcessingConfiguration() const;
    void updateOutputProcessing();
    // Hands the gains to the running bridge, and builds a new bridge when it cannot take the
    // change in place (capture must grow, a destination or the bypass set changed).
    void updateForApplicationSettings();
    // One application's volume or mute changed: the running bridge takes that one gain when it
    // already captures what the list needs; otherwise as updateForApplicationSettings.
    void updateForApplicationGain(const std::string& bundleID);
    // A discovery pass changed the rows: the running bridge takes their gains.
    void handOverApplicationGains();

    // --- The rebuild a changed application list asks for, after the plan's delay.
    void scheduleApplicationListRebuild();
    void cancelApplicationListRebuild() { applicationRebuildTask_.cancel(); }
    bool applicationListRebuildScheduled() const { return applicationRebuildTask_.isActive(); }

Q_SIGNALS:
    // The error a start or a recovery leaves to show, or none.
    void errorReported(const std::optional<std::string>& message);
    // The system's default output moved away from the output a recovery was for: a refresh follows.
    void refreshWanted();

private:
    BridgeCapturePlan::Readings captureReadings() const;
    void followComponents();
    void handleStartResult(std::uint32_t outputDevice, float initialVolume, std::optional<double> fadeIn,
                           bool heldInitialOutput, std::vector<ApplicationTapConfiguration> applications,
                           std::vector<std::uint32_t> bypassed, const ProcessTapBackendStartResult& result);
    void runRecovery(std::uint64_t task, std::uint64_t generation, std::uint32_t output);
    void rebuildForApplicationListIfNeeded();
    void publishDiagnostics(AudioDiagnostics diagnostics);
    bool restartPlaybackHeld() const;
    bool handsWorkToRunningBridge() const;
    // Whether the current output has a volume control the engine can act on.
    bool controlsOutput() const;

    Services services_;
    BridgeCapturePlan capturePlan_;

    AudioRecoveryScope recoveryScope_;
    int recoveryAttemptCount_ = 0;
    std::optional<std::string> lastError_;
    // The output plays straight from the applications since a start failed and left no engine;
    // the diagnostics say so.
    bool isDirectOutput_ = false;
    TaskSlot recoveryTask_;
    TaskSlot applicationRebuildTask_;
    struct PendingStart {
        std::uint32_t outputDevice = 0;
        float initialVolume = 0;
        bool fadeIn = false;
        bool isDeviceSwitch = false;
    };
    std::optional<PendingStart> startAwaitingApplications_;

    Lifetime lifetime_;
    // The context of the subscriptions to the components' signals; gone first, with them.
    QObject subscriptions_;
};

}  // namespace tessaly
