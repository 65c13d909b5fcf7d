#pragma once

#include "platform/desktop/workspace/ApplicationActivationObserver.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessaly {

class Workspace;
class X11Connection;

// The active window of the X11 display, followed on a connection of its own: the window manager's
// _NET_ACTIVE_WINDOW on the root window (each change arrives as a PropertyNotify), the process of
// that window (_NET_WM_PID), and the workspace's application of that process. The app's own
// windows are not reported. Nothing without an X11 display or in a Wayland session. Main thread.
class X11ActiveWindowObserver final : public ApplicationActivationObserver {
public:
    explicit X11ActiveWindowObserver(const Workspace& workspace);
    ~X11ActiveWindowObserver() override;

    bool install(std::function<void(const std::string& bundleID)> onActivate) override;
    void remove() override;
    bool isInstalled() const { return connection_ != nullptr; }

private:
    // Reads the active window's process and reports its application when the process changed.
    void follow();

    const Workspace& workspace_;
    std::unique_ptr<X11Connection> connection_;
    std::function<void(const std::string&)> onActivate_;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    std::optional<std::int32_t> lastProcess_;
    std::int32_t ownProcess_;
};

}  // namespace tessaly
