#include "platform/desktop/x11/X11Session.h"

#include "platform/desktop/DesktopSession.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly::X11Session {
namespace {

struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
};

bool connect(Connection& display) {
    if (DesktopSession::isWayland()) return false;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    int screenNumber = 0;
    display.connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(display.connection)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display.connection));
    for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
    display.screen = screens.rem ? screens.data : nullptr;
    return display.screen != nullptr;
}

// The atoms of `names` that exist, asked together so that their replies come in one round trip.
template <std::size_t N>
std::array<std::optional<xcb_atom_t>, N> atomsIfTheyExist(xcb_connection_t* connection, const char* const (&names)[N]) {
    std::array<xcb_intern_atom_cookie_t, N> cookies;
    for (std::size_t i = 0; i < N; ++i) cookies[i] = xcb_intern_atom(connection, 1, std::strlen(names[i]), names[i]);
    std::array<std::optional<xcb_atom_t>, N> atoms;
    for (std::size_t i = 0; i < N; ++i) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr), &std::free);
        if (reply && reply->atom != XCB_ATOM_NONE) atoms[i] = reply->atom;
    }
    return atoms;
}

// One connection kept for the questions asked several times a second (is there a display, which
// window is active), made again when it broke or $DISPLAY changed, rather than one per question.
struct Kept {
    std::mutex mutex;
    Connection display;
    std::string name;
    std::optional<xcb_atom_t> activeWindow;
    std::optional<xcb_atom_t> wmPid;
};

Kept& kept() {
    static Kept* instance = new Kept;  // lives for the process: any thread may ask until its end
    return *instance;
}

// With the lock held: a connection to the current display, or false. `probe` makes a round trip
// to find a server that went away since; a question that waits for its own reply finds that out
// anyway (the connection then has an error and the next question connects again).
bool ensureConnected(Kept& state, bool probe) {
    const char* name = std::getenv("DISPLAY");
    bool usable = state.display.connection && !xcb_connection_has_error(state.display.connection) && name &&
                  state.name == name && !DesktopSession::isWayland();
    if (usable && probe) {
        // A round trip finds a server that went away since.
        std::free(xcb_get_input_focus_reply(state.display.connection, xcb_get_input_focus(state.display.connection),
                                            nullptr));
        usable = !xcb_connection_has_error(state.display.connection);
    }
    if (usable) return true;
    if (state.display.connection) xcb_disconnect(state.display.connection);
    state.display.connection = nullptr;
    state.display.screen = nullptr;
    state.activeWindow.reset();
    state.wmPid.reset();
    state.name = name ? name : "";
    Connection fresh;
    if (!connect(fresh)) return false;
    std::swap(state.display.connection, fresh.connection);
    std::swap(state.display.screen, fresh.screen);
    return true;
}

}  // namespace

std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

bool available() {
    Kept& state = kept();
    std::lock_guard lock(state.mutex);
    return ensureConnected(state, true);
}

std::optional<std::int32_t> activeWindowProcess() {
    Kept& state = kept();
    std::lock_guard lock(state.mutex);
    if (!ensureConnected(state, false)) return std::nullopt;
    Connection& display = state.display;
    // The atoms exist once a window manager made them; until then they are asked again, both in
    // one round trip (this is asked several times a second).
    if (!state.activeWindow || !state.wmPid) {
        const auto atoms = atomsIfTheyExist(display.connection, {"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
        state.activeWindow = atoms[0];
        state.wmPid = atoms[1];
    }
    if (!state.activeWindow || !state.wmPid) return std::nullopt;
    const auto window = cardinalProperty(display.connection, display.screen->root, *state.activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    const auto pid = cardinalProperty(display.connection, *window, *state.wmPid, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7fffffffu) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

}  // namespace tessaly::X11Session
