#pragma once

#include "model/devicememory/DeviceMemorySettings.h"

#include <string>
#include <vector>

namespace tessaly {

// Device memory as the Devices and Diagnostics tabs read and set it: DeviceMemoryActions serves it
// in the app, tests serve a fake. The switches as stored are read from DeviceMemoryReadings. A
// change is announced with the controller's (its adapters pass it on once per turn). Main thread
// only.
class DeviceMemoryControls {
public:
    virtual ~DeviceMemoryControls() = default;

    // Every remembered output, built anew from the settings on each call: read it once per use.
    virtual std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const = 0;
    // The memory is on and an output is current.
    virtual bool deviceVolumeMemoryEnabled() const = 0;
    virtual bool hasCurrentDeviceMemory() const = 0;
    virtual bool canResetDeviceMemory(const std::string& id) const = 0;
    // The preferred output's name (OutputPreferenceControls holds the choice): listed, else
    // remembered and marked as not connected.
    virtual std::string preferredOutputDeviceLabel() const = 0;

    // The switches, stored; the live state follows (the output's volume kept before the memory
    // stops, the live audio settings kept or taken from the current output's).
    virtual void setDeviceMemoryMasterEnabled(bool enabled) = 0;
    virtual void setAudioSettingsMemoryEnabled(bool enabled) = 0;
    // The live audio settings become the template of every output not yet listed.
    virtual void setCurrentAudioSettingsAsDefault() = 0;
    // One output's remembered audio settings go back to the template.
    virtual void restoreDefaultAudioSettings(const std::string& uid) = 0;
    // Resets one output's remembered volumes (and the live ones) to the defaults.
    virtual void resetDeviceMemory(const std::string& id) = 0;
};

}  // namespace tessaly
