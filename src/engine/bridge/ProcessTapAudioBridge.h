#pragma once

#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/bridge/ProcessTapBridgeError.h"
#include "engine/bridge/ProcessTapBridgeRequest.h"
#include "engine/bridge/ProcessTapEnvironment.h"
#include "engine/bridge/ProcessTapMixer.h"
#include "handoff/core/QuitAudioHandoff.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "model/backend/AudioBackend.h"
#include "model/tone/OutputProcessingConfiguration.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What a bridge is built from: a request, and what the bridge's owner decides. The app builds its
// bridges with `includesOtherAudio`; the quit-transition service adds `quitStandby` and
// `deferInitialMute`.
struct ProcessTapBridgeConfiguration : ProcessTapBridgeRequest {
    // Where the application taps listen; absent = the output itself.
    std::optional<std::uint32_t> captureDeviceID{};
    // Capture all other audio through a global tap, and serve routed applications by child bridges.
    bool includesOtherAudio = false;
    bool quitStandby = false;
    bool restartPlayback = false;
};

// One instance of the audio engine for one output: a process tap per captured application, a
// global tap for all other audio, a private aggregate device over the output with the taps as
// its inputs, and an IO callback that mixes them through the bridge's mixer. A bridge never
// changes its structure: another output, other processes or other routes take a new bridge.
// Applications routed to other outputs are played by routed child bridges that it owns.
//
// Threads: construction, prepare(), start(), suspend(), stop(), the startup-fade handover and the
// handoff hooks run on the bridge's owner (the bridge lifecycle, or the quit-transition service's
// main loop), one call at a time. The mixer setters and the health and diagnostic reads run on
// the main thread while the owner leaves the bridge alone (the backend only holds a bridge
// between lifecycle operations). The IO callback runs on the audio layer's render thread and
// touches only the mixer, which it keeps alive itself. No platform call is made while holding
// the mixer lock.
class ProcessTapAudioBridge {
public:
    using BridgeError = ProcessTapBridgeError;
    enum class HealthStatus { healthy = 0, unhealthy = 1 };

    // Builds the mixer and the routed child bridges; acquires nothing from the platform.
    ProcessTapAudioBridge(const ProcessTapEnvironment& environment, ProcessTapBridgeConfiguration configuration);
    // Releases every platform resource still held.
    ~ProcessTapAudioBridge();
    ProcessTapAudioBridge(const ProcessTapAudioBridge&) = delete;
    ProcessTapAudioBridge& operator=(const ProcessTapAudioBridge&) = delete;

    // --- Resources
    // Acquires the routed bridges' resources, then the taps, the aggregate device and the IO
    // callback, in that order; nothing when already prepared. On a failure everything acquired
    // is released again (stop()) and the error is rethrown (ProcessTapBridgeError).
    void prepare();
    // Prepares when needed, starts IO, raises deferred tap mutes, then starts the routed bridges.
    void start();
    // Stops IO and keeps every resource (the taps keep the applications muted).
    void suspend();
    // Releases everything: routed bridges, IO callback, aggregate device, taps (last first).
    // Never fails; the mixer state stays.
    void stop();

    // --- Start-up fade, health and diagnostics
    // Carries the master's start-up fade over from the bridge this one replaces on the same output.
    void continueStartupFade(const ProcessTapAudioBridge* previous);
    // Arms (or disarms) the staleness check of render callbacks. A bridge that captures all other
    // audio alone always expects them; others only while one of their applications plays.
    void setExpectsCallbacks(bool expected);
    HealthStatus healthStatus() const;
    // Uptime (ns) of each application's last audible buffer here or in a routed bridge (larger wins).
    std::map<std::string, std::uint64_t> lastApplicationSignal() const;
    // "running", "callbacks", "expectsCallbacks", "timestamp", "callbackAgeMilliseconds", and the
    // same for each routed bridge k as "route_<k>_<key>".
    std::map<std::string, std::string> restartPlaybackDetails() const;
    // Seconds left of the master's start-up fade (0 when it is not in one).
    double remainingStartupFadeSeconds() const;

    // --- Quit and restart handoff hooks (each acts on this bridge, then on every routed bridge)
    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> handoff);
    void disarmQuitHandoff();
    // Rewrites the global tap's excluded processes: keeps the quit-transition `service` out (or
    // lets it back in), drops `retiring` and every process that is gone. Throws BridgeError.
    void excludeQuitService(std::uint32_t service, bool excluding, std::optional<std::uint32_t> retiring);
    // Largest lead (ns) between output time stamps and the host time, here or in a routed bridge.
    std::uint64_t quitOutputLead() const;
    // Renders with fresh (under 2 s) time-stamped callbacks.
    bool readyForQuitTransition() const;
    // The quit blend has completed and been heard, with the clock's intent still "none".
    bool quitTransitionFinished() const;
    bool quitHandoffRendered() const;
    // In quit standby: stops and drops the routed bridges whose output vanished; answers whether
    // this bridge's own output vanished.
    bool pruneDisconnectedQuitRoutes();
    bool readyForPlaybackReturn() const;
    bool readyForRestartHandoff() const;
    // Leaves restart playback: the quit blend fades like a quit instead of holding the level.
    void beginRestartFallbackFade();

    // --- Mixer setters (main thread; see ProcessTapMixer)
    void setVolume(float volume, std::optional<double> rampDuration = std::nullopt) { mixer_->setVolume(volume, rampDuration); }
    void setApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) { mixer_->setApplicationGains(gains); }
    void beginDeviceSwitchFade(double duration) { mixer_->beginDeviceSwitchFade(duration); }
    void setDefaultOutputProcessing(const OutputProcessingConfiguration& c) { mixer_->setDefaultOutputProcessing(c); }
    void setRoutedOutputProcessing(const OutputProcessingConfiguration& c) { mixer_->setRoutedOutputProcessing(c); }
    void setTransitionProtectionEnabled(bool enabled) { mixer_->setTransitionProtectionEnabled(enabled); }
    std::optional<EqualizerAnalysis> globalEqualizerAnalysis(bool enabled) { return mixer_->globalEqualizerAnalysis(enabled); }
    std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t deviceID, bool enabled) {
        return mixer_->independentEqualizerAnalysis(deviceID, enabled);
    }
    std::optional<double> independentEqualizerSampleRate(std::uint32_t deviceID) {
        return mixer_->independentEqualizerSampleRate(deviceID);
    }
    ProcessTapMixer& mixer() { return *mixer_; }
    const ProcessTapMixer& mixer() const { return *mixer_; }

    // The IO callback of a bridge: hands each cycle's buffers and output time to `mixer`, which it
    // owns (a callback in flight keeps its mixer alive even when the bridge is gone).
    static AudioIOBlock renderCallback(std::shared_ptr<ProcessTapMixer> mixer);

    // --- Fields
    std::uint32_t outputDeviceID() const { return outputDeviceID_; }
    const std::vector<ApplicationTapConfiguration>& configurations() const { return configurations_; }
    std::uint32_t captureDeviceID() const { return captureDeviceID_; }
    const std::optional<std::string>& preparedOutputUID() const { return preparedOutputUID_; }
    bool includesOtherAudio() const { return includesOtherAudio_; }
    const std::vector<std::unique_ptr<ProcessTapAudioBridge>>& routedBridges() const { return routedBridges_; }
    const std::vector<std::uint32_t>& bypassedProcessObjectIDs() const { return bypassedProcessObjectIDs_; }
    const std::optional<double>& initialFadeInDuration() const { return initialFadeInDuration_; }
    bool isRestarting() const { return restarting_; }
    bool isQuitStandby() const { return quitStandby_; }
    bool defersInitialMute() const { return deferInitialMute_; }
    const std::vector<AudioObjectID>& tapIDs() const { return tapIDs_; }
    const std::vector<TapDescription>& tapDescriptions() const { return tapDescriptions_; }
    std::size_t deferredMuteCount() const { return deferredMuteCount_; }
    bool excludesHostBundle() const { return excludesHostBundle_; }
    AudioObjectID aggregateDeviceID() const { return aggregateDeviceID_; }
    std::optional<AudioIOProcID> ioProcID() const { return ioProcID_; }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

private:
    using Action = AudioResourceLedger::Action;
    using Kind = AudioResourceLedger::Kind;

    std::uint32_t currentProcessObjectID() const;
    std::string deviceUID(std::uint32_t deviceID) const;
    std::vector<TapDescription> tapDescriptionsToCreate(std::uint32_t ownProcess, const std::string& outputUID) const;
    void acquire();
    void createTaps(std::vector<TapDescription> descriptions);
    void checkHostBundleExclusion();
    void createAggregateDevice(const std::string& outputUID);
    double readTapSampleRate() const;
    void createRenderCallback();
    bool outputDisconnected() const;
    std::uint64_t uptimeNow() const { return monotonicNanoseconds(environment_.clock.now()); }

    ProcessTapEnvironment environment_;
    const std::uint32_t outputDeviceID_;
    std::vector<ApplicationTapConfiguration> configurations_;
    const std::uint32_t captureDeviceID_;
    std::optional<std::string> preparedOutputUID_;
    const bool includesOtherAudio_;
    std::vector<std::unique_ptr<ProcessTapAudioBridge>> routedBridges_;
    std::vector<std::uint32_t> bypassedProcessObjectIDs_;
    const std::optional<double> initialFadeInDuration_;
    const bool restarting_;
    // Shared with the IO callback, which keeps it alive while a cycle runs.
    std::shared_ptr<ProcessTapMixer> mixer_;
    std::vector<AudioObjectID> tapIDs_;
    std::vector<TapDescription> tapDescriptions_;  // parallel to tapIDs_
    // The first taps whose "muted when tapped" is raised to "muted" at the first start.
    std::size_t deferredMuteCount_ = 0;
    bool excludesHostBundle_ = false;
    const bool quitStandby_;
    const bool deferInitialMute_;
    AudioObjectID aggregateDeviceID_ = 0;
    std::optional<AudioIOProcID> ioProcID_;
    std::atomic<bool> running_{false};
};

}  // namespace tessaly
