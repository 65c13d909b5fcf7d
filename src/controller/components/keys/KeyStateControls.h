#pragma once

#include <optional>
#include <string>

namespace tessaly {

// The keys' state as the shell and the settings window use it: launch at login as registered, the
// hot-key feedback and the application in front. KeyControls serves it in the app, tests serve a
// fake; its changes are KeyControls' own signals, which the views' audio adapters pass on. Main
// thread only.
class KeyStateControls {
public:
    virtual ~KeyStateControls() = default;

    virtual bool launchAtLoginEnabled() const = 0;
    virtual const std::optional<std::string>& hotKeyFeedback() const = 0;
    // Renewed with every feedback text, also an equal one, so that a repeat is told apart.
    virtual const std::string& hotKeyFeedbackID() const = 0;
    // This app's own windows and outputs never count as the application in front.
    virtual void noteActivatedApplication(const std::optional<std::string>& bundleID) = 0;
};

}  // namespace tessaly
