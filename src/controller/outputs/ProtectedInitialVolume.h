#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::ProtectedInitialVolume {

// What the start volume of a newly configured output depends on, gathered by the controller.
struct Input {
    // The volume a restart playback session carries for this very output (0 when it was muted);
    // absent without one, or when it belongs to another output.
    std::optional<float> restartCarryOver;
    // The output as "deviceVolumes" and "knownOutputDeviceUIDs" name it: its UID as listed (or
    // as last read), else "audio-device-<id>". "deviceVolumes" is keyed by this listed UID, as the
    // device volume memory writes it, not by the folded Bluetooth device key.
    std::string listedUID;
    bool deviceVolumeMemoryEnabled = false;
    std::map<std::string, float> deviceVolumes;
    // The output's own level: the mean of its readable volume controls for a native output, the
    // stored "softwareVolume" for a software one; absent when nothing could be read.
    std::optional<float> measuredVolume;
    bool usesSoftwareVolume = false;
    // The stored "knownOutputDeviceUIDs"; absent when the key is.
    std::optional<std::set<std::string>> knownUIDs;
    // "softwareVolume" exists: this is not a fresh installation.
    bool hasExistingInstallation = false;
    std::optional<float> routeTransitionVolume;
    float defaultDeviceVolume = 1;
    float currentVolume = 0;
    bool isDeviceSwitch = false;
    bool maximumVolumeEnabled = false;
    float maximumAllowedVolume = 1;
};

struct Result {
    float volume = 0;
    // The known outputs to store, sorted ascending; absent when nothing is to be stored.
    std::optional<std::vector<std::string>> knownOutputDeviceUIDs;
};

// Used when an output's level cannot be read.
inline constexpr float unreadableVolume = 0.5f;

// The volume a newly configured output starts with, so that a change of output never starts
// louder than the user's remembered or default level, nor a native output louder than it is:
// on first use a native output gets the lower of the default volume and its measured level.
// A restart carry-over is taken as carried (limited to 0...1 and the limit); a non-finite one is
// ignored. Every choice is limited to 0...1 and, with the limit on, to the allowed maximum.
Result choose(const Input& input);

}  // namespace tessaly::ProtectedInitialVolume
