#pragma once

#include "media/core/GlobalHotKeyPolicy.h"

#include <cstdint>
#include <functional>

namespace tessaly {

class PortalGlobalHotKeyRegistrar;

// Registers global shortcuts with the desktop under numeric ids and reports their presses. Main
// thread; `handler` is called on the main thread, once per press, after the desktop's event
// dispatch has returned.
class GlobalHotKeyRegistering {
public:
    virtual ~GlobalHotKeyRegistering() = default;
    virtual void setHandler(std::function<void(std::uint32_t id)> handler) = 0;
    // Makes sure presses reach the registrar; true when they will, false when this desktop gives
    // no way to (no X11 display). Repeating it after a success does nothing and answers true.
    virtual bool installHandler() = 0;
    // Drops the id's registration, then registers the definition under it; true on success.
    virtual bool registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) = 0;
    virtual void unregisterHotKey(std::uint32_t id) = 0;
    virtual void unregisterAll() = 0;
    // Where the desktop itself decides the triggers (the Wayland portal): what it bound, read back.
    // Nothing where the registered shortcuts are the triggers (X11 grabs).
    virtual PortalGlobalHotKeyRegistrar* desktopTriggers() { return nullptr; }
};

}  // namespace tessaly
