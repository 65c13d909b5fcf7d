#pragma once

namespace tessaly::DesktopSession {

// Whether the desktop runs a Wayland session ($WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland).
// Its X compatibility server, where there is one, sees neither other applications' windows nor
// their keys: keys go through the desktop portal there, never through X11. Any thread.
bool isWayland();

}  // namespace tessaly::DesktopSession
