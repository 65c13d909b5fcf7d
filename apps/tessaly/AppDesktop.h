#pragma once

#include "controller/ControllerDesktop.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "platform/desktop/XdgAutostartLoginItem.h"

#include <memory>

namespace tessaly {

class AudioSystem;
class Scheduler;
class SettingsStore;
class Workspace;

// The desktop services of the running app: launch at login through the autostart entry, addresses
// through the fixed table, Qt's clipboard and file dialogs, the keys (stored in `settings`), the
// volume overlay, and the Bluetooth that fits the sound system (AudioSystem::makeBluetoothTransport).
// The keys follow the session: under X11 the media keys through the agent in "Helpers/" (the
// application in front read from `workspace`) and hot keys as key grabs; under Wayland both as
// shortcuts of the desktop portal. Main thread.
class AppDesktop {
public:
    AppDesktop(AudioSystem& audio, Scheduler& scheduler,
               const Workspace& workspace, SettingsStore& settings);
    ~AppDesktop();
    AppDesktop(const AppDesktop&) = delete;
    AppDesktop& operator=(const AppDesktop&) = delete;

    const ControllerDesktop& desktop() const { return *desktop_; }
    // Another stack of the same kind as the controller's, for a Bluetooth controller of its own
    // (the demonstration model's).
    std::unique_ptr<BluetoothAudioTransport> makeBluetoothTransport() const;

private:
    struct Services;
    std::unique_ptr<Services> services_;
    std::unique_ptr<ControllerDesktop> desktop_;
};

}  // namespace tessaly
