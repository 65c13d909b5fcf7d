#pragma once

#include "media/core/GlobalHotKeyRegistering.h"

#include <QObject>

#include <map>
#include <memory>
#include <vector>

namespace tessaly {

class X11Connection;

// Global shortcuts as key grabs on the root window of an X connection of its own (so it works
// whatever Qt's platform plugin is). A shortcut grabs every keycode of its keysym with its
// modifiers, in the four lock variants (none, Caps Lock, Num Lock, both), as checked requests; a
// refusal (another client holds one) undoes the grabs it made. In a Wayland session or without a
// display `installHandler()` answers false. Main thread.
class X11GlobalHotKeyRegistrar final : public QObject, public GlobalHotKeyRegistering {
    Q_OBJECT
public:
    X11GlobalHotKeyRegistrar();
    ~X11GlobalHotKeyRegistrar() override;

    void setHandler(std::function<void(std::uint32_t id)> handler) override { handler_ = std::move(handler); }
    bool installHandler() override;
    bool registerHotKey(const HotKeyDefinition& definition, std::uint32_t id) override;
    void unregisterHotKey(std::uint32_t id) override;
    void unregisterAll() override;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };
    struct Registration {
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers;
        std::vector<Grab> grabs;
    };

    void ungrab(const std::vector<Grab>& grabs);
    void keyPressed(std::uint8_t keycode, std::uint16_t state);

    std::unique_ptr<X11Connection> connection_;
    std::uint16_t lockMask_ = 0;
    std::map<std::uint32_t, Registration> registrations_;
    std::function<void(std::uint32_t)> handler_;
};

}  // namespace tessaly
