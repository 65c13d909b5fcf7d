#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace tessaly {

// What the app reads of the X11 display it runs on ($DISPLAY), over one connection kept for these
// questions (asked several times a second) and made again when it breaks or $DISPLAY changes. A
// Wayland session ($WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) counts as having no X11 display:
// its X compatibility server sees neither other applications' windows nor their keys.
// Any thread.
namespace X11Session {

// Whether an X11 display can be reached (where key grabs work without any grant).
bool available();
// The process that owns the active window: _NET_ACTIVE_WINDOW on the root window, then that
// window's _NET_WM_PID. Nothing without a display, an active window or a pid.
std::optional<std::int32_t> activeWindowProcess();
// The first 32-bit value of `window`'s `property` when it is of type `type`; nothing otherwise.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type);

}  // namespace X11Session

}  // namespace tessaly
