#pragma once

#include <cstdint>
#include <optional>

namespace tessaly {

// The weights of one buffer: `start` at its first frame, `end` after its last; the render
// interpolates linearly in between.
struct Ramp {
    float start = 0;
    float end = 0;
    friend bool operator==(const Ramp&, const Ramp&) = default;
};

// Progress of the 2 s quit blend, from the processed mix (weight 0) to the applications' own
// unprocessed sound (weight 1) along a smoothstep. A plain value for the render thread:
// no allocation, no lock, no system call.
struct QuitAudioFade {
    std::int64_t totalFrames = 1;
    std::int64_t renderedFrames = 0;

    // 2 s at `sampleRate` (rates at or below 1 count as 1; a non-finite rate gives 96000 frames).
    explicit QuitAudioFade(double sampleRate);

    bool isComplete() const { return renderedFrames >= totalFrames; }
    // The weights around the next `frameCount` frames, advancing past them. A count of 0 or
    // less returns the current weight twice and changes nothing.
    Ramp nextRamp(std::int64_t frameCount);
};

// The render-side state of a standby bridge's quit blend, kept in its mixer state.
struct QuitAudioRenderProgress {
    bool holdsLevel = false;  // restart playback keeps the processed level (weights 0)
    QuitAudioFade fade{48000};
    // Host time (ns) by which the first buffer starting at full blend has been played.
    std::optional<std::uint64_t> unityPresentedAt;
};

}  // namespace tessaly
