/*
 * Judges the session from the environment alone, read anew on each call; an empty WAYLAND_DISPLAY
 * counts as unset.
 */
#include "platform/desktop/DesktopSession.h"

#include <cstdlib>
#include <string_view>

namespace tessaly::DesktopSession {

bool isWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

}  // namespace tessaly::DesktopSession
