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


private:
    AudioDeviceController& controller_;
    CoalescedAction announceChange_;
};

}  // namespace tessaly
