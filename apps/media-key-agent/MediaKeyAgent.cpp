#include "MediaKeyAgent.h"

#include "media/core/MediaKeyDecision.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto heartbeatInterval = std::chrono::seconds(1);

// Under Wayland the X compatibility server passes keys only to focused X11 windows: a grab on its
// root would see nothing, and the desktop keeps the keys.
bool isWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto answer = reply(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
    return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

MediaKeyAgent::~MediaKeyAgent() {
    if (keySymbols_) xcb_key_symbols_free(keySymbols_);
    if (connection_) xcb_disconnect(connection_);
}

void MediaKeyAgent::emit(std::string_view word) {
    std::string line(word);
    line.push_back('\n');
    // One write per line, so that lines never interleave or split; a failed write is not
    // retried: end of input is what ends the agent when the app goes away.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

bool MediaKeyAgent::connect() {
    if (isWaylandSession()) return false;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    int screenNumber = 0;
    connection_ = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection_)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    root_ = screens.data->root;
    keySymbols_ = xcb_key_symbols_alloc(connection_);
    activeWindowAtom_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    return keySymbols_ != nullptr;
}

// Grabs every keycode of the three keysyms with any modifiers, as checked requests. Another
// client holding one (often the desktop's own volume handler) refuses with BadAccess.
bool MediaKeyAgent::grabKeys() {
    std::vector<xcb_void_cookie_t> grabs;
    for (std::uint32_t keysym : MediaKeyDecision::volumeKeysyms) {
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(keySymbols_, keysym),
                                                                   &std::free);
        if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return false;
        for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
            grabs.push_back(xcb_grab_key_checked(connection_, 1, root_, XCB_MOD_MASK_ANY, *code, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC));
        }
    }
    bool granted = true;
    for (xcb_void_cookie_t grab : grabs) {
        if (auto error = reply(xcb_request_check(connection_, grab))) granted = false;
    }
    return granted;
}

// Whether the active window (_NET_ACTIVE_WINDOW) belongs to a settings program, by either part of
// its WM_CLASS. No window manager, no active window: not settings.
bool MediaKeyAgent::settingsProgramIsActive() {
    if (activeWindowAtom_ == XCB_ATOM_NONE) return false;
    auto active = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4) return false;
    xcb_window_t window = XCB_WINDOW_NONE;
    std::memcpy(&window, xcb_get_property_value(active.get()), sizeof window);
    if (window == XCB_WINDOW_NONE) return false;
    auto wmClass = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!wmClass || wmClass->format != 8) return false;
    const char* text = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
    const std::string_view value(text, static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get())));
    // Instance and class, each ended by a NUL.
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t end = value.find('\0', start);
        if (end == std::string_view::npos) end = value.size();
        if (MediaKeyDecision::isSettingsProgram(value.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

MediaKeyAgent::Step MediaKeyAgent::handleEvents() {
    while (auto event = reply(xcb_poll_for_event(connection_))) {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const bool isPress = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(keySymbols_, key->detail, 0);
            const MediaKeyDecision::Decision decision = MediaKeyDecision::decide(keysym, isPress);
            if (!decision.word.empty()) emit(decision.word);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (property->atom == activeWindowAtom_ && settingsProgramIsActive()) {
                emit("suspended");
                return Step::exitSuccess;
            }
            break;
        }
        case XCB_MAPPING_NOTIFY:
            xcb_refresh_keyboard_mapping(keySymbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(event.get()));
            break;
        default:
            break;
        }
    }
    // X11 never switches a grab off by itself; losing the display is what ends it.
    if (xcb_connection_has_error(connection_)) {
        emit("disabled");
        return Step::exitFailure;
    }
    return Step::keepRunning;
}

MediaKeyAgent::Step MediaKeyAgent::readStandardInput() {
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) return Step::keepRunning;  // the agent takes no commands
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return Step::keepRunning;
    return Step::exitSuccess;
}

int MediaKeyAgent::run() {
    if (!connect()) {
        emit("unavailable");
        return 1;
    }
    // Follow the active window before looking at it, so that no change falls between.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootEvents);
    if (settingsProgramIsActive()) {
        emit("suspended");
        return 0;
    }
    if (!grabKeys()) {
        emit("unavailable");
        return 1;
    }
    xcb_flush(connection_);
    emit("ready");

    Clock::time_point nextHeartbeat = Clock::now() + heartbeatInterval;
    const int displayFd = xcb_get_file_descriptor(connection_);
    bool inputOpen = true;
    for (;;) {
        // Events already queued by an earlier reply are not signalled on the socket.
        switch (handleEvents()) {
        case Step::exitSuccess: return 0;
        case Step::exitFailure: return 1;
        case Step::keepRunning: break;
        }
        xcb_flush(connection_);
        const auto now = Clock::now();
        if (now >= nextHeartbeat) {
            emit("heartbeat");
            while (nextHeartbeat <= now) nextHeartbeat += heartbeatInterval;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextHeartbeat - now).count() + 1;
        pollfd fds[2] = {{displayFd, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) return 1;
        if (ready <= 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (readStandardInput() == Step::exitSuccess) return 0;
        }
        if (fds[1].revents & POLLNVAL) inputOpen = false;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Reading tells xcb the connection broke; handleEvents() then reports it.
            xcb_flush(connection_);
        }
    }
}

}  // namespace tessaly
