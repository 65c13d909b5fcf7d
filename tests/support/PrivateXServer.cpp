/*
 * Starts a throwaway Xvfb process for a test and drives it over XCB. The server's constructor
 * forks, runs Xvfb in the child and reads the display number back through a pipe; the resulting
 * string is what the environment guard and the client connect with. Client methods that send
 * requests without a reply end in an input focus query, whose answer shows that the server has
 * worked through everything sent before it. The client's key methods all look keycodes up by
 * keysym in the server's current keymap.
 */
#include "support/PrivateXServer.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaly::test {
namespace {

constexpr int startLimitMilliseconds = 15000;

}  // namespace

PrivateXServer::PrivateXServer() {
    int fds[2];
    // Without a pipe, pid_ stays -1 and display_ empty, so the destructor has nothing to stop.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        // pipe() sets no close-on-exec flag, so this descriptor stays open under the same number
        // in Xvfb.
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    // Xvfb writes the display number and a line feed once it accepts connections.
    std::string number;
    // One deadline covers the whole wait, not each byte: if 4 seconds have gone, the next poll
    // gets at most 11000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startLimitMilliseconds);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pending{fds[0], POLLIN, 0};
        if (::poll(&pending, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        // A read of 0 means no write end is left, as when exec failed and the child exited. The
        // parent had to close its own copy first, or it would sit here until the deadline.
        if (::read(fds[0], &c, 1) != 1) break;
        number.push_back(c);
    }
    ::close(fds[0]);
    // Only a number closed by its line feed counts, since digits cut off by the time limit could
    // be the start of a longer one. "99\n" becomes ":99".
    if (!number.empty() && number.back() == '\n') {
        number.pop_back();
        display_ = ":" + number;
    }
}

// The guard matters because kill() with -1 or 0 would signal many processes instead of one.
// Waiting after SIGTERM reaps the child, so no zombie remains.
PrivateXServer::~PrivateXServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

namespace {
// saved_ and had_ use the same indexes as this table, so its length must match theirs.
constexpr const char* displayVariables[3] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
}

ScopedDisplay::ScopedDisplay(const std::string& display) {
    for (int i = 0; i < 3; ++i) {
        if (const char* value = std::getenv(displayVariables[i])) {
            // Tells a variable that was set but empty from one that was not set, which the
            // destructor must unset again.
            had_[i] = true;
            saved_[i] = value;
        }
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
}

ScopedDisplay::~ScopedDisplay() {
    for (int i = 0; i < 3; ++i) {
        if (had_[i]) ::setenv(displayVariables[i], saved_[i].c_str(), 1);
        else ::unsetenv(displayVariables[i]);
    }
}

XClient::XClient(const std::string& display) {
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, in an error state, so the
    // destructor can disconnect in either case.
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    if (screens.rem) root_ = screens.data->root;
}

XClient::~XClient() { xcb_disconnect(connection_); }

bool XClient::isConnected() const { return !xcb_connection_has_error(connection_) && root_ != XCB_WINDOW_NONE; }

std::vector<xcb_keycode_t> XClient::keycodes(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    // The symbol table is built anew on each call, so a mapping changed by makePlainKey is seen by
    // the next lookup.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> found(xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
    // The list ends with XCB_NO_SYMBOL, and is null when no key carries the keysym, which gives an
    // empty result.
    for (const xcb_keycode_t* code = found.get(); code && *code != XCB_NO_SYMBOL; ++code) codes.push_back(*code);
    xcb_key_symbols_free(symbols);
    return codes;
}

void XClient::fakeKey(std::uint32_t keysym, bool press) {
    const std::vector<xcb_keycode_t> codes = keycodes(keysym);
    if (codes.empty()) return;
    xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes.front(), XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
    // A round trip makes sure the server has handled the key before the test goes on.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XClient::createFocusedWindow() {
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Mapping comes before focusing because the X server refuses the focus to a window that is not
    // viewable.
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

const std::vector<std::uint32_t>& XClient::receivedPresses() {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    // Takes what has already arrived and does not wait for more. Events other than presses in
    // window_ are dropped, and received_ keeps growing from call to call.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The mask removes the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            // Column 0 is the symbol without modifiers, so a key tapped with Control and Alt is
            // recorded as its plain keysym.
            const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (key->event == window_) received_.push_back(xcb_key_symbols_get_keysym(symbols, key->detail, 0));
        }
        std::free(event);
    }
    xcb_key_symbols_free(symbols);
    return received_;
}

bool XClient::grabKey(std::uint32_t keysym, std::uint16_t modifiers) {
    bool granted = true;
    // The checked request waits for the server's verdict on each key, and null means granted. One
    // refusal makes the result false, while keys granted in the same call stay grabbed.
    for (xcb_keycode_t code : keycodes(keysym)) {
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, code,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        if (error) granted = false;
    }
    return granted;
}

void XClient::makePlainKey(std::uint32_t keysym) {
    for (xcb_keycode_t code : keycodes(keysym)) {
        const xcb_keysym_t symbols[1] = {keysym};
        xcb_change_keyboard_mapping(connection_, 1, code, 1, symbols);
    }
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XClient::toggleNumLock() { tapKey(0xFF7F); }

void XClient::tapWithControlAlt(std::uint32_t keysym) {
    constexpr std::uint32_t controlL = 0xFFE3;
    constexpr std::uint32_t altL = 0xFFE9;
    // Each fakeKey waits for the server, so both modifiers are down before the key is tapped and
    // are released only afterwards.
    fakeKey(controlL, true);
    fakeKey(altL, true);
    tapKey(keysym);
    fakeKey(altL, false);
    fakeKey(controlL, false);
}

void XClient::setActiveWindow(xcb_window_t window) {
    const char* name = "_NET_ACTIVE_WINDOW";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr), &std::free);
    if (!atom) return;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom->atom, XCB_ATOM_WINDOW, 32, 1, &window);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace tessaly::test
