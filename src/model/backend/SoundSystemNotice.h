#pragma once

#include "platform/audio/AudioSystem.h"

#include <string>

namespace tessaly {

// What the user is told about the sound system the app controls, so that the simulated world's
// invented devices and applications are never taken for the user's own. Texts are translated.
struct SoundSystemNotice {
    bool simulated = false;
    // The diagnostics' value: "PipeWire" with its version, or what kind of simulation runs.
    std::string name{};
    // Over a simulated system: the panel's notice and the tray's tool tip line, and what the app
    // needs to control real sound. Empty over PipeWire.
    std::string title{};
    std::string detail{};
    friend bool operator==(const SoundSystemNotice&, const SoundSystemNotice&) = default;
};

// `serverVersion` follows the server's name where it is known ("PipeWire 1.4.2").
SoundSystemNotice soundSystemNotice(const AudioSystemChoice& choice, const std::string& serverVersion = {});

}  // namespace tessaly
