#pragma once

#include <string>

namespace tessaly {

// What the audio controller needs of the volume overlay: the level after a key, or a short text
// in its place. The overlay hides itself again on its own timer. Main thread.
class VolumeHUDControlling {
public:
    virtual ~VolumeHUDControlling() = default;
    // Shows the level (clamped to 0...1) and mute state; clears the overlay's text.
    virtual void show(float volume, bool isMuted) = 0;
    // Shows `message` instead of the level, leaving the level fields as they are.
    virtual void showMessage(const std::string& message) = 0;
    // The output's level changed (a key's write landed, another mixer moved it): an overlay that
    // shows a level takes it, keeping its hold time; a hidden one or a message stays as it is.
    virtual void followLevel(float volume, bool isMuted) = 0;
};

// Until the overlay exists: shows nothing.
class InertVolumeHUD final : public VolumeHUDControlling {
public:
    void show(float, bool) override {}
    void showMessage(const std::string&) override {}
    void followLevel(float, bool) override {}
};

}  // namespace tessaly
