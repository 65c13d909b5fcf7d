#pragma once

#include "engine/diagnostics/OutputRouteDiagnostics.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/audio/AudioHardware.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class ProcessInformation;

// What the restart road (handing the audio to a quit-transition service and taking it back from
// a guardian) may do to the audio controller beyond its public operations: the levels it writes
// on its way up go through the controller's own native write paths, and nothing else of the
// controller's state is reachable. The controller gives one (AudioDeviceController::restartPort()).
// Main thread only, like the controller.
class ControllerRestartPort {
public:
    using NativeControls = std::vector<std::pair<PropertyAddress, float>>;

    virtual ~ControllerRestartPort() = default;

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
    virtual bool writeNativeMasterVolume(float value, bool remembers, bool liftsMute) = 0;
    // The software master at `value` with the engine's ramp, published but not remembered.
    virtual bool setSoftwareVolumeInTransit(float value) = 0;
    // A routed output's native level (its mute lifted above 0); `remembers` false keeps it out of
    // the device memory.
    virtual bool writeIndependentNativeVolume(float value, const AudioOutputDeviceInfo& device, bool remembers) = 0;
    // A routed output's own controls put back as `controls` holds them (its mute left alone), and
    // their level remembered.
    virtual bool restoreIndependentNativeControls(const AudioOutputDeviceInfo& device, const NativeControls& controls) = 0;
    // The shown level of a routed output, without writing or remembering it.
    virtual void showIndependentOutputVolume(const std::string& uid, float value) = 0;
    // Rows named by `applications` take their volume (clamped to 0...1) and mute.
    virtual void restoreApplications(const std::map<std::string, RestartAudioSnapshot::Application>& applications) = 0;
    // A failed resume keeps the current output silent until the user acts.
    virtual void startRestartFailureSilencer() = 0;
};

}  // namespace tessaly
