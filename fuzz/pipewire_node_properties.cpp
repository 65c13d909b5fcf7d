// A node's properties as the PipeWire audio layer reads them from the server (any client may have
// written them), with the transport it derives from them and from a device's properties, here
// read from the same dictionary. The input is "key=value" lines.

#include "PipeWireFuzz.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<pipewire::OwnedDictionary> dictionary = fuzz::pipewireProperties(data, size);
    if (!dictionary) return 0;
    const pipewire::NodeDescription node = pipewire::decodeNodeProperties(dictionary->dict());
    fuzz::expect(node.sampleRate >= 0 && node.sampleRate <= pipewire::maxSampleRate, "a rate within bounds");
    fuzz::expect(node.channels <= pipewire::maxChannels, "a channel count within bounds");
    fuzz::expect(!node.processID || (*node.processID > 0 && *node.processID <= pipewire::maxPid), "a pid within bounds");
    const std::string uid = pipewire::deviceUIDOf(node);
    fuzz::expect(uid == node.name || uid.size() == 24, "a UID is the node's name or an address's");
    const pipewire::DeviceDescription device = pipewire::decodeDeviceProperties(dictionary->dict());
    pipewire::transportOf(node, &device);
    pipewire::transportOf(node, nullptr);
    return 0;
}
