#include "settings/devices/ControllerSettingsDeviceAudio.h"

#include "controller/AudioDeviceController.h"
#include "controller/bluetooth/BluetoothAudioController.h"

namespace tessaly {

ControllerSettingsDeviceAudio::ControllerSettingsDeviceAudio(AudioDeviceController& controller, Scheduler& scheduler,
                                                             QObject* parent)
    : SettingsDeviceAudio(parent), controller_(controller), announceChange_(scheduler, [this] { Q_EMIT changed(); }) {
    auto announce = [this] { announceChange_.request(); };
    connect(&controller_, &AudioDeviceController::objectWillChange, this, announce);
    // The remembered Bluetooth devices feed both memory lists.
    connect(&controller_.bluetoothAudio(), &BluetoothAudioController::devicesChanged, this, announce);
}

ControllerSettingsDeviceAudio::~ControllerSettingsDeviceAudio() = default;

std::string ControllerSettingsDeviceAudio::deviceName() const { return controller_.deviceName(); }
std::vector<AudioOutputDeviceInfo> ControllerSettingsDeviceAudio::outputDevices() const { return controller_.outputDevices(); }
std::uint32_t ControllerSettingsDeviceAudio::deviceID() const { return controller_.deviceID(); }
std::optional<std::string> ControllerSettingsDeviceAudio::currentDeviceUID() const { return controller_.currentDeviceUID(); }
AudioDiagnostics ControllerSettingsDeviceAudio::diagnostics() const { return controller_.diagnostics(); }
std::string ControllerSettingsDeviceAudio::preferredOutputDeviceLabel() const { return controller_.preferredOutputDeviceLabel(); }
std::vector<DeviceMemoryListEntry> ControllerSettingsDeviceAudio::deviceMemoryDevices() const {
    return controller_.deviceMemoryDevices();
}
void ControllerSettingsDeviceAudio::setDeviceMemoryMasterEnabled(bool enabled) { controller_.setDeviceMemoryMasterEnabled(enabled); }
bool ControllerSettingsDeviceAudio::deviceVolumeMemoryEnabled() const { return controller_.deviceVolumeMemoryEnabled(); }
bool ControllerSettingsDeviceAudio::hasCurrentDeviceMemory() const { return controller_.hasCurrentDeviceMemory(); }
bool ControllerSettingsDeviceAudio::canResetDeviceMemory(const std::string& id) const {
    return controller_.canResetDeviceMemory(id);
}
void ControllerSettingsDeviceAudio::resetDeviceMemory(const std::string& id) { controller_.resetDeviceMemory(id); }
void ControllerSettingsDeviceAudio::setAudioSettingsMemoryEnabled(bool enabled) { controller_.setAudioSettingsMemoryEnabled(enabled); }
void ControllerSettingsDeviceAudio::setCurrentAudioSettingsAsDefault() { controller_.setCurrentAudioSettingsAsDefault(); }
void ControllerSettingsDeviceAudio::restoreDefaultAudioSettings(const std::string& id) {
    controller_.restoreDefaultAudioSettings(id);
}
void ControllerSettingsDeviceAudio::copyDiagnostics() { controller_.copyDiagnostics(); }

}  // namespace tessaly
