#pragma once

#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "model/backend/AudioBackend.h"
#include "model/tone/OutputProcessingConfiguration.h"
#include "model/tone/ToneParameters.h"
#include "platform/audio/AudioHardware.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class ApplicationListControls;
class ApplicationRoutes;
class IndependentOutputs;
class OutputDisconnectSilencer;
class OutputStateReadings;
class ProcessInformation;
class ProcessTapAudioBackend;
class SoundOptions;

// All that the quit and restart roads (handing the audio to a quit-transition service and taking
// it back from a guardian) see of the audio controller: they sit above it and reach it through
// this port alone, never through the controller's class. The levels they write on their way up go
// through the controller's and the routed outputs' own native write paths. The controller gives one
// (AudioDeviceController::restartPort()). Main thread only, like the controller.
class ControllerRestartPort {
public:
    // Whether a native write took, heard on the main thread once the output has answered. Native
    // writes never wait on the sound server on the caller's thread: they go to the controller's
    // level-write queue, in turn after every write asked for before them.
    using Landed = std::function<void(bool)>;

    virtual ~ControllerRestartPort() = default;

    // The outputs, the current output and whether the controls act on it; the application rows.
    virtual const OutputStateReadings& outputs() const = 0;
    virtual const ApplicationListControls& applications() const = 0;
    // The routes chosen in the panel and the desktop's, the routing switch, and each
    // application's tone.
    virtual const ApplicationRoutes& routes() const = 0;

    // What the controller shows and holds.
    virtual float volume() const = 0;
    virtual bool isMuted() const = 0;
    virtual float maximumAllowedVolume() const = 0;
    virtual OutputProcessingConfiguration outputProcessingConfiguration() const = 0;
    virtual std::vector<ApplicationTapConfiguration> applicationTapConfigurations() const = 0;
    virtual std::vector<AudioBackendApplicationGain> backendApplicationGains() const = 0;
    virtual const SoundOptions& soundOptions() const = 0;
    // The routed outputs' levels: the roads write a native one in turn (after every write asked
    // for before) through the component's own write path.
    virtual const IndependentOutputs& independentOutputs() const = 0;
    virtual IndependentOutputs& independentOutputs() = 0;
    virtual const OutputDisconnectSilencer& disconnectSilencer() const = 0;
    virtual ProcessTapAudioBackend& processTapBackend() = 0;

    // The controller's own operations, as its public ones do them.
    virtual void prepareAudioServices() = 0;
    virtual void refresh(bool forRouteTransition) = 0;
    virtual void stop() = 0;
    virtual bool setSoftwareVolume(float value, std::optional<double> rampDuration) = 0;
    virtual void setMuted(bool muted, Landed landed) = 0;
    virtual void updateOutputProcessing() = 0;
    virtual void updateBridgeForApplicationSettings() = 0;
    virtual void saveApplicationSettings(const std::map<std::string, RestartAudioSnapshot::Application>& restoring = {}) = 0;

    // Beyond the public operations:

    virtual AudioHardware& hardware() = 0;
    virtual const ProcessInformation& processes() const = 0;
    virtual const OutputRouteDiagnostics::Writer& routeLog() const = 0;
    // Writes every pending setting to disk now.
    virtual void flushSettings() = 0;
    // The software master the user last set ("softwareVolume"), if one is stored.
    virtual std::optional<float> rememberedSoftwareVolume() const = 0;
    // The restart session adopted at launch is over.
    virtual void clearRestartSessions() = 0;
    // The processes the running bridge was built to leave alone.
    virtual const std::set<std::uint32_t>& bridgeBypassedProcessObjectIDs() const = 0;
    // The running bridge no longer captures and routes what the list needs.
    virtual bool bridgeTopologyPending() const = 0;
    // No earlier ramp may write after this.
    virtual void cancelVolumeRamps() = 0;
    // The master written natively through the controller's one write path; `remembers` false
    // keeps it out of the settings and the device memory.
    virtual void writeNativeMasterVolume(float value, bool remembers, bool liftsMute, Landed landed) = 0;
    // The software master at `value` with the engine's ramp, published but not remembered.
    virtual bool setSoftwareVolumeInTransit(float value) = 0;
    // Rows named by `applications` take their volume (clamped to 0...1) and mute.
    virtual void restoreApplications(const std::map<std::string, RestartAudioSnapshot::Application>& applications) = 0;
    // A failed resume keeps the current output silent until the user acts.
    virtual void startRestartFailureSilencer() = 0;
    // For the app's end: runs the answers of the native writes under way, and of the writes they
    // ask for in turn, on this thread until none is left or `limit` has passed (false then),
    // whether or not a main loop is still running to deliver them.
    virtual bool settleNativeWrites(std::chrono::milliseconds limit) = 0;
};

}  // namespace tessaly
