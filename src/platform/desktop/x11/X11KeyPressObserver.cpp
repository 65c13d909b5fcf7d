#include "platform/desktop/x11/X11KeyPressObserver.h"

#include "platform/desktop/x11/X11Connection.h"

#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace tessaly {

X11KeyPressObserver::X11KeyPressObserver() = default;
X11KeyPressObserver::~X11KeyPressObserver() = default;

bool X11KeyPressObserver::install(std::function<void(std::uint32_t keysym)> onPress) {
    remove();
    std::unique_ptr<X11Connection> display = X11Connection::open();
    if (!display) return false;
    xcb_connection_t* connection = display->connection();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present) return false;
    // 2.2: raw events reach the root whatever grabs other clients hold.
    std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr), &std::free);
    if (!version || version->major_version < 2) return false;

    struct {
        xcb_input_event_mask_t header;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused(
        xcb_request_check(connection, xcb_input_xi_select_events_checked(connection, display->root(), 1, &selection.header)),
        &std::free);
    if (refused) return false;

    const std::uint8_t opcode = extension->major_opcode;
    X11Connection* raw = display.get();
    display->setEventHandler([raw, opcode, onPress = std::move(onPress)](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_GE_GENERIC) return;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != opcode || generic.event_type != XCB_INPUT_RAW_KEY_PRESS) return;
        const auto& press = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
        if (onPress) onPress(raw->keysym(static_cast<xcb_keycode_t>(press.detail)));
    });
    connection_ = std::move(display);
    connection_->dispatchPending();
    return true;
}

void X11KeyPressObserver::remove() { connection_.reset(); }

}  // namespace tessaly
