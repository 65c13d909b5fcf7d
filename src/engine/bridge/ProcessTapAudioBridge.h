#pragma once

#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/bridge/ProcessTapBridgeError.h"
#include "engine/bridge/ProcessTapBridgeRequest.h"
#include "engine/bridge/ProcessTapEnvironment.h"
#include "engine/bridge/ProcessTapMixer.h"
#include "engine/bridge/ProcessTapRunningBridge.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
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
// its inputs, and an IO callback that mixes them through the bridge's mixer. Applications
// joining or leaving on the same output can change a running bridge's taps in place (where the
// audio layer lets the aggregate's tap list change); another output, other routes, a restart or
// a refused change take a new bridge.
// Applications routed to other outputs are played by routed child bridges that it owns.
//
// Threads: every member runs on the bridge's owner (the bridge lifecycle, or the quit-transition
// service's main loop), one call at a time, and the bridge is destroyed there. Other threads get
// a ProcessTapRunningBridge (running()), never the bridge: it holds the mixers and what the owner
// reports of the platform side. The reads of the render side use the status the render thread
// publishes; only the quit blend's completion and the start-up fade handover read the state under
// the mixer lock, on the owner. The IO callback runs on the audio layer's render thread and
// touches only the mixer, which it keeps alive itself. No platform call is made while holding
// the mixer lock.
class ProcessTapAudioBridge {
public:
    using BridgeError = ProcessTapBridgeError;
    using HealthStatus = ProcessTapHealthStatus;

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
    // Before a suspend: fades this bridge's output and its routed bridges' out on their render
    // threads and returns once the fades have been played, after about one cycle; at most 40 ms
    // when an output no longer renders. Outputs that have not rendered lately, restarting and
    // standby bridges, and bridges armed for a handoff are left as they are, and nothing waits
    // without the environment's pause. start() and a failed suspend() bring the output back.
    void fadeOutBeforeSuspend();
    // Stops IO and keeps every resource (the taps keep the applications muted).
    void suspend();
    // Releases everything: routed bridges, IO callback, aggregate device, taps (last first).
    // Never fails; the mixer state stays.
    void stop();

    // --- Hand-over by crossfade, for a bridge replacing `previous` on the same output (a new
    // application joins or one leaves): both render side by side for a moment and the audio moves
    // over sample-exactly, so what the others play is never interrupted and the newcomer's first
    // sound is heard through the old bridge until then.
    // Whether it can: same output, neither restarting, standing by nor serving routed outputs,
    // `previous` running and healthy, and render threads that run by themselves (the environment's
    // pause).
    bool canCrossfadeFrom(const ProcessTapAudioBridge& previous) const;
    // Before start(): this bridge's output stays silent until crossfadeFrom().
    void holdForCrossfade();
    // After start(): waits for both to render, times the crossfade a cycle ahead between their
    // cycles, and returns once `previous` has fallen silent (then it may stop without being heard).
    // False when either did not render in time: both are left as they were.
    bool crossfadeFrom(const ProcessTapAudioBridge& previous);
    // Ends the hold at once: this bridge plays from its next cycle on.
    void endCrossfadeHold();

    // --- Applications joining or leaving on the same output without a new bridge: the running
    // aggregate takes a tap for each application that joins and lets the taps of those that
    // leave go; the applications already playing are not touched.
    // Whether `next` can be reached so: the same output and capture device, this bridge running
    // with the other-applications tap and without routed outputs, restart or standby, both sides
    // serving no routed output, room in the mixer, and an aggregate whose tap list the audio
    // layer changes in place.
    bool canChangeApplicationsInPlace(const ProcessTapBridgeConfiguration& next) const;
    // Reaches `next` so. Throws BridgeError when a step fails; the bridge then plays on with the
    // applications its aggregate holds, and every tap it made is its own to release.
    void changeApplicationsInPlace(const ProcessTapBridgeConfiguration& next);

    // --- Start-up fade, health and diagnostics
    // Carries the master's start-up fade over from the bridge this one replaces on the same output.
    void continueStartupFade(const ProcessTapAudioBridge* previous);
    // Arms (or disarms) the staleness check of render callbacks. A bridge that captures all other
    // audio alone always expects them; others only while one of their applications plays (a
    // platform query).
    void setExpectsCallbacks(bool expected);
    // What another thread may hold of this bridge and its routed bridges.
    ProcessTapRunningBridge running() const;
    // See ProcessTapRunningBridge.
    HealthStatus healthStatus() const { return running().healthStatus(); }
    std::map<std::string, std::uint64_t> lastApplicationSignal() const { return running().lastApplicationSignal(); }
    std::map<std::string, std::string> restartPlaybackDetails() const { return running().restartPlaybackDetails(); }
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
    bool readyForQuitTransition() const { return running().readyForQuitTransition(); }
    // The quit blend has completed and been heard, with the clock's intent still "none".
    bool quitTransitionFinished() const;
    bool quitHandoffRendered() const;
    // What pruneDisconnectedQuitRoutes() found: either counts as a route lost to the transition.
    struct QuitRoutePruning {
        bool droppedRoutes = false;  // routed bridges were stopped and dropped
        bool ownOutputGone = false;  // this bridge's own output vanished
        bool pruned() const { return droppedRoutes || ownOutputGone; }
    };
    // In quit standby: stops and drops the routed bridges whose output vanished, and tells whether
    // this bridge's own output vanished. Outside quit standby nothing is dropped or reported.
    QuitRoutePruning pruneDisconnectedQuitRoutes();
    bool readyForPlaybackReturn() const { return running().readyForPlaybackReturn(); }
    bool readyForRestartHandoff() const { return running().readyForRestartHandoff(); }
    // Leaves restart playback: the quit blend fades like a quit instead of holding the level.
    void beginRestartFallbackFade();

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
    bool isRunning() const { return liveness_->running.load(std::memory_order_acquire); }

private:
    using Action = AudioResourceLedger::Action;
    using Kind = AudioResourceLedger::Kind;

    std::uint32_t currentProcessObjectID() const;
    std::string deviceUID(std::uint32_t deviceID) const;
    std::vector<TapDescription> tapDescriptionsToCreate(std::uint32_t ownProcess, const std::string& outputUID) const;
    // A muting tap of one application, listening on `captureUID`.
    TapDescription applicationTapDescription(const ApplicationTapConfiguration& tap, const std::string& captureUID) const;
    // Gives the taps of applications whose processes changed (one started or ended) their new
    // process lists, so that the streams they hold stay on the inputs they play on; the processes
    // they no longer list.
    std::vector<AudioObjectID> followChangedProcesses(const std::vector<ApplicationTapConfiguration>& wanted);
    void acquire();
    void createTaps(std::vector<TapDescription> descriptions);
    // Sets the aggregate's taps to `taps`, mixed as `applications` (in tap order, after the
    // other-applications tap); the mixer's layout follows in the same cycle.
    void setAggregateTaps(const std::vector<AudioObjectID>& taps, const std::vector<ApplicationTapConfiguration>& applications);
    void checkHostBundleExclusion();
    void createAggregateDevice(const std::string& outputUID);
    double readTapSampleRate() const;
    void createRenderCallback();
    bool outputDisconnected() const;
    // This bridge's mixer and those of its routed bridges that began their departure fade.
    void beginDepartures(std::uint64_t renderedSince, std::vector<ProcessTapMixer*>& departing);
    // Before streams this bridge plays go back to their own outputs: transition protection no longer
    // plays a cycle late (for good where `forGood`), and, with the environment's pause, the cycle
    // that catches up has played, where the bridge runs (at most 60 ms should its output stop).
    void catchUpBeforeGivingBack(bool forGood);
    void endDepartures();
    std::uint64_t uptimeNow() const { return monotonicNanoseconds(environment_.clock.now()); }

    ProcessTapEnvironment environment_;
    const std::uint32_t outputDeviceID_;
    std::vector<ApplicationTapConfiguration> configurations_;
    // The applications in the order of their taps (configurations_ in the order asked for).
    std::vector<ApplicationTapConfiguration> tapOrder_;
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
    // Shared with the ProcessTapRunningBridge handles of this bridge.
    const std::shared_ptr<ProcessTapBridgeLiveness> liveness_ = std::make_shared<ProcessTapBridgeLiveness>();
};

}  // namespace tessaly
