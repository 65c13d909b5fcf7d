// What the PipeWire layer's taps and aggregates read from the server (any client may have written
// it): a port's properties and the stereo side of its channel, the key under which the session
// manager remembers a stream's output, the routing values of the "default" metadata and the
// server's version. The input is "key=value" lines.

#include "FuzzSupport.h"

#include "platform/audio/pipewire/PipeWireDecoding.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size > 65536) return 0;
    pipewire::OwnedDictionary dictionary = pipewire::dictionaryFromText(fuzz::text(data, size));
    const pipewire::PortDescription port = pipewire::decodePortProperties(dictionary.dict());
    const int side = pipewire::stereoSideOf(port.channel);
    fuzz::expect(side >= -1 && side <= 1, "a side is left, right or both");
    const pipewire::NodeDescription node = pipewire::decodeNodeProperties(dictionary.dict());
    const std::string key = pipewire::rememberedOutputKey(node);
    fuzz::expect(key.empty() || key.rfind(node.mediaClass + ":", 0) == 0, "a key starts with the stream's class");
    for (const char* routing : {"target.object", "target.node"}) {
        if (auto number = pipewire::decodeTargetNumber(spa_dict_lookup(dictionary.dict(), routing))) {
            fuzz::expect(*number <= static_cast<std::uint64_t>(INT64_MAX), "a routing number within bounds");
        }
    }
    const char* version = spa_dict_lookup(dictionary.dict(), "core.version");
    const bool keeps = pipewire::serverKeepsNullSinksDrivers(version);
    fuzz::expect(!(keeps && pipewire::splitsBridges(version, version)), "a server that keeps null sinks drivers is never split for");
    return 0;
}
