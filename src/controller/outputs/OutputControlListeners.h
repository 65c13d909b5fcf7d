#pragma once

#include "foundation/Lifetime.h"
#include "platform/audio/AudioHardware.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace tessaly {

class Executor;

// Follows the volume and mute controls of a set of outputs (the current one and the routed ones)
// on the audio layer, so that what another program writes, and what the device makes of our own
// writes, reaches the controller as the device reports it instead of at the next poll. Given other
// addresses, it follows those of any set of objects (the output the desktop chose for each
// process of the listed applications).
// Main thread: follow() and stop() are called there and `changed` runs there; the layer calls the
// listeners on `notifications`, which only hand the report over.
class OutputControlListeners {
public:
    using Changed = std::function<void(AudioObjectID device)>;

    OutputControlListeners(AudioHardware& hardware, Executor& notifications, Executor& mainThread, Changed changed,
                           std::vector<PropertyAddress> addresses = {volumeAddress, muteAddress});
    ~OutputControlListeners();
    OutputControlListeners(const OutputControlListeners&) = delete;
    OutputControlListeners& operator=(const OutputControlListeners&) = delete;

    // Listens on exactly `devices` from now on: adds what is new, removes what is gone.
    void follow(const std::set<AudioObjectID>& devices);
    // Removes every listener.
    void stop() { follow({}); }
    const std::set<AudioObjectID>& followed() const { return followed_; }
    // Whether both of the device's listeners are installed, so that it reports every change.
    bool listens(AudioObjectID device) const {
        const auto found = installed_.find(device);
        return found != installed_.end() && found->second.size() == 2;
    }

    // Volume ('volm') and mute ('mute') of the output scope, every element.
    static const PropertyAddress volumeAddress;
    static const PropertyAddress muteAddress;

private:
    struct Installed {
        PropertyAddress address;
        AudioListenerID id = 0;
    };
    void install(AudioObjectID device);
    void remove(AudioObjectID device);

    AudioHardware& hardware_;
    Executor& notifications_;
    Executor& mainThread_;
    Changed changed_;
    std::vector<PropertyAddress> addresses_;
    std::set<AudioObjectID> followed_;
    std::map<AudioObjectID, std::vector<Installed>> installed_;
    // Last: reports still on their way to the main thread are dropped once this is gone.
    Lifetime lifetime_;
};

}  // namespace tessaly
