#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::test {

// An X server of the test's own (Xvfb, no TCP), never the developer's display. It is not reset
// when its last client leaves: a reset rebuilds the keymap while the next test connects.
// `display()` is empty when it could not start within the time limit.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Sets $DISPLAY (and clears the Wayland variables) for the object's lifetime.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& display);
    ~ScopedDisplay();

private:
    std::string saved_[3];
    bool had_[3] = {};
};

// A client of the private server: keys pressed through XTest, and a window of its own that holds
// the input focus and records the keys it receives.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool isConnected() const;
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    std::vector<xcb_keycode_t> keycodes(std::uint32_t keysym) const;
    // XTest: presses or releases the first key that carries `keysym`.
    void fakeKey(std::uint32_t keysym, bool press);
    void tapKey(std::uint32_t keysym) { fakeKey(keysym, true); fakeKey(keysym, false); }
    // Ctrl+Alt+key: both modifiers held (the left keys) while the key is tapped.
    void tapWithControlAlt(std::uint32_t keysym);

    // Maps a window, gives it the input focus and starts recording the key presses it receives.
    void createFocusedWindow();
    // Reads what arrived; the keysyms of the key presses the window received so far.
    const std::vector<std::uint32_t>& receivedPresses();
    // Grabs the key (with the modifier mask) on the root, as another program holding it would.
    bool grabKey(std::uint32_t keysym, std::uint16_t modifiers);
    // Gives the keys of `keysym` that one symbol alone, without the server's own actions (the
    // default keymap switches virtual terminals on Ctrl+Alt+F-keys and swallows those presses).
    void makePlainKey(std::uint32_t keysym);
    // Turns Num Lock on by pressing it.
    void toggleNumLock();
    // What a window manager does when it brings `window` to the front: sets _NET_ACTIVE_WINDOW on
    // the root window. Returns once the server has done it.
    void setActiveWindow(xcb_window_t window);

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    std::vector<std::uint32_t> received_;
};

}  // namespace tessaly::test
