#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace tessaly {

// A connection of our own to the X11 display ($DISPLAY), whatever Qt's platform plugin is, with
// its events delivered on the main thread through the event loop. The key observer and the hot-key
// registrar each open one. Main thread.
class X11Connection final : public QObject {
    Q_OBJECT
public:
    // Nothing in a Wayland session ($WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland: its X server
    // sees neither other applications' windows nor their keys) or without a reachable display.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection() override;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // The connection broke (the display went away); nothing works from then on.
    bool hasError() const;

    // Every keycode the current keymap gives `keysym`; empty when none.
    std::vector<xcb_keycode_t> keycodes(std::uint32_t keysym) const;
    // The keysym of a keycode's first column (no modifiers); 0 for none.
    std::uint32_t keysym(xcb_keycode_t keycode) const;
    // The modifier bit that Num Lock sets (from the modifier map); 0 when no modifier has it.
    std::uint16_t numLockMask() const;

    // Called with each event the display sends, in order (keymap changes are applied first).
    void setEventHandler(std::function<void(const xcb_generic_event_t&)> handler) { handler_ = std::move(handler); }
    // Handles the events already read from the socket; call after waiting for a reply, which may
    // have read events that the socket will not signal again.
    void dispatchPending();

private:
    X11Connection(xcb_connection_t* connection, xcb_window_t root);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_key_symbols_t* keySymbols_;
    QSocketNotifier* notifier_;
    std::function<void(const xcb_generic_event_t&)> handler_;
};

}  // namespace tessaly
