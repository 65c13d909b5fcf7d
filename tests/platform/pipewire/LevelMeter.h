#pragma once

#include <chrono>
#include <cstdint>
#include <complex>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::test {

// The amplitude of a sine of `frequency` in `samples` (mono, `rate` Hz), by Goertzel: a sine of
// amplitude A alone reads A.
double toneAmplitude(const std::vector<float>& samples, double frequency, double rate = 48000);

// A tone followed millisecond by millisecond: its complex amplitude (I/Q against a sine of
// `frequency`) in each block of `blockFrames` samples. Where the tone's period divides the block
// (1 kHz in 1 ms blocks at 48 kHz), a steady tone gives the same value in every block and other
// tones whose periods divide it give none, so a gap, a jump in level or a jump in phase each show
// as blocks off the steady value.
struct TonePhasors {
    std::vector<std::complex<double>> blocks;

    static TonePhasors of(std::span<const float> samples, double frequency, std::size_t blockFrames = 48, double rate = 48000);
    // The blocks around the one holding `frame`: from `before` blocks ahead of it to `after` past
    // it, as far as the recording goes (`blockFrames` as `of` was given).
    TonePhasors around(std::size_t frame, std::size_t before, std::size_t after, std::size_t blockFrames = 48) const;
    // The median block (by real and imaginary part): the steady value where most blocks are steady.
    std::complex<double> steady() const;
    // The median block size: the steady level, whatever phases the blocks have (the median block
    // collapses when the phase moves for a good part of the recording).
    double steadyLevel() const;
    // The longest run of blocks for which `off(block)` holds, in blocks, and where it begins.
    struct Run {
        std::size_t length = 0;
        std::size_t first = 0;
    };
    Run longestRun(const std::function<bool(std::complex<double>)>& off) const;
    // Blocks off `reference` by more than `share` of its size: disturbed.
    Run longestDisturbance(std::complex<double> reference, double share) const;
    // Blocks whose size is off `level` by more than `share` of it: the level disturbed.
    Run longestLevelDisturbance(double level, double share) const;
    // Blocks below `share` of the reference's size: silent.
    Run longestSilence(std::complex<double> reference, double share) const;
};

// Records what a sink plays, from its monitor (a capture stream with stream.capture.sink, which
// the session manager links to the named sink's monitor, not to the default source), and
// measures tones in it. Stereo float32 at 48 kHz; the left channel is measured unless both are asked for.
class LevelMeter {
public:
    // Records `length` once the stream runs (the session manager has linked it) and `settle` has
    // passed (its first buffers), against the server named by the environment. Nothing when the
    // stream could not run or nothing came. `onRecording` runs once the recording has begun (to start what it should catch). With
    // `enough`, `length` is the most recorded: it ends as soon as `enough` says the samples so far
    // show what was awaited (asked ten times a second), so a slow machine is waited for.
    static std::optional<std::vector<float>> record(const std::string& sinkName, std::chrono::milliseconds length,
                                                    std::chrono::milliseconds settle = std::chrono::milliseconds(300),
                                                    const std::function<void()>& onRecording = {},
                                                    const std::function<bool(std::span<const float>)>& enough = {});
    // As `record`, with `onRecording` given the number of frames recorded so far, to mark where in
    // the recording something it does happened: a graph that stalls delivers fewer samples than
    // the time that passed, so a time of day does not say where a moment is in the recording.
    using RecordedFrames = std::function<std::size_t()>;
    static std::optional<std::vector<float>> recordMarking(const std::string& sinkName, std::chrono::milliseconds length,
                                                           std::chrono::milliseconds settle,
                                                           const std::function<void(const RecordedFrames&)>& onRecording);
    // Each buffer a recording got, on the graph's clock: where it begins on the driver's timeline
    // (`ticks`, in frames), the cycle's time on the driver's clock (CLOCK_MONOTONIC, ns), and how
    // many frames it held.
    struct Cycle {
        std::uint64_t ticks = 0;
        std::int64_t cycleNs = 0;
        std::uint32_t frames = 0;
    };
    // As `recordMarking`, also giving each buffer's place on the graph's clock (`cycles`, filled
    // when something was recorded): frames the graph's timeline passed that never reached the
    // recording show there, which a count of frames against the time of day cannot tell apart
    // from a recording that took its buffers late.
    static std::optional<std::vector<float>> recordCycles(const std::string& sinkName, std::chrono::milliseconds length,
                                                          std::chrono::milliseconds settle,
                                                          const std::function<void(const RecordedFrames&)>& onRecording,
                                                          std::vector<Cycle>& cycles);
    // As `recordMarking`, both channels interleaved (left, right).
    static std::optional<std::vector<float>> recordStereo(const std::string& sinkName, std::chrono::milliseconds length,
                                                          std::chrono::milliseconds settle,
                                                          const std::function<void(const RecordedFrames&)>& onRecording);
    // The largest amplitude of `frequency` over the 0.1 s blocks: what a short burst shows.
    static double loudestBlock(const std::vector<float>& samples, double frequency);
    // Each frequency's amplitude: the median over 0.1 s blocks, which one dropout on a loaded
    // machine does not pull down.
    static std::vector<double> levels(const std::vector<float>& samples, const std::vector<double>& frequencies);
    // Records `sinkName` again and again until the levels of `frequencies` satisfy `settled` (a
    // change the server makes on its own loop, or a loaded machine's dropout, shows late), at most
    // for `within`. The last levels read; empty when nothing could be recorded.
    static std::vector<double> levelsOnceSettled(const std::string& sinkName, const std::vector<double>& frequencies,
                                                 const std::function<bool(const std::vector<double>&)>& settled,
                                                 std::chrono::milliseconds within, std::chrono::milliseconds length,
                                                 std::chrono::milliseconds settle = std::chrono::milliseconds(300));

private:
    static std::optional<std::vector<float>> recordWith(const std::string& sinkName, std::chrono::milliseconds length,
                                                        std::chrono::milliseconds settle,
                                                        const std::function<void(const RecordedFrames&)>& onRecording,
                                                        const std::function<bool(std::span<const float>)>& enough,
                                                        bool stereo = false, std::vector<Cycle>* cycles = nullptr);
};

}  // namespace tessaly::test
