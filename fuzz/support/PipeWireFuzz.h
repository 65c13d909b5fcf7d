#pragma once

// What the fuzz targets of the PipeWire audio layer's property readers share: the input, as
// "key=value" lines, made the dictionary the server would hand over.

#include "FuzzSupport.h"

#include "platform/audio/pipewire/PipeWireDecoding.h"

#include <optional>

namespace tessaly::fuzz {

// The dictionary of `data`, or nothing for an input beyond 64 KiB (a server's properties are far
// smaller; longer inputs only slow the fuzzer down). Calls initialize().
inline std::optional<pipewire::OwnedDictionary> pipewireProperties(const std::uint8_t* data, std::size_t size) {
    initialize();
    if (size > 65536) return std::nullopt;
    return pipewire::dictionaryFromText(text(data, size));
}

}  // namespace tessaly::fuzz
