#pragma once

#include "controller/ControllerDesktop.h"
#include "platform/desktop/XdgAutostartLoginItem.h"

#include <memory>

namespace tessaly {

class Scheduler;
class SimulatedAudioHardware;
class Workspace;
struct WorldDefinition;

// The desktop services of the running app: launch at login through the autostart entry, the X11
// trust, addresses through the fixed table, Qt's clipboard and file dialogs, the media keys through
// the agent in "Helpers/" (the application in front read from `workspace`), and Bluetooth. The
// hot keys and the overlay are inert until they exist. Bluetooth is the simulated
// world's own while the app runs over it (so a connected headset shows up as an output), BlueZ on
// the system bus when TESSALY_BLUETOOTH=bluez. Main thread.
class AppDesktop {
public:
    static constexpr const char* bluetoothVariable = "TESSALY_BLUETOOTH";

    AppDesktop(SimulatedAudioHardware& hardware, const WorldDefinition& world, Scheduler& scheduler,
               const Workspace& workspace);
    ~AppDesktop();
    AppDesktop(const AppDesktop&) = delete;
    AppDesktop& operator=(const AppDesktop&) = delete;

    const ControllerDesktop& desktop() const { return *desktop_; }

private:
    struct Services;
    std::unique_ptr<Services> services_;
    std::unique_ptr<ControllerDesktop> desktop_;
};

}  // namespace tessaly
