#pragma once

#include "platform/desktop/x11/X11Session.h"

namespace tessaly {

// Whether the app may take over the keyboard's keys (the Accessibility trust). Main thread.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // The trust now. `prompt` asks the user for it where the desktop has such a prompt.
    virtual bool isTrusted(bool prompt = false) = 0;
};

// On X11 key grabs need no grant: trusted while an X11 display can be reached; never a prompt.
class X11AccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted(bool) override { return X11Session::available(); }
};

}  // namespace tessaly
