#pragma once

#include "foundation/Lifetime.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"

#include <QDBusConnection>

#include <memory>
#include <optional>

namespace tessaly {

class BluezClient;
struct BluezDevice;

// The Bluetooth transport over BlueZ on the bus it is given (the system bus in the app). An audio
// device is a paired device with the Audio Sink service (UUID 0000110b-...), or else of the
// Audio/Video major class with minor class 1, 2, 5, 6, 7, 8 or 10. The permission is denied only
// when the bus refuses access to BlueZ, else allowed (never undecided); the radio counts as off
// when no adapter is powered, also when BlueZ does not run. Main thread.
class SystemBluetoothAudioTransport final : public BluetoothAudioTransport {
public:
    explicit SystemBluetoothAudioTransport(QDBusConnection bus);
    ~SystemBluetoothAudioTransport() override;

    void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override;
    void setConnected(bool connected, const std::string& address, std::function<void(std::int32_t)> done) override;
    BluetoothAuthorization authorization() const override;
    bool isPoweredOff() const override;
    void requestAccess(std::function<void()> changed) override;

    static bool isAudioDevice(const BluezDevice& device);
    // The audio devices among `devices` that are paired and have an address and a name, sorted
    // stably by name with numbers compared by value ("Phones 2" before "Phones 10").
    static std::vector<BluetoothAudioDevice> pairedAudioDevices(const std::vector<BluezDevice>& devices);

private:
    std::unique_ptr<BluezClient> client_;
    std::function<void()> changed_;
    Lifetime lifetime_;
};

}  // namespace tessaly
