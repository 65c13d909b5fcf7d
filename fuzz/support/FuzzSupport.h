#pragma once

// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput and calls
// fuzz::initialize() from it; the same source links either with libFuzzer (scripts/fuzz.sh) or
// with ReplayMain.cpp (the corpus run of the normal test build).

#include "foundation/SettingsValue.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::fuzz {

// Once per process: a QCoreApplication, Qt logging silenced, texts in the source language, and
// an empty scratch folder. Cheap after the first call.
void initialize();

// A folder of this process, removed at exit; `name` is made empty before it is returned.
std::filesystem::path scratchFolder(std::string_view name);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
inline Bytes bytes(const std::uint8_t* data, std::size_t size) { return Bytes(data, data + size); }

// A broken promise of the code under test (a round trip that does not hold): reported and
// aborted, so that the fuzzer keeps the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});
inline void expect(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

}  // namespace tessaly::fuzz
