/*
 * Turns hot-key definitions into key grabs on the root window, and key presses back into the
 * registered ids. installHandler() must succeed first, since it opens the connection and learns
 * the lock modifiers both directions use: registering adds them to the grabs, and a press has them
 * removed before it is compared. registrations_ remembers what each id holds, for matching presses
 * and for releasing its grabs.
 */
#include "media/core/X11GlobalHotKeyRegistrar.h"

#include "platform/desktop/x11/X11Connection.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace tessaly {
namespace {

std::uint16_t grabModifiers(HotKeyModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers.contains(HotKeyModifiers::control)) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.contains(HotKeyModifiers::option)) mask |= XCB_MOD_MASK_1;
    if (modifiers.contains(HotKeyModifiers::command)) mask |= XCB_MOD_MASK_4;
    if (modifiers.contains(HotKeyModifiers::shift)) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

}  // namespace

X11GlobalHotKeyRegistrar::X11GlobalHotKeyRegistrar() = default;
X11GlobalHotKeyRegistrar::~X11GlobalHotKeyRegistrar() = default;

bool X11GlobalHotKeyRegistrar::installHandler() {
    if (connection_ && !connection_->hasError()) return true;
    // Grabs end with the connection that made them, so after a broken connection the old entries
    // mean nothing and callers must register again.
    registrations_.clear();
    connection_ = X11Connection::open();
    if (!connection_) return false;
    lockMask_ = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | connection_->numLockMask());
    connection_->setEventHandler([this](const xcb_generic_event_t& event) {
        // The top bit marks an event made by SendEvent; it is masked off so that the type compares
        // equal either way.
        if ((event.response_type & 0x7f) != XCB_KEY_PRESS) return;
        const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
        keyPressed(press.detail, press.state);
    });
    return true;
}

bool X11GlobalHotKeyRegistrar::registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) {
    // The id's former grabs go first, so a failure further down leaves it with no shortcut.
    unregisterHotKey(id);
    if (!connection_ || connection_->hasError()) return false;
    xcb_connection_t* x = connection_->connection();
    Registration registration{connection_->keycodes(definition.keyCode), grabModifiers(definition.modifiers), {}};
    if (registration.keycodes.empty()) return false;
    const std::uint16_t numLock = static_cast<std::uint16_t>(lockMask_ & ~XCB_MOD_MASK_LOCK);
    // A grab matches the modifier state exactly, so each lock combination needs its own. With
    // Control (4) and Num Lock on 16, the grabs are for 4, 6, 20 and 22.
    const std::uint16_t variants[4] = {0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    std::vector<std::pair<Grab, xcb_void_cookie_t>> requests;
    for (std::uint8_t keycode : registration.keycodes) {
        for (int i = 0; i < 4; ++i) {
            if (i >= 2 && numLock == 0) break;  // no Num Lock modifier: its variants repeat the others
            const auto modifiers = static_cast<std::uint16_t>(registration.modifiers | variants[i]);
            requests.push_back({Grab{keycode, modifiers},
                                xcb_grab_key_checked(x, 1, connection_->root(), modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                                     XCB_GRAB_MODE_ASYNC)});
        }
    }
    bool refused = false;
    // The requests were all queued before the first answer is awaited, which spares a round trip
    // for each grab. A null answer means the grab was granted; an error is ours to free.
    for (const auto& [grab, cookie] : requests) {
        if (xcb_generic_error_t* error = xcb_request_check(x, cookie)) {
            std::free(error);
            refused = true;
        } else {
            registration.grabs.push_back(grab);
        }
    }
    // Waiting for the answers can move key events from the socket into xcb's own queue, so they
    // are handed on now instead of lying there until the next socket activity.
    connection_->dispatchPending();
    if (refused) {
        ungrab(registration.grabs);
        return false;
    }
    registrations_[id] = std::move(registration);
    return true;
}

void X11GlobalHotKeyRegistrar::unregisterHotKey(std::uint32_t id) {
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    ungrab(found->second.grabs);
    registrations_.erase(found);
}

void X11GlobalHotKeyRegistrar::unregisterAll() {
    for (const auto& entry : registrations_) ungrab(entry.second.grabs);
    registrations_.clear();
}

void X11GlobalHotKeyRegistrar::ungrab(const std::vector<Grab>& grabs) {
    if (!connection_ || grabs.empty()) return;
    // xcb only buffers these requests; without the flush below the keys could stay grabbed for a
    // while.
    for (const Grab& grab : grabs) xcb_ungrab_key(connection_->connection(), grab.keycode, connection_->root(), grab.modifiers);
    xcb_flush(connection_->connection());
}

// Entered from the connection's event dispatch: the handler runs on a later turn.
void X11GlobalHotKeyRegistrar::keyPressed(std::uint8_t keycode, std::uint16_t state) {
    // Lock bits and mouse buttons drop out: Control with Num Lock on 16 arrives as 20 and becomes
    // 4, as registered.
    const auto modifiers = static_cast<std::uint16_t>(state & ~lockMask_ &
                                                      (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT));
    for (const auto& [id, registration] : registrations_) {
        if (registration.modifiers != modifiers) continue;
        if (std::find(registration.keycodes.begin(), registration.keycodes.end(), keycode) == registration.keycodes.end()) {
            continue;
        }
        // The id is copied, since the registration may be gone when the call runs. The return
        // below gives a press to one id only, the lowest that matches.
        QPointer<X11GlobalHotKeyRegistrar> self(this);
        QMetaObject::invokeMethod(
            this, [self, id = id] {
                if (self && self->handler_) self->handler_(id);
            },
            Qt::QueuedConnection);
        return;
    }
}

}  // namespace tessaly
