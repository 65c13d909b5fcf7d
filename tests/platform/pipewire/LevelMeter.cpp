/*
 * Captures the sound of a named PipeWire sink into memory and works out how loud and how steady
 * chosen tones are in it. The public recording calls all end in `recordWith`, which runs a capture
 * stream on its own thread loop while `onProcess` fills a `Capture` from PipeWire's data thread;
 * the two sides meet only through that struct's atomics and its preallocated buffers. The samples
 * then go one of two ways: `levels` and `loudestBlock` run `toneAmplitude` over 0.1 s blocks, or
 * `TonePhasors::of` turns them into short complex blocks. On those blocks, a steady value is taken
 * first and then given as reference to the searches for runs that differ from it.
 */
#include "LevelMeter.h"

#include "support/StereoFloatFormat.h"
#include "support/TestSupport.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace tessaly::test {

namespace {

// Also the least a recording must hold: `recordWith` gives nothing for less than one such block.
constexpr std::size_t blockFrames = 4800;  // 0.1 s at 48 kHz

struct Capture {
    pw_stream* stream = nullptr;
    std::vector<float> left;  // preallocated; the process callback only writes into it
    bool stereo = false;      // both channels, interleaved, into `left`
    // Counts floats, not frames, so a stereo recording advances it by two for each frame.
    std::atomic<std::size_t> written{0};
    std::atomic<bool> recording{false};
    std::atomic<bool> flowing{false};  // a buffer with samples came: the stream is linked and runs
    std::vector<LevelMeter::Cycle> cycles;  // preallocated when asked for
    std::atomic<std::size_t> cyclesTaken{0};
};

// Called on PipeWire's realtime data thread, so it neither locks nor allocates: the vectors got
// their full size before the stream was connected.
void onProcess(void* data) {
    auto* capture = static_cast<Capture*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(capture->stream);
    if (buffer == nullptr) return;
    const spa_data& in = buffer->buffer->datas[0];
    // Set whether or not recording is on, because `recordWith` waits for it before it starts to
    // record.
    if (in.data != nullptr && in.chunk != nullptr && in.chunk->size > 0) capture->flowing = true;
    if (in.data != nullptr && in.chunk != nullptr && capture->recording) {
        const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(in.data) + in.chunk->offset);
        // A frame is two interleaved 4-byte floats, so a chunk of 512 bytes holds 64 frames.
        const std::size_t frames = in.chunk->size / (2 * sizeof(float));
        std::size_t at = capture->written;
        const std::size_t channels = capture->stereo ? 2 : 1;
        // Ends at the last whole frame that fits; what a buffer holds beyond that is dropped. Mono
        // takes only c = 0, the left sample of each pair.
        for (std::size_t i = 0; i < frames && at + channels <= capture->left.size(); ++i) {
            for (std::size_t c = 0; c < channels; ++c) capture->left[at++] = samples[2 * i + c];
        }
        // Stored after the samples are in place, so a reader that looks no further than `written`
        // sees finished samples only.
        capture->written = at;
        if (const std::size_t taken = capture->cyclesTaken; taken < capture->cycles.size()) {
            pw_time time{};
            pw_stream_get_time_n(capture->stream, &time, sizeof(time));
            capture->cycles[taken] = {time.ticks, time.now, static_cast<std::uint32_t>(frames)};
            capture->cyclesTaken = taken + 1;
        }
    }
    // Each buffer taken goes back, recorded or not; kept ones would leave the stream with none to
    // fill.
    pw_stream_queue_buffer(capture->stream, buffer);
}

}  // namespace

// The recurrence gathers the tone into two state values, whose combined power is the squared size
// of its sum over the samples. A sine of amplitude 0.5 over 4800 samples gives a size of 1200, and
// 2 * 1200 / 4800 is 0.5 again. No samples give NaN rather than a level of zero. This holds best
// where the samples cover whole periods of the tone.
double toneAmplitude(const std::vector<float>& samples, double frequency, double rate) {
    if (samples.empty()) return std::nan("");
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can leave a power just below zero when the tone is absent, and its square root
    // would be NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

std::optional<std::vector<float>> LevelMeter::record(const std::string& sinkName, std::chrono::milliseconds length,
                                                     std::chrono::milliseconds settle,
                                                     const std::function<void()>& onRecording,
                                                     const std::function<bool(std::span<const float>)>& enough) {
    // `recordWith` calls any non-empty function, and this wrapper is one, so the check for an
    // empty `onRecording` has to be made inside it.
    return recordWith(sinkName, length, settle, [&](const RecordedFrames&) {
        if (onRecording) onRecording();
    }, enough);
}

std::optional<std::vector<float>> LevelMeter::recordMarking(const std::string& sinkName, std::chrono::milliseconds length,
                                                            std::chrono::milliseconds settle,
                                                            const std::function<void(const RecordedFrames&)>& onRecording) {
    return recordWith(sinkName, length, settle, onRecording, {});
}

std::optional<std::vector<float>> LevelMeter::recordCycles(const std::string& sinkName, std::chrono::milliseconds length,
                                                           std::chrono::milliseconds settle,
                                                           const std::function<void(const RecordedFrames&)>& onRecording,
                                                           std::vector<Cycle>& cycles) {
    return recordWith(sinkName, length, settle, onRecording, {}, false, &cycles);
}

std::optional<std::vector<float>> LevelMeter::recordStereo(const std::string& sinkName, std::chrono::milliseconds length,
                                                           std::chrono::milliseconds settle,
                                                           const std::function<void(const RecordedFrames&)>& onRecording) {
    return recordWith(sinkName, length, settle, onRecording, {}, true);
}

// Blocks the caller until the recording is full, `enough` is satisfied or time runs out. `capture`
// lives on this stack frame and the stream holds its address, so every way out must pass the
// teardown below.
std::optional<std::vector<float>> LevelMeter::recordWith(const std::string& sinkName, std::chrono::milliseconds length,
                                                         std::chrono::milliseconds settle,
                                                         const std::function<void(const RecordedFrames&)>& onRecording,
                                                         const std::function<bool(std::span<const float>)>& enough,
                                                         bool stereo, std::vector<Cycle>* cycles) {
    Capture capture;
    capture.stereo = stereo;
    // Room for buffers of 64 frames, the smallest quantum a server runs by default.
    if (cycles != nullptr) capture.cycles.resize(static_cast<std::size_t>(48 * length.count()) / 64 + 1);
    const std::size_t channels = stereo ? 2 : 1;
    // 48 frames per millisecond: 1000 ms take 48000 floats in mono, 96000 in stereo. The size is
    // also the end mark, as recording is over once `written` reaches it.
    capture.left.assign(static_cast<std::size_t>(48 * length.count()) * channels, 0.0f);
    pw_thread_loop* loop = pw_thread_loop_new("tessaly-level-meter", nullptr);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", PW_KEY_TARGET_OBJECT, sinkName.c_str(),
                                             PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_NAME, "tessaly-level-meter",
                                             nullptr);
    // Static because the stream keeps a pointer to this table instead of a copy.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        return e;
    }();
    pw_thread_loop_lock(loop);
    // The stream takes over `props`, so they are not freed here. `capture.stream` is set before
    // the loop starts, so `onProcess` finds it in place.
    capture.stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "tessaly-level-meter", props, &events, &capture);
    StereoFloatFormat format(48000);
    // A result of 0 means only that the connection was begun; linking follows later, and its
    // failure shows as no samples arriving. Mapped buffers are what let `onProcess` read `data`
    // directly.
    const int connected = pw_stream_connect(
        capture.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        format.params(), 1);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_start(loop);
    if (connected == 0) {
        // Generous: the whole length, plus a loaded machine's slack (its data thread may not run
        // for a while, and the recording is counted in samples, not in time).
        const auto slack = 10 * length;
        // The session manager links the stream in its own time, which on a loaded machine with a
        // large graph can take longer than the settling: a recording begun before its first buffer
        // would begin with time that never reaches it (read as sound missing by whoever marks it).
        const auto linkedBy = std::chrono::steady_clock::now() + slack;
        while (!capture.flowing && std::chrono::steady_clock::now() < linkedBy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Reached even if no buffer came in time. With a length of 1 s, a dead stream therefore
        // costs about 10 s of waiting, the settling and 10 s more before nothing is returned.
        std::this_thread::sleep_for(settle);  // past the first buffers
        // Switched on before `onRecording` runs, so that the start of whatever it sets off is
        // caught.
        capture.recording = true;
        // The counter handed over refers to the local `capture`, so it must not be called after
        // this method returns.
        if (onRecording) onRecording([&capture, channels] { return capture.written.load() / channels; });
        // Taken after `onRecording` returns, so a slow one does not use up the recording's time.
        const auto deadline = std::chrono::steady_clock::now() + slack;
        // A twentieth of the length, at most 100 ms: 1 s is polled every 50 ms, 5 s every 100 ms.
        const auto poll = std::min<std::chrono::milliseconds>(length / 20, std::chrono::milliseconds(100));
        while (capture.written < capture.left.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll);
            if (enough && enough(std::span<const float>(capture.left.data(), capture.written))) break;
        }
        capture.recording = false;
    }
    // The stream goes first, under the loop's lock, and the loop after it. Only then is `capture`
    // read and resized, since a callback already running when `recording` was cleared could still
    // be writing to it.
    pw_thread_loop_lock(loop);
    pw_stream_destroy(capture.stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
    // Lengths under 100 ms can never succeed: 50 ms make room for 2400 frames, short of the 4800
    // needed. The same goes for an `enough` that ends the recording before 0.1 s is in.
    if (connected != 0 || capture.written < blockFrames * channels) return std::nullopt;
    // Cuts off the zeros never written to. A recording that met its deadline is thus returned
    // short, not refused.
    capture.left.resize(capture.written);
    // On failure the caller's `cycles` stay as they were.
    if (cycles != nullptr) {
        capture.cycles.resize(capture.cyclesTaken);
        *cycles = std::move(capture.cycles);
    }
    return capture.left;
}

// Multiplies each block by a sine (real part) and a cosine (imaginary part) of the tone.
// `blockFrames` here is the parameter, not the 0.1 s constant, and must be above zero or `start`
// would not advance. Samples after the last whole block are left out.
TonePhasors TonePhasors::of(std::span<const float> samples, double frequency, std::size_t blockFrames, double rate) {
    TonePhasors result;
    const double step = 2 * std::numbers::pi * frequency / rate;
    for (std::size_t start = 0; start + blockFrames <= samples.size(); start += blockFrames) {
        std::complex<double> sum;
        for (std::size_t i = start; i < start + blockFrames; ++i) {
            // Against the sample's place in the whole recording, so that a steady tone keeps its phase.
            const double phase = step * static_cast<double>(i);
            sum += static_cast<double>(samples[i]) * std::complex<double>(std::sin(phase), std::cos(phase));
        }
        // Scaled so that the size is the amplitude and the angle the phase: a sine of 0.5 in step
        // with the reference gives 0.5 + 0i, one a quarter period ahead 0 + 0.5i.
        result.blocks.push_back(sum * (2.0 / static_cast<double>(blockFrames)));
    }
    return result;
}

double TonePhasors::steadyLevel() const {
    if (blocks.empty()) return 0;
    std::vector<double> sizes;
    for (const auto& block : blocks) sizes.push_back(std::abs(block));
    const auto middle = static_cast<std::ptrdiff_t>(sizes.size() / 2);
    // Puts only the middle element in its sorted place, which is all a median needs. For an even
    // count it is the upper of the two: the third smallest of four.
    std::nth_element(sizes.begin(), sizes.begin() + middle, sizes.end());
    return sizes[static_cast<std::size_t>(middle)];
}

// Looks at size alone, so a jump in phase does not count. With a level of 0.5 and a share of 0.1,
// blocks under 0.45 or over 0.55 are off.
TonePhasors::Run TonePhasors::longestLevelDisturbance(double level, double share) const {
    return longestRun([&](std::complex<double> block) { return std::fabs(std::abs(block) - level) > share * level; });
}

// The two medians are taken apart, so the result need not be one of the blocks: 3+1i, 1+2i and
// 2+3i give 2+2i. Without blocks it is zero.
std::complex<double> TonePhasors::steady() const {
    if (blocks.empty()) return {};
    std::vector<double> real, imaginary;
    for (const auto& block : blocks) {
        real.push_back(block.real());
        imaginary.push_back(block.imag());
    }
    const auto middle = static_cast<std::ptrdiff_t>(blocks.size() / 2);
    std::nth_element(real.begin(), real.begin() + middle, real.end());
    std::nth_element(imaginary.begin(), imaginary.begin() + middle, imaginary.end());
    return {real[static_cast<std::size_t>(middle)], imaginary[static_cast<std::size_t>(middle)]};
}

// The end is exclusive, so `after` counts the block holding `frame`: frame 480 with 5 before and
// 10 after lies in block 10 and gives blocks 5 to 19. Positions in the result start again at 0, so
// a `Run` found there is relative to the cut.
TonePhasors TonePhasors::around(std::size_t frame, std::size_t before, std::size_t after, std::size_t blockFrames) const {
    const std::size_t block = frame / blockFrames;
    // The inner minimum keeps the unsigned subtraction from wrapping near the start; the outer one
    // makes a frame past the end give an empty part.
    const std::size_t from = std::min(block - std::min(block, before), blocks.size());
    const std::size_t to = std::min(block + after, blocks.size());
    TonePhasors part;
    part.blocks.assign(blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.begin() + static_cast<std::ptrdiff_t>(to));
    return part;
}

TonePhasors::Run TonePhasors::longestRun(const std::function<bool(std::complex<double>)>& off) const {
    Run longest, current;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!off(blocks[i])) {
            current = {};
            continue;
        }
        if (current.length == 0) current.first = i;
        // Compared at each step, so a run that lasts to the final block counts too. Of equally
        // long runs the first is kept; with none, `length` is 0 and `first` says nothing.
        if (++current.length > longest.length) longest = current;
    }
    return longest;
}

// Measures the distance between complex values, so phase counts as much as level: at a share of
// 0.1, a block of unchanged size turned by 6 degrees is already off.
TonePhasors::Run TonePhasors::longestDisturbance(std::complex<double> reference, double share) const {
    return longestRun([&](std::complex<double> block) { return std::abs(block - reference) > share * std::abs(reference); });
}

// A reference of zero makes no block silent, since no size is below zero.
TonePhasors::Run TonePhasors::longestSilence(std::complex<double> reference, double share) const {
    return longestRun([&](std::complex<double> block) { return std::abs(block) < share * std::abs(reference); });
}

// The blocks lie on a fixed grid, so a burst shorter than a block, or split across two, reads
// lower than it is: 0.05 s at amplitude 1 within one block reads about 0.5. Less than a whole
// block gives 0.
double LevelMeter::loudestBlock(const std::vector<float>& samples, double frequency) {
    double loudest = 0;
    for (std::size_t start = 0; start + blockFrames <= samples.size(); start += blockFrames) {
        loudest = std::max(loudest, toneAmplitude(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                                     samples.begin() + static_cast<std::ptrdiff_t>(start + blockFrames)),
                                                  frequency));
    }
    return loudest;
}

std::vector<double> LevelMeter::levels(const std::vector<float>& samples, const std::vector<double>& frequencies) {
    std::vector<double> result;
    for (double frequency : frequencies) {
        std::vector<double> blocks;
        for (std::size_t start = 0; start + blockFrames <= samples.size(); start += blockFrames) {
            blocks.push_back(toneAmplitude(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                              samples.begin() + static_cast<std::ptrdiff_t>(start + blockFrames)),
                                           frequency));
        }
        // NaN holds the frequency's place, so results stay in line with `frequencies`, and
        // ordinary comparisons against it are false.
        if (blocks.empty()) {
            result.push_back(std::nan(""));
            continue;
        }
        std::nth_element(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2), blocks.end());
        result.push_back(blocks[blocks.size() / 2]);
    }
    return result;
}

// Returns the last levels whether or not `settled` accepted them, so the caller still has to check
// them.
std::vector<double> LevelMeter::levelsOnceSettled(const std::string& sinkName, const std::vector<double>& frequencies,
                                                  const std::function<bool(const std::vector<double>&)>& settled,
                                                  std::chrono::milliseconds within, std::chrono::milliseconds length,
                                                  std::chrono::milliseconds settle) {
    std::vector<double> last;
    eventually([&] {
        const std::optional<std::vector<float>> recorded = record(sinkName, length, settle);
        // A failed recording counts as not settled and leaves `last` from an earlier attempt in
        // place.
        if (!recorded) return false;
        last = levels(*recorded, frequencies);
        return settled(last);
    }, within);
    return last;
}

}  // namespace tessaly::test
