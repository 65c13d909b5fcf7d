#pragma once

#include <functional>
#include <string>

namespace tessaly {

// Follows the application in front for as long as the app runs, as the workspace's activation
// notices do. Main thread; activations are reported on the main thread.
class ApplicationActivationObserver {
public:
    virtual ~ApplicationActivationObserver() = default;
    // Starts following and reports the application in front now; false when this desktop offers
    // no way to follow it (then nothing is reported). Each change to another application that the
    // workspace knows is reported once, with its bundle identifier.
    virtual bool install(std::function<void(const std::string& bundleID)> onActivate) = 0;
    // Stops following; safe when not installed.
    virtual void remove() = 0;
};

}  // namespace tessaly
