#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <string>

namespace tessaly {

// The switch of the system's output as the panel's output picker and the Bluetooth connect ask
// for it: OutputSwitch serves it in the app, tests serve a fake. What the switch changes comes
// back through the output readings. Main thread only.
class OutputSwitchControls {
public:
    virtual ~OutputSwitchControls() = default;

    // Makes `device` the system's output; `recordsUserAction`: the user chose it (automatic
    // switching steps aside); `source` names the caller in the route diagnostics.
    virtual void selectOutputDevice(const AudioOutputDeviceInfo& device, bool recordsUserAction,
                                    const std::string& source) = 0;
};

}  // namespace tessaly
