/*
 * Asks the X server short questions, such as which process owns the active window. available() and
 * activeWindowProcess() each open a connection of their own and close it on return, so no state is
 * kept between calls. Whatever cannot be read comes back as no value.
 */
#include "platform/desktop/X11Session.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace tessaly::X11Session {
namespace {

bool isWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    ~Connection() {
        // xcb_connect returns an object even when it fails, and that one has to be disconnected as
        // well.
        if (connection) xcb_disconnect(connection);
    }
};

bool connect(Connection& display) {
    // Tested before DISPLAY, because a Wayland session often sets DISPLAY too, for its X
    // compatibility server.
    if (isWaylandSession()) return false;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    int screenNumber = 0;
    display.connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(display.connection)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    // Steps to the screen that the display name asks for: ":0.1" gives screenNumber 1 and so one
    // step. If the screens run out first, `rem` is 0 and connect() fails.
    for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
    display.screen = screens.rem ? screens.data : nullptr;
    return display.screen != nullptr;
}

std::optional<xcb_atom_t> atom(xcb_connection_t* connection, const char* name) {
    // The 1 means "only if it exists": a name that no client has used yet gives XCB_ATOM_NONE
    // instead of a new atom.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr), &std::free);
    if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
    return reply->atom;
}

}  // namespace

std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
        &std::free);
    // When the property has another type, the server still replies, with the actual type and no
    // value, so a reply alone proves nothing. The request asks for one 32-bit unit, hence the 4
    // bytes.
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

bool available() {
    Connection display;
    return connect(display);
}

std::optional<std::int32_t> activeWindowProcess() {
    Connection display;
    if (!connect(display)) return std::nullopt;
    const auto activeWindow = atom(display.connection, "_NET_ACTIVE_WINDOW");
    const auto wmPid = atom(display.connection, "_NET_WM_PID");
    if (!activeWindow || !wmPid) return std::nullopt;
    const auto window = cardinalProperty(display.connection, display.screen->root, *activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    const auto pid = cardinalProperty(display.connection, *window, *wmPid, XCB_ATOM_CARDINAL);
    // The result is signed, so an id above 0x7fffffff would turn negative.
    if (!pid || *pid == 0 || *pid > 0x7fffffffu) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

}  // namespace tessaly::X11Session
