#pragma once

#include <string>

namespace tessaly {

// Device memory's two switches and whether an output's remembered audio settings differ from the
// template, as a view reads them: DeviceMemory serves them in the app, tests serve a fake. The
// switches are set through the controller, which carries the live state into and out of the
// memory and announces the change. Main thread only.
class DeviceMemoryReadings {
public:
    virtual ~DeviceMemoryReadings() = default;

    // "deviceMemoryMasterEnabled": each output's volume, application volumes and profile.
    virtual bool deviceMemoryMasterEnabled() const = 0;
    // "audioSettingsMemoryEnabled": each output's audio settings.
    virtual bool audioSettingsMemoryEnabled() const = 0;
    virtual bool audioSettingsAreCustomized(const std::string& uid) const = 0;
    // The audio-settings memory is on and holds a remembered state, so one output's sound setting
    // changes that output only.
    virtual bool outputSoundSettingsRemembered() const = 0;
};

}  // namespace tessaly
