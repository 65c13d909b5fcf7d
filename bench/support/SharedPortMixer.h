// A port mixer for the input ports of a node of ours that keeps each link's block apart, where
// libpipewire's own mixer ("audio.mixer.dsp") sums a port's links into one block. A context that
// maps that factory to this library (pw_context_add_spa_lib, see sharedPortMixerLibrary) gives it
// to every audio/dsp input port of its nodes. The node's process reads the blocks of the cycle
// under way with sharedPortBlocks; the port's own block is their sum, as libpipewire's mixer
// makes it, so that other ports of the context work as before.
#pragma once

#include <cstdint>

// SPA_IO_AsyncBuffers (PipeWire 1.0 on; older headers lack it): how a link to or from an
// asynchronous node hands its buffers over, as SPA_IO_Buffers does for others.
inline constexpr std::uint32_t sharedPortAsyncBuffersIo = 10;

struct SharedPortLinkBlock {
    const float* samples = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t mixPort = 0;  // the mixer's input for the link (one per link end)
};

extern "C" {
#define SHARED_PORT_MIXER_API __attribute__((visibility("default")))
// The blocks the port's links brought this cycle, for the port's mixer (sharedPortLastLinkIo names
// it); 0 with no blocks or a mixer that is gone. Valid until the node's process returns.
// Real-time safe: no allocation, no lock.
SHARED_PORT_MIXER_API std::uint32_t sharedPortBlocks(const void* mixer, const SharedPortLinkBlock** blocks);

// How many cycles the mixer ran (for a check that the node read every one of them).
SHARED_PORT_MIXER_API std::uint64_t sharedPortMixerCycles(const void* mixer);

// The mixer input the server last gave a link's buffers to, and its mixer: what a client-node
// listener running after libpipewire's own reads to tie the server's mix id (and so the link's
// peer port) to a mixer input. Main thread only.
SHARED_PORT_MIXER_API void sharedPortLastLinkIo(const void** mixer, std::uint32_t* mixPort);
}
