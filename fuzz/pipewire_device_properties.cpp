// A device's properties (maker, bus, form factor) as the PipeWire audio layer reads them for the
// sinks on it. The input is "key=value" lines.

#include "FuzzSupport.h"

#include "platform/audio/pipewire/PipeWireDecoding.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size > 65536) return 0;
    pipewire::OwnedDictionary dictionary = pipewire::dictionaryFromText(fuzz::text(data, size));
    const pipewire::DeviceDescription device = pipewire::decodeDeviceProperties(dictionary.dict());
    pipewire::NodeDescription node;
    node.deviceID = 1;
    pipewire::transportOf(node, &device);
    return 0;
}
