/*
 * Tests the processor's features from widest to narrowest and keeps the first match for the life
 * of the process.
 */
#include "engine/dsp/InstructionSets.h"

namespace tessaly {

namespace {

InstructionSet detectInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return InstructionSet::avx512;
    // AVX2 without FMA falls through to the AVX case.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return InstructionSet::avx2;
    if (__builtin_cpu_supports("avx")) return InstructionSet::avx;
#endif
    return InstructionSet::baseline;
}

}  // namespace

InstructionSet availableInstructionSet() {
    static const InstructionSet available = detectInstructionSet();
    return available;
}

}  // namespace tessaly
