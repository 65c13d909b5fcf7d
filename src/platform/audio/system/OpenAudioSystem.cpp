/*
 * Opens the process's sound system. The overload without a choice asks chooseAudioSystem() and
 * hands the answer to the other, which logs the kind and its reason before opening, so the log
 * names the choice even when opening throws.
 */
#include "platform/audio/AudioSystem.h"

#include "foundation/Log.h"
#include "platform/audio/SimulatedAudioSystem.h"
#include "platform/audio/system/PipeWireAudioSystem.h"

namespace tessaly {

std::unique_ptr<AudioSystem> openAudioSystem(const AudioSystemOptions& options) {
    return openAudioSystem(options, chooseAudioSystem());
}

std::unique_ptr<AudioSystem> openAudioSystem(const AudioSystemOptions& options, const AudioSystemChoice& choice) {
    Logger log("AudioSystem");
    switch (choice.kind) {
    case AudioSystemKind::simulated:
        log.notice("Sound system: the simulated world (" + choice.reason + ")");
        return SimulatedAudioSystem::open(options);
    case AudioSystemKind::pipewire:
        log.notice("Sound system: PipeWire (" + choice.reason + ")");
        return PipeWireAudioSystem::open(options);
    }
    // Both cases above return, so only a kind that neither of them names gets here.
    throw AudioSystemUnavailable("unknown sound system");
}

}  // namespace tessaly
