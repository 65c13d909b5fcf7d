#pragma once

#include "model/tone/ToneParameters.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// The last frames a tone processor saw, oldest first, in fixed storage: what the render thread
// copies out of a processor's ring without allocating.
struct EqualizerAnalysisFrames {
    static constexpr std::size_t capacity = 2048;
    std::uint64_t sequence = 0;  // frames the processor had written
    // Input left, input right, output left, output right.
    std::array<std::array<float, capacity>, 4> channels{};
};

// A snapshot of a tone processor's last 2048 frames, and the levels the equaliser editor draws
// behind its ten band sliders. Plain value; computed on the main thread on copied data.
struct EqualizerAnalysis {
    double sampleRate = 48000;
    std::uint64_t sequence = 0;  // frames the processor had written; equal values hold equal frames
    std::vector<float> inputLeft, inputRight;    // before the tone, oldest first
    std::vector<float> outputLeft, outputRight;  // after the tone and its limiter
    float peak = 0;                              // largest output sample since the previous snapshot

    // The plain value of `frames` (allocates: never on the render thread nor under the mixer lock).
    static EqualizerAnalysis of(const EqualizerAnalysisFrames& frames, double sampleRate, float peak);

    // Power spectrum of a Hann-windowed signal whose length is a power of two (>= 2): n/2 bins,
    // scaled so that a full-scale sine centred on a bin reads about 1. Empty for other lengths.
    static std::vector<double> spectrum(std::span<const float> samples);
    // Per-bin level in dB of the two output channels averaged in power (silence reads -120).
    std::vector<double> decibels() const;
    // One level in 0 ... 1 per graphic band: the power within half an octave either side of its
    // frequency, -60 dB or less as 0 and 0 dB or more as 1.
    std::array<double, ToneParameters::graphicBandCount> graphicLevels() const;
};

}  // namespace tessaly
