#pragma once

#include "controller/AudioDeviceController.h"
#include "controller/OutputDeviceCatalogue.h"
#include "foundation/l10n/L10n.h"
#include "platform/audio/AudioHardware.h"

#include <algorithm>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace tessaly {

// The controller's stored fields the restart road works with, and nothing more: the current
// output's volume controls, the running ramps it must stop, what the running bridge was built
// with, the settings it flushes and the silencer it starts when a resume fails.
// Main thread only, like the controller.
struct ControllerRestartAccess {
    using Controller = AudioDeviceController;

    static AudioHardware& hardware(Controller& c) { return c.hardware_; }
    static SettingsStore& settings(Controller& c) { return c.settings_; }
    static const ProcessInformation& processes(const Controller& c) { return c.services_.processes; }
    static RestartPlaybackSession::State& sessions(Controller& c) { return c.services_.restartSessions; }
    static const std::vector<PropertyAddress>& volumeAddresses(const Controller& c) { return c.volumeAddresses_; }
    static const std::vector<std::uint32_t>& bypassedProcessObjectIDs(const Controller& c) {
        return c.bypassedProcessObjectIDs_;
    }
    static const std::set<std::uint32_t>& bridgeBypassedProcessObjectIDs(const Controller& c) {
        return c.bridgeBypassedProcessObjectIDs_;
    }
    // The running bridge no longer captures and routes what the list needs.
    static bool bridgeTopologyPending(const Controller& c) { return c.runningBridgeNeedsRebuild(true); }
    static const OutputRouteDiagnostics::Writer& routeLog(const Controller& c) { return c.services_.routeLog; }

    // No earlier ramp may write after this.
    static void cancelVolumeRamps(Controller& c) {
        Controller::cancelTask(c.nativeVolumeRampTask_);
        for (auto& [uid, task] : c.independentVolumeRamps_) Controller::cancelTask(task);
        c.independentVolumeRamps_.clear();
    }
    // The controller's one native write of the master; `remembers` false keeps it out of the memory.
    static bool writeNativeMasterVolume(Controller& c, float value, bool remembers, bool liftsMute = true) {
        return c.writeNativeMasterVolume(value, liftsMute, remembers);
    }
    // The software master at `value` with the engine's ramp, published but not remembered.
    static bool setSoftwareVolumeInTransit(Controller& c, float value) {
        if (!c.processTapBackend_.setVolume(value, std::nullopt)) return false;
        c.masterLevelInTransit_ = true;
        c.publish(c.volume_, value, &Controller::volumeChanged);
        return true;
    }
    // A routed output's native level; `remembers` false keeps it out of the device memory.
    static bool writeIndependentNativeVolume(Controller& c, float value, const AudioOutputDeviceInfo& device,
                                             bool remembers) {
        return c.writeIndependentNativeVolume(value, device, true, remembers);
    }
    // A routed output's own controls put back as `controls` holds them (its mute left alone), and
    // their level remembered.
    static bool restoreIndependentNativeControls(Controller& c, const AudioOutputDeviceInfo& device,
                                                 const std::vector<std::pair<PropertyAddress, float>>& controls) {
        bool written = !controls.empty();
        for (const auto& [address, value] : controls) {
            written = c.hardware_.setPropertyData(device.id, address, PropertyValue(value)) == status::ok && written;
        }
        if (const std::optional<float> readBack = c.readIndependentNativeVolume(device)) {
            c.setIndependentOutputVolumeEntry(device.uid, *readBack);
            c.rememberIndependentVolume(device.uid, *readBack);
        }
        return written;
    }
    static void setIndependentOutputVolume(Controller& c, const std::string& uid, float value) {
        c.setIndependentOutputVolumeEntry(uid, value);
    }
    static void mergeIndependentOutputVolumes(Controller& c, const std::map<std::string, float>& volumes) {
        for (const auto& [uid, value] : volumes) c.setIndependentOutputVolumeEntry(uid, value);
    }
    // Rows named by `applications` take their volume (clamped to 0...1) and mute.
    static void restoreApplications(Controller& c, const std::map<std::string, RestartAudioSnapshot::Application>& applications) {
        std::vector<AudioApplication> rows = c.audioApplications_;
        bool changed = false;
        for (AudioApplication& row : rows) {
            const auto found = applications.find(row.bundleID());
            if (found == applications.end()) continue;
            row.adjustVolume(std::clamp(found->second.volume, 0.0f, 1.0f));
            row.setMuted(found->second.muted);
            changed = true;
        }
        if (changed) c.publishApplications(std::move(rows));
    }
    static void startRestartFailureSilencer(Controller& c) { c.restartFailureSilencer_.start(); }
};

}  // namespace tessaly
