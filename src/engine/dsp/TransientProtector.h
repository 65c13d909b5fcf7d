#pragma once

#include "engine/render/RenderBuffers.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaly {

// Playback-transition protection: the output is delayed by one buffer so that each buffer is
// played knowing the next. A buffer followed by silence ends with an 8 ms fade to 0, the first
// audible buffer after silence fades in over 35 ms, a step between two audible buffers is spread
// over 6 ms, and silent gaps inside a buffer get short fades on both sides.
//
// Threads: lives in the mixer state; the render thread runs it under the mixer lock; the main
// thread only resets it (under the same lock). The delayed buffer's storage is kept across
// resets and re-primes, so once a shape has been seen the render thread neither allocates nor frees.
struct TransientProtector {
    bool pendingIsAudible = false;      // the delayed buffer contains an audible sample
    bool lastOutputWasAudible = false;  // the buffer played in the previous cycle did
    bool isPrimed = false;              // a delayed buffer of the current shape is held
    // The first priming counts as heard: what comes in was heard until then by another way (the
    // streams on their own outputs, before this output took them over). Such a start plays at once
    // and at its level, without the delay: a silent priming cycle would be a cycle lost in every
    // stream once they no longer play on their outputs. The delay begins at the first silent
    // buffer, where one more silent buffer costs nothing.
    bool primesAsHeard = false;
    bool playsUndelayed = false;  // started as heard and no silent buffer came in since
    // The streams are given back to their own outputs, which play each of them from the cycle its
    // input here falls silent: a buffer played a cycle late would then be heard beside the stream's
    // own next one. So the next cycle catches up (the delayed buffer fades out over its first 8 ms
    // while the incoming one fades in), and from there each buffer plays as it comes; for good
    // where the output ends with the give-back, else until the next silent buffer, as above.
    bool catchesUp = false;
    bool staysUndelayed = false;
    // Started as heard, the first buffers may be silent while the streams are still heard where
    // they were (each is read from the cycle it leaves its output): until the first audible buffer,
    // for this long at most, silence does not begin the delay, and that buffer plays at its level.
    static constexpr double heardElsewhereSeconds = 0.5;
    std::int64_t heardElsewhereFrames = 0;
    std::int64_t resumeFadeTotalFrames = 0;
    std::int64_t resumeFadeRemainingFrames = 0;
    std::uint64_t protectedTransitionCount = 0;  // transitions treated so far (diagnostics)
    std::optional<std::uint64_t> lastRenderAt;   // uptime (ns) of the previous protected cycle

    // The delayed buffer: one sample list per output buffer, each as long as that buffer's
    // sample count (empty for a buffer without data).
    std::span<const std::vector<float>> pendingBuffers() const { return {storage_.data(), pendingCount_}; }
    std::span<std::vector<float>> pendingBuffers() { return {storage_.data(), pendingCount_}; }

    // Back to unprimed; keeps the count and the storage.
    void reset();
    // From the next cycle on, plays without the delay (see `catchesUp`); `forGood`: never delays again.
    void catchUp(bool forGood);
    // Reserves storage for a delayed buffer of this shape (main thread, before rendering).
    void reserve(std::size_t bufferCount, std::size_t samplesPerBuffer);
    // Stores a copy of `buffers` as the delayed buffer.
    void storePending(ConstRenderBufferList buffers);
    // Whether `buffers` has another shape (buffer count or any sample count) than the delayed buffer.
    bool shapeDiffers(ConstRenderBufferList buffers) const;

private:
    std::vector<std::vector<float>> storage_;
    std::size_t pendingCount_ = 0;
};

// Runs protection over the output of one render cycle, in place. `renderTime` is uptime in ns.
void protectPlaybackTransitions(RenderBufferList buffers, double sampleRate, TransientProtector& protector,
                                std::uint64_t renderTime);

// Fades the audio out before and in after every silent run of at least 0.5 ms inside each
// buffer; returns the number of silent runs found.
std::int64_t smoothInternalSilenceEdges(RenderBufferList buffers, double sampleRate);

// Moves the start of each incoming channel onto the straight continuation of the delayed
// buffer when the two do not join smoothly; returns whether any channel was repaired.
bool repairDiscontinuousBoundary(RenderBufferList buffers, std::span<const std::vector<float>> pendingBuffers,
                                 double sampleRate);

}  // namespace tessaly
