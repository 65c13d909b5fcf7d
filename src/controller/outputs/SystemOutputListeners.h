#pragma once

#include "foundation/Lifetime.h"
#include "platform/audio/AudioHardware.h"

#include <functional>
#include <optional>

namespace tessaly {

class AudioLifecycleDiagnostics;
class Executor;
class Logger;

// The listeners on the system object: the default output and the device list while the services
// run, and, while a start waits for a sound server that does not answer yet, the first default
// output of its first picture. Each is counted in the resource ledger under its own owner, and is
// removed once, only when it was installed. What a report makes of it is the caller's.
// Main thread: every call is made there and the reactions run there; the layer calls the listeners
// on `notifications`, which only hand the report over.
class SystemOutputListeners {
public:
    struct Services {
        AudioHardware& hardware;
        AudioLifecycleDiagnostics& diagnostics;
        Executor& notifications;
        Executor& mainThread;
        const Logger& logger;
        // The default output or the device list changed.
        std::function<void()> outputsChanged;
        // The monitor's listeners were removed: what their reports kept current is no longer.
        std::function<void()> monitorStopped;
    };

    explicit SystemOutputListeners(Services services);
    SystemOutputListeners(const SystemOutputListeners&) = delete;
    SystemOutputListeners& operator=(const SystemOutputListeners&) = delete;

    // Installs the default-output listener and, once that one is in, the device-list listener; does
    // nothing while the default-output listener is in. A refusal is left for a later call to try
    // again.
    void startMonitor();
    void stopMonitor();
    // Both monitor listeners are installed, so every change of the outputs is reported.
    bool reportsEveryChange() const { return defaultOutput_ && deviceList_; }

    // Listens for the first default output of a server that does not answer yet; `pictured` runs
    // at its report while the wait lasts. False when already waiting or refused.
    bool awaitFirstPicture(std::function<void()> pictured);
    void stopAwaitingFirstPicture();

private:
    AudioResult<AudioListenerID> add(const char* owner, const PropertyAddress& address, AudioPropertyListener listener);
    void remove(const char* owner, const PropertyAddress& address, AudioListenerID listener);

    Services services_;
    std::optional<AudioListenerID> defaultOutput_;
    std::optional<AudioListenerID> deviceList_;
    std::optional<AudioListenerID> firstPicture_;
    // Last: reports still on their way to the main thread are dropped once this is gone.
    Lifetime lifetime_;
};

}  // namespace tessaly
