#pragma once

#include <cstdint>

namespace tessaly {

// The instruction sets the engine's wide loops have code for, narrowest first.
enum class InstructionSet : std::uint8_t {
    baseline,  // what every processor of the architecture runs (SSE2 on x86-64)
    avx,       // AVX: four-lane doubles, no fused multiply-add
    avx2,      // AVX2 with FMA
    avx512,    // AVX-512F (FMA included)
};

// The widest instruction set this processor and its operating system run, detected once, at first
// use. Every choice of a code path in the engine reads it here and nowhere else (no ifunc, no
// target_clones): a build that must not dispatch at all pins it in this one function.
// Any thread; the first call initialises a function-local static.
InstructionSet availableInstructionSet();

}  // namespace tessaly
