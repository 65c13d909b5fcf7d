// A "default" metadata entry as the PipeWire audio layer reads the default output from it. The
// input's first line is the value's type ("-" for none), the rest the value.

#include "FuzzSupport.h"

#include "platform/audio/pipewire/PipeWireDecoding.h"

#include <string>

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    const std::string text(fuzz::text(data, size));
    const std::size_t newline = text.find('\n');
    const std::string type = text.substr(0, newline);
    const std::string value = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    if (auto name = pipewire::decodeDefaultNodeName(type == "-" ? nullptr : type.c_str(), value.c_str())) {
        fuzz::expect(!name->empty(), "a default names a node");
        const std::string again = pipewire::encodeDefaultNodeName(*name);
        auto decoded = pipewire::decodeDefaultNodeName("Spa:String:JSON", again.c_str());
        // Escapes can make a long name's value longer than values are read.
        if (again.size() <= 4096) fuzz::expect(decoded == name, "what we write reads back", again);
    }
    return 0;
}
