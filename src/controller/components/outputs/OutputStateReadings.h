#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The outputs and the current output as a view reads them, with whether the controls act on it:
// OutputState serves them in the app, tests serve a fake. A change is announced with the
// controller's (its adapters pass it on once per turn). Main thread only.
class OutputStateReadings {
public:
    virtual ~OutputStateReadings() = default;

    // The current output's name, or what stands for it while there is none.
    virtual const std::string& deviceName() const = 0;
    // The current output's audio object (0: none), and its UID as last read (for an output not
    // listed).
    virtual std::uint32_t deviceID() const = 0;
    virtual const std::optional<std::string>& currentDeviceUID() const = 0;
    // Every listed output, in list order.
    virtual const std::vector<AudioOutputDeviceInfo>& outputDevices() const = 0;
    // The outputs an application may be routed to (no software outputs), in list order.
    std::vector<AudioOutputDeviceInfo> applicationOutputDevices() const {
        std::vector<AudioOutputDeviceInfo> devices;
        std::ranges::copy_if(outputDevices(), std::back_inserter(devices),
                             [](const AudioOutputDeviceInfo& device) { return !device.isSoftwareOutput; });
        return devices;
    }
    // The outputs some application is routed to, other than the current one.
    virtual std::vector<AudioOutputDeviceInfo> independentOutputDevices() const = 0;
    // The master switch of every control action.
    virtual bool isControlEnabled() const = 0;
    // Whether the master volume is set on the output itself, or in software through the engine.
    virtual bool supportsNativeVolume() const = 0;
    virtual bool supportsSoftwareVolume() const = 0;
    bool supportsVolume() const { return supportsNativeVolume() || supportsSoftwareVolume(); }
};

}  // namespace tessaly
