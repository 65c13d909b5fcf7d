#pragma once

#include "model/backend/AudioDiagnostics.h"
#include "model/devicememory/DeviceMemorySettings.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// What the Devices and Diagnostics tabs read of the audio controller and ask of it. Setters ask;
// the tabs show what the controller publishes afterwards. `changed` is emitted once after one or
// more changes, on a later turn of the event loop. Main thread only.
class SettingsDeviceAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::string deviceName() const = 0;
    virtual std::vector<AudioOutputDeviceInfo> outputDevices() const = 0;
    // The current output's audio object, and its UID as last read (for an output not listed).
    virtual std::uint32_t deviceID() const = 0;
    virtual std::optional<std::string> currentDeviceUID() const = 0;
    virtual AudioDiagnostics diagnostics() const = 0;

    // The preferred output's name (OutputPreferenceControls holds the choice): listed, else
    // remembered and marked as not connected.
    virtual std::string preferredOutputDeviceLabel() const = 0;

    // Device memory: its switches as stored are read from DeviceMemoryReadings; these set them
    // and carry the live state into and out of the memory.
    virtual std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const = 0;
    virtual void setDeviceMemoryMasterEnabled(bool enabled) = 0;
    virtual bool deviceVolumeMemoryEnabled() const = 0;
    virtual bool hasCurrentDeviceMemory() const = 0;
    virtual bool canResetDeviceMemory(const std::string& id) const = 0;
    virtual void resetDeviceMemory(const std::string& id) = 0;
    virtual void setAudioSettingsMemoryEnabled(bool enabled) = 0;
    virtual void setCurrentAudioSettingsAsDefault() = 0;
    virtual void restoreDefaultAudioSettings(const std::string& id) = 0;

    // Puts the diagnostics report on the clipboard; the controller says so in its maintenance
    // message.
    virtual void copyDiagnostics() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
