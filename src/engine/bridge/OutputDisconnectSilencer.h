#pragma once

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "platform/audio/AudioHardware.h"

namespace tessaly {

// Silences the whole system's audio for as long as it holds one muting global tap over every
// process: nothing can be heard on whatever output the system falls back to after the current
// one is lost. No audio path of its own. Main thread only.
class OutputDisconnectSilencer {
public:
    OutputDisconnectSilencer(AudioHardware& hardware, AudioLifecycleDiagnostics& diagnostics);
    OutputDisconnectSilencer(const OutputDisconnectSilencer&) = delete;
    OutputDisconnectSilencer& operator=(const OutputDisconnectSilencer&) = delete;

    // Creates the muting tap unless one is held. Throws AudioStatusError when the platform
    // refuses it; no tap is held then, so a later start() tries again.
    void start();
    // Destroys the tap if one is held; a failed destruction is only counted and logged.
    void stop();

    bool isActive() const { return tapID_ != 0; }
    AudioObjectID tapID() const { return tapID_; }

private:
    AudioHardware& hardware_;
    AudioLifecycleDiagnostics& diagnostics_;
    AudioObjectID tapID_ = 0;
};

}  // namespace tessaly
