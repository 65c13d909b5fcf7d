#pragma once

#include "controller/components/memory/DeviceMemoryControls.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"

#include <QLocale>
#include <QObject>

#include <functional>

namespace tessaly {

class DeviceMemory;
class OutputDeviceVisibilityStore;
class ToneEqualizerStore;
class OutputPreferences;
class OutputState;
class SettingsStore;
struct BluetoothAudioDevice;
struct ToneEqualizerConfiguration;

// What the user asks of device memory: its two switches, the template of the audio settings, the
// restore of one output's settings and the reset of one output's volumes, with what the views read
// of it. The memory's side is stored here; what must follow in the live state (volumes applied,
// the settings taken, the bridge updated) LiveDeviceSettings does on the signals below, each sent
// at the point of the action where it must happen. `objectWillChange` ends every action that changed
// something. Main thread only.
class DeviceMemoryActions final : public QObject, public DeviceMemoryControls {
    Q_OBJECT

public:
    struct Context {
        SettingsStore& settings;
        DeviceMemory& memory;
        const OutputState& outputs;
        const OutputPreferences& preferences;
        const OutputDeviceVisibilityStore& visibility;
        // The paired Bluetooth devices, as Bluetooth lists them.
        const std::vector<BluetoothAudioDevice>& bluetoothDevices;
        // The live global equaliser.
        const ToneEqualizerStore& globalTone;
        // Whether the current output is held silent after a loss: its volume is not reset meanwhile.
        std::function<bool()> heldSilent;
        QLocale locale;
    };

    explicit DeviceMemoryActions(Context context, QObject* parent = nullptr);

    std::vector<DeviceMemoryListEntry> deviceMemoryDevices() const override;
    bool deviceVolumeMemoryEnabled() const override;
    bool hasCurrentDeviceMemory() const override;
    bool canResetDeviceMemory(const std::string& id) const override;
    std::string preferredOutputDeviceLabel() const override;

    void setDeviceMemoryMasterEnabled(bool enabled) override;
    void setAudioSettingsMemoryEnabled(bool enabled) override;
    void setCurrentAudioSettingsAsDefault() override;
    void restoreDefaultAudioSettings(const std::string& uid) override;
    void resetDeviceMemory(const std::string& id) override;

Q_SIGNALS:
    void objectWillChange();
    // The volume memory is about to be switched: what is pending is saved first, and the current
    // output's last volume while the memory is still on.
    void volumeMemorySwitching(bool enabled);
    // The audio-settings memory is about to go off: the live settings are kept as the active
    // output's.
    void audioSettingsMemoryLeaving();
    // The audio-settings memory was switched and no output's settings are live yet.
    void audioSettingsMemorySwitched(bool enabled);
    // One output's remembered settings went back to the template `baseline`.
    void audioSettingsRestored(const std::string& uid, const DeviceSettingsSnapshot& baseline);
    // One output's remembered volumes are to be reset, with the live ones.
    void deviceMemoryResetting(const std::string& id);

private:
    Context context_;
};

}  // namespace tessaly
