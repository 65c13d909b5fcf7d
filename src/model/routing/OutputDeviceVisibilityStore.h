#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

#include <QLocale>
#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// The output devices the user hid from the output picker, each under its device key with the
// name it had when hidden, stored whole under keys::hiddenOutputDeviceNames. One Bluetooth headset has
// one key whether it was hidden as an output or as a paired device. The output in use can never be
// hidden. Main thread only. Every operation acts, then tells: it stores the whole map, and only
// then emits `hiddenNamesChanged` when the map really changed.
class OutputDeviceVisibilityStore : public QObject {
    Q_OBJECT

public:
    struct HiddenDevice {
        std::string id;  // the device key
        std::string name;
        friend bool operator==(const HiddenDevice&, const HiddenDevice&) = default;
    };

    // Without a settings store (the demonstration data) the map lives in memory only. A stored
    // value that is not a dictionary of strings as a whole loads as an empty map.
    explicit OutputDeviceVisibilityStore(SettingsStore* defaults, QObject* parent = nullptr);

    // "bluetooth:<12 hex digits>" for a Bluetooth output whose UID carries an address, else
    // "output:<uid>".
    static std::string deviceKey(const AudioOutputDeviceInfo& device);
    // "bluetooth:" and the address key of the device's address, or its address lower-cased.
    static std::string deviceKey(const BluetoothAudioDevice& device);

    // Device key to shown name.
    const std::map<std::string, std::string>& hiddenNames() const { return hiddenNames_; }
    void setHiddenNames(std::map<std::string, std::string> names);

    // For the settings list: by name as a file browser orders names (case-insensitive, digit runs
    // as numbers, in the user's locale), then by key.
    std::vector<HiddenDevice> hiddenDevices(const QLocale& locale = QLocale()) const;

    bool isHidden(const AudioOutputDeviceInfo& device) const;
    bool canHide(const AudioOutputDeviceInfo& device, const std::optional<AudioOutputDeviceInfo>& currentOutput) const;
    bool canHide(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>& currentOutput) const;
    // Hides (or renames the hidden entry of) the device unless it is the current output.
    bool hide(const AudioOutputDeviceInfo& device, const std::optional<AudioOutputDeviceInfo>& currentOutput);
    bool hide(const BluetoothAudioDevice& device, const std::optional<AudioOutputDeviceInfo>& currentOutput);
    void unhide(const std::string& id);
    void unhideAll();
    // Shows the output in use again if an earlier run hid it.
    void restoreCurrentOutput(const std::optional<AudioOutputDeviceInfo>& current);

Q_SIGNALS:
    void hiddenNamesChanged();

private:
    bool hideUnder(const std::string& key, const std::string& name);
    // Writes the whole map (an empty one as an empty dictionary).
    void persist();

    SettingsStore* defaults_;
    std::map<std::string, std::string> hiddenNames_;
};

}  // namespace tessaly
