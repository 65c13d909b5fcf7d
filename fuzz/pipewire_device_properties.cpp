// A device's properties (maker, bus, form factor) as the PipeWire audio layer reads them for the
// sinks on it. The input is "key=value" lines.

#include "PipeWireFuzz.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<pipewire::OwnedDictionary> dictionary = fuzz::pipewireProperties(data, size);
    if (!dictionary) return 0;
    const pipewire::DeviceDescription device = pipewire::decodeDeviceProperties(dictionary->dict());
    pipewire::NodeDescription node;
    node.deviceID = 1;
    pipewire::transportOf(node, &device);
    return 0;
}
