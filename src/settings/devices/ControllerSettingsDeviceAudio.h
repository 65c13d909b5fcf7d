#pragma once

#include "foundation/concurrency/Scheduler.h"
#include "settings/devices/SettingsDeviceAudio.h"

namespace tessaly {

class AudioDeviceController;

// The Devices and Diagnostics tabs over the real controller. The controller announces a change
// before it makes it; `changed` follows on the scheduler's next turn, once for a burst, so the
// tabs read the new values. Main thread only.
class ControllerSettingsDeviceAudio final : public SettingsDeviceAudio {
    Q_OBJECT
public:
    ControllerSettingsDeviceAudio(AudioDeviceController& controller, Scheduler& scheduler, QObject* parent = nullptr);
    ~ControllerSettingsDeviceAudio() override;

    std::string deviceName() const override;
    std::vector<AudioOutputDeviceInfo> outputDevices() const override;
    std::uint32_t deviceID() const override;
    std::optional<std::string> currentDeviceUID() const override;
    AudioDiagnostics diagnostics() const override;
    std::string preferredOutputDeviceLabel() const override;
    std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const override;
    void setDeviceMemoryMasterEnabled(bool enabled) override;
    bool deviceVolumeMemoryEnabled() const override;
    bool hasCurrentDeviceMemory() const override;
    bool canResetDeviceMemory(const std::string& id) const override;
    void resetDeviceMemory(const std::string& id) override;
    void setAudioSettingsMemoryEnabled(bool enabled) override;
    void setCurrentAudioSettingsAsDefault() override;
    void restoreDefaultAudioSettings(const std::string& id) override;
    void copyDiagnostics() override;

private:
    AudioDeviceController& controller_;
    CoalescedAction announceChange_;
};

}  // namespace tessaly
