#pragma once

#include "engine/bridge/OutputDisconnectSilencer.h"
#include "model/routing/OutputReconnectRecovery.h"
#include "platform/audio/AudioHardwareTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tessaly {

class AudioHardware;
class AudioLifecycleDiagnostics;
class Executor;
class Logger;
class SettingsStore;

// What follows the loss of the current output: the output to return to (kept across restarts),
// the route the controller fell back to and whether its bridge is still starting, the silencer
// that holds everything quiet meanwhile and the output it hands over on, the temporary (software)
// output the system went to, and the status line shown. It decides what the state alone decides;
// switching outputs and starting bridges stay the controller's. Main thread only.
class OutputLoss {
public:
    struct Services {
        SettingsStore& settings;
        AudioHardware& hardware;
        AudioLifecycleDiagnostics& diagnostics;
        // Where the silencer's tap is made (the level-write queue), when there is one.
        Executor* silencerCalls;
        Executor& mainThread;
        const Logger& logger;
    };

    // What the system's default output is, as a pass read it (it has one).
    struct SystemOutput {
        std::optional<std::uint32_t> id;
        std::string uid;
        // A temporary output (software, remote desktop, virtual or aggregate).
        bool temporary = false;
        // The preferred output (or first built-in) and the built-in output, when listed.
        std::optional<std::string> effectiveUID;
        std::optional<std::string> builtInUID;
        std::set<std::string> available;
        // A healthy bridge that has played plays on it (it is the current output); asked only
        // while the disconnect silencer runs, the one time it is read.
        bool bridgePlays = false;
    };

    explicit OutputLoss(Services services);
    OutputLoss(const OutputLoss&) = delete;
    OutputLoss& operator=(const OutputLoss&) = delete;

    // --- Readings
    // The recovery line the diagnostics show ("等待音频设备", "原设备未连接，正在使用 …").
    const std::optional<std::string>& fallbackStatus() const { return fallbackStatus_; }
    // The output lost and waited for.
    const std::optional<std::string>& lostOutputUID() const { return lostOutputUID_; }
    // The system plays on a temporary output: the loss is not judged meanwhile.
    bool softwareRouteSuspended() const { return softwareRouteSuspended_; }
    const OutputDisconnectSilencer& disconnectSilencer() const { return disconnectSilencer_; }
    // The lost output is held silent: the bridge is left alone meanwhile.
    bool holdsSilence() const { return lostOutputUID_ && disconnectSilencer_.isActive(); }
    // The silencer's tap is made for the lost output: a gain alone cannot reach the engine.
    bool holdsSilenceTap() const { return lostOutputUID_ && disconnectSilencer_.tapID() != 0; }
    // No automatic switch to an arriving output while an output is lost or a temporary one plays.
    bool blocksAutomaticSwitch() const { return lostOutputUID_ || softwareRouteSuspended_; }
    bool routesTo(std::uint32_t output) const { return routeID_ == output; }
    bool routeStarting() const { return routeStarting_; }
    // The silencer lets go once a bridge plays on `output`.
    bool handsSilenceOverOn(std::uint32_t output) const { return silenceHandoff_.outputID == output; }

    // --- The loss
    // The current output `currentUID` went away while the system is on `systemUID`; true when a
    // return to it is now pending.
    bool begin(const std::string& currentUID, const std::optional<std::string>& systemUID);
    // The user moved on: the system is on a third output while the one it had at the loss is still
    // listed.
    bool userMovedOn(const std::optional<std::string>& systemUID, const std::function<bool(const std::string&)>& listed) const;
    // Silences everything; the error of a tap that cannot be made at once, else none (a refusal
    // from the queue comes to `refused` later).
    std::optional<std::string> silence(OutputDisconnectSilencer::Refused refused);
    // The status says the lost output is awaited.
    void showAwaiting();
    // The fallback route plays: the status names it.
    void showFallback(const std::string& name);
    void forgetFallbackStatus() { fallbackStatus_.reset(); }
    void forgetRoute() { routeID_.reset(); }
    // The system switched to the fallback `uid` (remembered as the substitute); its bridge starts.
    void useFallback(const std::string& uid) { recovery_.useFallback(uid); }
    void startRoute(std::uint32_t output, const std::string& uid);
    // A start failed: the route no longer counts as starting.
    void startFailed() { routeStarting_ = false; }
    // A bridge started on `output`: true when it was the fallback route's (no longer starting).
    bool takeRouteStarted(std::uint32_t output);
    // The fallback route's bridge plays on the output `uid`: the silencer lets go, and the loss ends
    // when it is the lost output itself.
    void routePlaying(const std::optional<std::string>& uid);
    void releaseSilence();
    // A retry of the bridge on `output`: refused while an output is lost unless it is the fallback
    // route (which then counts as starting again).
    bool admitsRetryOn(std::uint32_t output);
    // Ends the loss; `preservingRecovery` keeps the return to the lost output, `preservingSilence`
    // the silencer and its hand-over.
    void clear(bool preservingRecovery, bool preservingSilence);

    // --- The system's default output as each pass reads it
    void systemHasNoOutput() { softwareRouteSuspended_ = false; }
    // Follows a temporary output, resumes the pending return or drops it; true when the loss was
    // dropped (the system settled elsewhere).
    bool followSystemOutput(const SystemOutput& system);

    // --- A restart that failed keeps the outputs silent.
    void silenceAfterRestartFailure() { restartFailureSilencer_.start(); }

private:
    bool dropLoss(const SystemOutput& system);
    bool resumeTo(const std::string& uid, const SystemOutput& system, bool fromSoftwareOutput);

    Services services_;
    OutputReconnectRecovery recovery_;
    OutputDisconnectSilencer disconnectSilencer_;
    OutputDisconnectSilencer restartFailureSilencer_;
    std::optional<std::string> fallbackStatus_;
    std::optional<std::string> lostOutputUID_;
    std::optional<std::uint32_t> routeID_;
    std::optional<std::string> systemUIDAtLoss_;
    bool routeStarting_ = false;
    OutputRecoverySilenceHandoff silenceHandoff_;
    bool softwareRouteSuspended_ = false;
};

}  // namespace tessaly
