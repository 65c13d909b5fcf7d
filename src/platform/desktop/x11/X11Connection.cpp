#include "platform/desktop/x11/X11Connection.h"

#include "platform/desktop/DesktopSession.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <memory>

namespace tessaly {
namespace {

constexpr std::uint32_t numLockKeysym = 0xFF7F;

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
    if (DesktopSession::isWayland()) return nullptr;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem && i < screenNumber; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection),
      root_(root),
      keySymbols_(xcb_key_symbols_alloc(connection)),
      notifier_(new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &X11Connection::dispatchPending);
}

X11Connection::~X11Connection() {
    notifier_->setEnabled(false);
    if (keySymbols_) xcb_key_symbols_free(keySymbols_);
    xcb_disconnect(connection_);
}

bool X11Connection::hasError() const { return xcb_connection_has_error(connection_) != 0; }

std::vector<xcb_keycode_t> X11Connection::keycodes(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    if (!keySymbols_) return codes;
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> found(xcb_key_symbols_get_keycode(keySymbols_, keysym),
                                                               &std::free);
    for (const xcb_keycode_t* code = found.get(); code && *code != XCB_NO_SYMBOL; ++code) codes.push_back(*code);
    return codes;
}

std::uint32_t X11Connection::keysym(xcb_keycode_t keycode) const {
    return keySymbols_ ? xcb_key_symbols_get_keysym(keySymbols_, keycode, 0) : 0;
}

std::uint16_t X11Connection::numLockMask() const {
    const std::vector<xcb_keycode_t> numLock = keycodes(numLockKeysym);
    if (numLock.empty()) return 0;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> map(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr), &std::free);
    if (!map) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            for (xcb_keycode_t candidate : numLock) {
                if (code == candidate) return static_cast<std::uint16_t>(1u << modifier);
            }
        }
    }
    return 0;
}

void X11Connection::dispatchPending() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY && keySymbols_) {
            xcb_refresh_keyboard_mapping(keySymbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(raw));
        }
        if (handler_) handler_(*event);
    }
    // A broken connection reads as always ready: stop listening rather than spin.
    if (hasError()) notifier_->setEnabled(false);
}

}  // namespace tessaly
