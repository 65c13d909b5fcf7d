#include "platform/audio/AudioSystem.h"

#include "platform/audio/SimulatedAudioSystem.h"

#include <cstdlib>
#include <string_view>

namespace tessaly {

AudioSystemKind chosenAudioSystemKind() {
    const char* chosen = std::getenv(audioSystemVariable);
    const std::string_view name = chosen ? chosen : "";
    if (name.empty() || name == "simulated") return AudioSystemKind::simulated;
    if (name == "pipewire") return AudioSystemKind::pipewire;
    throw AudioSystemUnavailable(std::string(audioSystemVariable) + "=" + std::string(name) +
                                 " names no sound system (\"simulated\" or \"pipewire\")");
}

std::unique_ptr<AudioSystem> openAudioSystem(const AudioSystemOptions& options) {
    switch (chosenAudioSystemKind()) {
    case AudioSystemKind::simulated:
        return SimulatedAudioSystem::open(options);
    case AudioSystemKind::pipewire:
        // The PipeWire layer (src/platform/audio/pipewire/, PipeWireAudioHardware) opens here
        // once it is built into the platform library.
        throw AudioSystemUnavailable(std::string(audioSystemVariable) +
                                     "=pipewire: this build has no PipeWire sound system");
    }
    throw AudioSystemUnavailable("unknown sound system");
}

}  // namespace tessaly
