/*
 * Answers questions about Bluetooth audio devices from what BluezClient reports. Listing and
 * connecting both ask the client to reload and look at its devices only in the reload's callback,
 * so their answers arrive through `done`. The permission and radio queries read the client's
 * present state without a reload. News travels the other way: the client's changed signal ends in
 * the callback that requestAccess() stored.
 */
#include "platform/bluetooth/SystemBluetoothAudioTransport.h"

#include "platform/bluetooth/BluetoothAddress.h"
#include "foundation/text/Text.h"
#include "platform/bluetooth/BluezClient.h"

#include <QCollator>

#include <algorithm>
#include <array>

namespace tessaly {
namespace {

constexpr const char* audioSinkUUID = "0000110b-0000-1000-8000-00805f9b34fb";
constexpr std::uint32_t audioVideoMajorClass = 4;
constexpr std::array<std::uint32_t, 7> audioMinorClasses{1, 2, 5, 6, 7, 8, 10};

}  // namespace

SystemBluetoothAudioTransport::SystemBluetoothAudioTransport(QDBusConnection bus)
    : client_(std::make_unique<BluezClient>(std::move(bus))) {
    // changed_ stays empty until requestAccess() is called, hence the test. The client is also the
    // context object, so the connection ends with it.
    QObject::connect(client_.get(), &BluezClient::changed, client_.get(), lifetime_.guard([this] {
        if (changed_) changed_();
    }));
}

SystemBluetoothAudioTransport::~SystemBluetoothAudioTransport() = default;

bool SystemBluetoothAudioTransport::isAudioDevice(const BluezDevice& device) {
    // The service alone is enough, whatever the class says. The class below decides only for a
    // device that does not list the service.
    if (std::find(device.uuids.begin(), device.uuids.end(), audioSinkUUID) != device.uuids.end()) return true;
    if (!device.deviceClass) return false;
    // The major class sits in bits 8 to 12 and the minor class in bits 2 to 7. For 0x240418, the
    // major is 0x2404 & 0x1F = 4 and the minor is 0x90106 & 0x3F = 6, so it is an audio device.
    const std::uint32_t major = (*device.deviceClass >> 8) & 0x1F;
    const std::uint32_t minor = (*device.deviceClass >> 2) & 0x3F;
    return major == audioVideoMajorClass &&
           std::find(audioMinorClasses.begin(), audioMinorClasses.end(), minor) != audioMinorClasses.end();
}

std::vector<BluetoothAudioDevice> SystemBluetoothAudioTransport::pairedAudioDevices(const std::vector<BluezDevice>& devices) {
    std::vector<BluetoothAudioDevice> listed;
    for (const BluezDevice& device : devices) {
        if (!device.paired || !isAudioDevice(device) || device.address.empty() || !device.name) continue;
        listed.push_back(BluetoothAudioDevice{device.address, *device.name, device.connected});
    }
    const QCollator collator = text::naturalCollator(QLocale());
    std::stable_sort(listed.begin(), listed.end(), [&](const BluetoothAudioDevice& a, const BluetoothAudioDevice& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return listed;
}

void SystemBluetoothAudioTransport::pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) {
    client_->reload(lifetime_.guard([this, done = std::move(done)] { done(pairedAudioDevices(client_->devices())); }));
}

void SystemBluetoothAudioTransport::setConnected(bool connected, const std::string& address,
                                                 std::function<void(std::int32_t)> done) {
    client_->reload(lifetime_.guard([this, connected, address, done = std::move(done)] {
        const std::vector<BluezDevice> devices = client_->devices();
        const auto key = bluetoothAddressKey(address);
        const auto device = std::find_if(devices.begin(), devices.end(), [&](const BluezDevice& candidate) {
            // Addresses are compared by key, not by spelling. Testing `key` first keeps an address
            // without a key from matching anything.
            return key && BluezClient::isValidAddress(candidate.address) &&
                   bluetoothAddressKey(candidate.address) == key;
        });
        if (device == devices.end() || !device->paired) return done(kIOReturnNotFound);
        // A device already in the wanted state counts as success, and BlueZ is not asked.
        if (device->connected == connected) return done(kIOReturnSuccess);
        client_->setConnected(device->address, connected, lifetime_.guard([done](std::optional<std::string> error) {
            if (!error) return done(kIOReturnSuccess);
            done(*error == "org.freedesktop.DBus.Error.NoReply" ? kIOReturnTimeout : kIOReturnError);
        }));
    }));
}

BluetoothAuthorization SystemBluetoothAudioTransport::authorization() const {
    return client_->accessDenied() ? BluetoothAuthorization::denied : BluetoothAuthorization::allowedAlways;
}

bool SystemBluetoothAudioTransport::isPoweredOff() const { return !client_->adapterPowered(); }

void SystemBluetoothAudioTransport::requestAccess(std::function<void()> changed) {
    // Stored before the reload, so that a change the reload brings to light finds it. A later call
    // replaces the earlier callback.
    changed_ = std::move(changed);
    client_->reload([] {});
}

}  // namespace tessaly
