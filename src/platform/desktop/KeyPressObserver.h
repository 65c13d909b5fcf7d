#pragma once

#include <cstdint>
#include <functional>

namespace tessaly {

// Watches every key press on the desktop without taking any key away from anyone: the passive
// stand-in for the media keys while no agent grabs them. Main thread; presses are reported on the
// main thread, as the keysym of the key's first column, repeats included.
class KeyPressObserver {
public:
    virtual ~KeyPressObserver() = default;
    // Starts watching; false when the desktop offers no way to (then nothing is reported).
    virtual bool install(std::function<void(std::uint32_t keysym)> onPress) = 0;
    // Stops watching; safe when not installed.
    virtual void remove() = 0;
    virtual bool isInstalled() const = 0;
};

}  // namespace tessaly
