#pragma once

#include <string>

namespace tessaly {

// The master volume and mute as the panel and the shell show and set them: MasterVolume serves
// them in the app, tests serve a fake. A change is announced with the controller's (the panel's
// adapter passes it on); the shell's status symbol follows the volume's and mute's own signals,
// which its adapter passes on. Main thread only.
class MasterVolumeControls {
public:
    virtual ~MasterVolumeControls() = default;

    virtual float volume() const = 0;
    virtual bool isMuted() const = 0;
    // What the output holds once the writes asked of it have landed: the volume and mute last
    // asked for while a write is under way, else what it holds now. A key's step starts there, and
    // the volume overlay shows it.
    virtual float requestedVolume() const { return volume(); }
    virtual bool requestedMuted() const { return isMuted(); }
    // The volume as the panel shows it, in percent of the full scale.
    virtual int displayedPercent() const = 0;
    // The status symbol for the current volume and mute.
    virtual std::string menuBarIcon() const = 0;
    // The highest volume the user may set now (the limit and the boost decide).
    virtual float maximumAllowedVolume() const = 0;

    // Within the limit; a sudden rise, when protected, ramps up.
    virtual void setVolume(float value) = 0;
    // The device mute when the output has one, else the volume to 0 and back.
    virtual void toggleMute() = 0;
};

}  // namespace tessaly
