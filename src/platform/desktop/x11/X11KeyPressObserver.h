#pragma once

#include "platform/desktop/KeyPressObserver.h"

#include <memory>

namespace tessaly {

class X11Connection;

// Raw key presses (XInput 2) on the root window of a connection of its own: it sees every key,
// the app's own windows' too, and grabs nothing. Not available in a Wayland session, where the X
// server sees no other application's keys. Main thread.
class X11KeyPressObserver final : public KeyPressObserver {
public:
    X11KeyPressObserver();
    ~X11KeyPressObserver() override;

    bool install(std::function<void(std::uint32_t keysym)> onPress) override;
    void remove() override;
    bool isInstalled() const override { return connection_ != nullptr; }

private:
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace tessaly
