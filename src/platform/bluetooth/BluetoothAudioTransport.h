#pragma once

#include "platform/bluetooth/BluetoothAudioDevice.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

// The status of a connect or disconnect: 0 is success.
inline constexpr std::int32_t kIOReturnSuccess = 0;
// No paired device has that address.
inline constexpr std::int32_t kIOReturnNotFound = static_cast<std::int32_t>(0xE00002F0u);
// The stack refused or failed the request.
inline constexpr std::int32_t kIOReturnError = static_cast<std::int32_t>(0xE00002BCu);
// The request did not complete in time.
inline constexpr std::int32_t kIOReturnTimeout = static_cast<std::int32_t>(0xE00002D6u);

// The app's Bluetooth permission.
enum class BluetoothAuthorization { notDetermined, restricted, denied, allowedAlways };

// The seam between the Bluetooth controller and a Bluetooth stack: the paired audio devices,
// opening and closing a connection, and the stack's permission and power state. Main thread: the
// operations answer later, on the main thread, through their completions (which the transport
// drops when it is destroyed first).
class BluetoothAudioTransport {
public:
    virtual ~BluetoothAudioTransport() = default;

    // The paired devices that count as audio devices, sorted by name (numbers by value); never fails.
    virtual void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) = 0;
    // 0 when the device is already in that state or the stack did it; kIOReturnNotFound when no
    // paired device has the address; otherwise the stack's failure.
    virtual void setConnected(bool connected, const std::string& address, std::function<void(std::int32_t)> done) = 0;

    virtual BluetoothAuthorization authorization() const = 0;
    // The radio is off, or there is none.
    virtual bool isPoweredOff() const = 0;
    // Starts following the permission and power state (asking for the permission where the stack
    // asks); `changed` is then called on the main thread each time either may have changed.
    virtual void requestAccess(std::function<void()> changed) = 0;
};

}  // namespace tessaly
