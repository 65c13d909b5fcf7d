// Bytes that claim to be a Props or a Route parameter, as the PipeWire audio layer reads volumes
// and mutes from them: nothing may be read beyond the bytes, and every volume must be usable.

#include "FuzzSupport.h"

#include "platform/audio/pipewire/PipeWireDecoding.h"

#include <cmath>

using namespace tessaly;

namespace {
void checkVolume(const std::optional<pipewire::VolumeState>& volume) {
    if (!volume) return;
    fuzz::expect(volume->channelVolumes.size() <= pipewire::maxChannels, "at most the channels a stream can have");
    for (float v : volume->channelVolumes) fuzz::expect(std::isfinite(v) && v >= 0, "a finite, non-negative gain");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    checkVolume(pipewire::decodeProps(data, size));
    if (auto route = pipewire::decodeRoute(data, size)) {
        fuzz::expect(route->index >= 0 && route->device >= 0, "a route names its index and device");
        checkVolume(route->volume);
    }
    return 0;
}
