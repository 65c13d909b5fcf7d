#include "platform/desktop/x11/X11ActiveWindowObserver.h"

#include "platform/desktop/workspace/Workspace.h"
#include "platform/desktop/x11/X11Connection.h"
#include "platform/desktop/x11/X11Session.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tessaly {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

X11ActiveWindowObserver::X11ActiveWindowObserver(const Workspace& workspace)
    : workspace_(workspace), ownProcess_(static_cast<std::int32_t>(::getpid())) {}
X11ActiveWindowObserver::~X11ActiveWindowObserver() = default;

bool X11ActiveWindowObserver::install(std::function<void(const std::string& bundleID)> onActivate) {
    remove();
    std::unique_ptr<X11Connection> display = X11Connection::open();
    if (!display) return false;
    xcb_connection_t* connection = display->connection();
    const xcb_atom_t activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t pid = internAtom(connection, "_NET_WM_PID");
    if (activeWindow == XCB_ATOM_NONE || pid == XCB_ATOM_NONE) return false;
    // Our own event mask on the root: other clients' masks are their own.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused(
        xcb_request_check(connection,
                          xcb_change_window_attributes_checked(connection, display->root(), XCB_CW_EVENT_MASK, &mask)),
        &std::free);
    if (refused) return false;

    activeWindowAtom_ = activeWindow;
    pidAtom_ = pid;
    onActivate_ = std::move(onActivate);
    const xcb_window_t root = display->root();
    display->setEventHandler([this, root](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window == root && notify.atom == activeWindowAtom_) follow();
    });
    connection_ = std::move(display);
    follow();
    connection_->dispatchPending();
    return true;
}

void X11ActiveWindowObserver::remove() {
    connection_.reset();
    onActivate_ = nullptr;
    lastProcess_.reset();
}

void X11ActiveWindowObserver::follow() {
    if (!connection_ || connection_->hasError()) return;
    xcb_connection_t* connection = connection_->connection();
    const auto window = X11Session::cardinalProperty(connection, connection_->root(), activeWindowAtom_, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return;
    const auto pid = X11Session::cardinalProperty(connection, *window, pidAtom_, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7fffffffu) return;
    const auto process = static_cast<std::int32_t>(*pid);
    if (process == lastProcess_) return;
    lastProcess_ = process;
    // The app's own windows (its panel, its settings) bring no other application to the front.
    if (process == ownProcess_) return;
    const std::optional<RunningApplication> application = workspace_.runningApplication(process);
    if (application && application->bundleID && onActivate_) onActivate_(*application->bundleID);
}

}  // namespace tessaly
