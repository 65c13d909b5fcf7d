#include "engine/render/ApplicationMix.h"

#include "engine/render/InputMixing.h"
#include "engine/render/MixerState.h"

#include <algorithm>
#include <cstring>


namespace tessaly {

namespace {

using Route = ApplicationMixScratch::Route;

typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef int Ints4 __attribute__((vector_size(16)));

// The processor that input `i` runs through: its application's, or the unassigned one.
ToneProcessor* toneOf(const MixerState& state, std::size_t i) {
    const int slot = i < state.inputApplications.size() ? state.inputApplications[i] : -1;
    if (slot >= 0) {
        const MixerApplication& application = state.applications[static_cast<std::size_t>(slot)];
        if (application.tone) return application.tone.get();
    }
    return state.unassignedTone.get();
}

// The cycle's time, read from the clock at most once a cycle (a read each of 32 inputs is a
// measurable part of the side-by-side path).
class CycleTime {
public:
    explicit CycleTime(const Clock& uptime) : uptime_(uptime) {}
    std::uint64_t nanoseconds() {
        if (!read_) {
            now_ = monotonicNanoseconds(uptime_.now());
            read_ = true;
        }
        return now_;
    }

private:
    const Clock& uptime_;
    std::uint64_t now_ = 0;
    bool read_ = false;
};

// Notes when input `i` last had signal and advances its application's gain ramp over the cycle;
// both paths take these in input order.
Ramp nextGain(MixerState& state, std::size_t i, const AudioBuffer& buffer, std::int64_t frameCount, CycleTime& now) {
    const int slot = i < state.inputApplications.size() ? state.inputApplications[i] : -1;
    if (slot < 0) return {1, 1};
    MixerApplication& application = state.applications[static_cast<std::size_t>(slot)];
    if (isAudible(buffer)) application.lastSignal = now.nanoseconds();
    return application.gain.holdsOutput ? Ramp{0, 0} : application.gain.nextRamp(frameCount, true);
}

// The path of every application on its own, as the render cycle has always run it.
void mixOneByOne(ConstRenderBufferList input, RenderBufferList output, std::int64_t frameCount, MixerState& state,
                 const Clock& uptime) {
    CycleTime now(uptime);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const AudioBuffer& buffer = input[i];
        const Ramp gain = nextGain(state, i, buffer, frameCount, now);
        if (!hasData(buffer) || output.empty()) continue;
        // The tone runs on every frame, also at gain 0, so its filters and analysis stay continuous.
        ToneProcessor* tone = toneOf(state, i);
        const std::size_t channels = channelCount(buffer);
        addInput(buffer, output, gain, [&](std::size_t start, std::size_t count) {
            const float* first = buffer.data + start * channels;
            return tone->processBlock(first, channels >= 2 ? first + 1 : first, channels, count, state.renderScratch);
        });
    }
}

// The gains of frames f ... f + 3 of a ramp over `frames` frames, as rampGain computes each.
inline Floats4 rampGains(Ramp ramp, std::size_t f, std::size_t frames) {
    const Floats4 position = __builtin_convertvector((Ints4{0, 1, 2, 3} + static_cast<int>(f)), Floats4);
    return ramp.start + (ramp.end - ramp.start) * position / static_cast<float>(frames - 1);
}

// Four processed frames from frame `i` of `processed` (left, right, left, right...).
inline void loadFourFrames(Floats8& y, const StereoFrame* processed, std::size_t i) {
    std::memcpy(&y, reinterpret_cast<const unsigned char*>(processed + i), sizeof y);
}

// Frames [start, start + processed.size()) of an interleaved stereo input into one interleaved
// stereo output: the arithmetic of addInputBlock, four frames per step.
void addStereoBlock(const AudioBuffer& input, const AudioBuffer& out, Ramp ramp, std::size_t start,
                    std::span<const StereoFrame> processed) {
    const std::size_t end = std::min<std::size_t>(start + processed.size(), out.frameCount());
    if (end <= start) return;
    const std::size_t count = end - start;
    const std::size_t frames = input.frameCount();
    const bool steady = ramp.start == ramp.end || frames < 2;
    float* target = out.data + 2 * start;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats8 o, y;
        std::memcpy(&o, target + 2 * i, sizeof o);
        loadFourFrames(y, processed.data(), i);
        if (steady) {
            o += ramp.end * y;
        } else {
            const Floats4 g = rampGains(ramp, start + i, frames);
            o += __builtin_shufflevector(g, g, 0, 0, 1, 1, 2, 2, 3, 3) * y;
        }
        std::memcpy(target + 2 * i, &o, sizeof o);
    }
    for (; i < count; ++i) {
        const float g = steady ? ramp.end : rampGain(ramp, start + i, frames);
        target[2 * i] += g * processed[i].left;
        target[2 * i + 1] += g * processed[i].right;
    }
}

// The same into one buffer per channel: channel `C` of the processed frames into `out`.
template <int C>
void addChannelBlock(const AudioBuffer& input, const AudioBuffer& out, Ramp ramp, std::size_t start,
                     std::span<const StereoFrame> processed) {
    const std::size_t end = std::min<std::size_t>(start + processed.size(), out.sampleCount());
    if (end <= start) return;
    const std::size_t count = end - start;
    const std::size_t frames = input.frameCount();
    const bool steady = ramp.start == ramp.end || frames < 2;
    float* target = out.data + start;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats8 y;
        loadFourFrames(y, processed.data(), i);
        const Floats4 channel = __builtin_shufflevector(y, y, C, C + 2, C + 4, C + 6);
        Floats4 o;
        std::memcpy(&o, target + i, sizeof o);
        o += (steady ? Floats4{} + ramp.end : rampGains(ramp, start + i, frames)) * channel;
        std::memcpy(target + i, &o, sizeof o);
    }
    for (; i < count; ++i) {
        const float g = steady ? ramp.end : rampGain(ramp, start + i, frames);
        target[i] += g * (C == 0 ? processed[i].left : processed[i].right);
    }
}

void addBlock(const AudioBuffer& input, RenderBufferList outputs, Ramp ramp, std::size_t start,
              std::span<const StereoFrame> processed) {
    // Frame positions stay exact in float and int below 2^24 frames.
    const bool usual = channelCount(input) == 2 && input.frameCount() < (std::size_t{1} << 24);
    if (usual && outputs.size() == 1 && hasData(outputs[0]) && channelCount(outputs[0]) == 2) {
        return addStereoBlock(input, outputs[0], ramp, start, processed);
    }
    if (usual && outputs.size() == 2 && channelCount(outputs[0]) == 1 && channelCount(outputs[1]) == 1) {
        if (hasData(outputs[0])) addChannelBlock<0>(input, outputs[0], ramp, start, processed);
        if (hasData(outputs[1])) addChannelBlock<1>(input, outputs[1], ramp, start, processed);
        return;
    }
    addInputBlock(input, outputs, ramp, start, processed);
}

// Orders the inputs that can run side by side by frame count, then by number of sections, most
// first (input order where both agree), and splits each frame count's run into passes of the
// kernel's width. Neighbours in that order have the same or nearly the same number of sections,
// so that the sections a pass adds for its shorter banks (which pass their input) cost little,
// and the last, partial pass holds the cheapest applications.
void planPasses(ApplicationMixScratch& scratch, std::size_t inputCount, ApplicationKernel kernel) {
    std::size_t ordered = 0;
    for (std::size_t i = 0; i < inputCount; ++i) {
        if (scratch.inputs[i].route != Route::sideBySide) continue;
        const auto& candidate = scratch.inputs[i];
        std::size_t at = ordered++;
        for (; at > 0; --at) {
            const auto& before = scratch.inputs[scratch.order[at - 1]];
            if (before.frames < candidate.frames ||
                (before.frames == candidate.frames && before.sections >= candidate.sections)) {
                break;
            }
            scratch.order[at] = scratch.order[at - 1];
        }
        scratch.order[at] = static_cast<std::uint32_t>(i);
    }
    const std::size_t width = applicationsPerPass(kernel);
    std::size_t passes = 0;
    for (std::size_t first = 0; first < ordered;) {
        const auto& head = scratch.inputs[scratch.order[first]];
        std::size_t group = first + 1;
        while (group < ordered && scratch.inputs[scratch.order[group]].frames == head.frames) ++group;
        for (std::size_t at = first; at < group;) {
            const std::size_t count = std::min(width, group - at);
            scratch.passes[passes++] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(count)};
            at += count;
        }
        first = group;
    }
    scratch.passCount = passes;
}

}  // namespace

void ApplicationMixScratch::reserve(std::size_t inputCapacity) {
    const std::size_t capacity = std::max<std::size_t>(inputCapacity, 1);
    inputs.assign(capacity, Input{});
    order.assign(capacity, 0);
    passes.assign(capacity, Pass{});
    processed.assign(capacity * ToneProcessor::blockFrames, StereoFrame{});
    if (!lanes) lanes = std::make_unique<ToneLanes::Scratch>();
}

void mixApplications(ConstRenderBufferList input, RenderBufferList output, std::int64_t frameCount, MixerState& state,
                     const Clock& uptime) {
    ApplicationMixScratch& scratch = state.applicationScratch;
    const ApplicationKernel kernel = state.applicationKernel;
    bool sideBySide = kernel != ApplicationKernel::perApplication && input.size() <= scratch.inputCapacity() &&
                      !output.empty();
    // A processor that two inputs feed runs them one after the other, each over the whole cycle:
    // only the one-after-the-other path keeps that order.
    for (std::size_t i = 0; sideBySide && i < input.size(); ++i) {
        if (!hasData(input[i])) continue;
        const ToneProcessor* tone = toneOf(state, i);
        for (std::size_t j = 0; j < i; ++j) {
            if (hasData(input[j]) && toneOf(state, j) == tone) sideBySide = false;
        }
    }
    if (!sideBySide) return mixOneByOne(input, output, frameCount, state, uptime);

    std::size_t largestFrames = 0;
    CycleTime now(uptime);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const AudioBuffer& buffer = input[i];
        const Ramp gain = nextGain(state, i, buffer, frameCount, now);
        ApplicationMixScratch::Input& planned = scratch.inputs[i];
        planned = {&buffer, toneOf(state, i), gain, buffer.frameCount(), 0, Route::skipped};
        if (!hasData(buffer) || planned.frames == 0) continue;
        largestFrames = std::max(largestFrames, planned.frames);
        planned.route = ToneLanes::runsSideBySide(*planned.tone) ? Route::sideBySide : Route::alone;
        if (planned.route == Route::sideBySide) planned.sections = ToneLanes::sectionsOf(*planned.tone);
    }
    planPasses(scratch, input.size(), kernel);

    // Streams go straight into the lanes' mix where the outputs are one stereo pair: channels 0
    // and 1 are then all an input adds.
    float* mixLeft = nullptr;
    float* mixRight = nullptr;
    std::size_t mixStride = 0, mixFrames = 0;
    if (output.size() == 1 && hasData(output[0]) && channelCount(output[0]) == 2) {
        mixLeft = output[0].data, mixRight = mixLeft + 1, mixStride = 2, mixFrames = output[0].frameCount();
    } else if (output.size() == 2 && hasData(output[0]) && hasData(output[1]) && channelCount(output[0]) == 1 &&
               channelCount(output[1]) == 1 && output[0].sampleCount() == output[1].sampleCount()) {
        mixLeft = output[0].data, mixRight = output[1].data, mixStride = 1, mixFrames = output[0].sampleCount();
    }

    const DenormalsFlushed flushed;
    std::array<ToneLaneStream, ToneLanes::maximumLanes / 2> streams;
    for (std::size_t start = 0; start < largestFrames; start += ToneProcessor::blockFrames) {
        for (const ApplicationMixScratch::Pass& pass : std::span(scratch.passes.data(), scratch.passCount)) {
            const std::size_t frames = scratch.inputs[scratch.order[pass.first]].frames;
            if (start >= frames) continue;
            for (std::size_t a = 0; a < pass.count; ++a) {
                const std::size_t i = scratch.order[pass.first + a];
                const ApplicationMixScratch::Input& planned = scratch.inputs[i];
                const std::size_t channels = channelCount(*planned.buffer);
                const float* first = planned.buffer->data + start * channels;
                ToneLaneStream& stream = streams[a];
                stream = {planned.tone, first, channels >= 2 ? first + 1 : first, channels,
                          scratch.processed.data() + i * ToneProcessor::blockFrames};
                stream.mixes = mixStride != 0;
                // The ramp of rampGain over the input's frames, seen from the block's first.
                const Ramp gain = planned.gain;
                const bool steady = gain.start == gain.end || frames < 2;
                stream.gainEnd = gain.end;
                stream.gainStep = steady ? 0.0 : (static_cast<double>(gain.end) - gain.start) / static_cast<double>(frames - 1);
                stream.framesToEnd = steady ? 0.0 : static_cast<double>(frames - 1 - start);
            }
            ToneLanes::process(kernel, std::span(streams.data(), pass.count),
                               std::min(ToneProcessor::blockFrames, frames - start), *scratch.lanes, state.renderScratch);
            for (std::size_t a = 0; a < pass.count; ++a) scratch.inputs[scratch.order[pass.first + a]].mixed = streams[a].mixed;
        }
        for (std::size_t i = 0; i < input.size(); ++i) {
            const ApplicationMixScratch::Input& planned = scratch.inputs[i];
            if (planned.route == Route::skipped || start >= planned.frames) continue;
            if (planned.route == Route::sideBySide && planned.mixed) continue;
            const AudioBuffer& buffer = *planned.buffer;
            const std::size_t count = std::min(ToneProcessor::blockFrames, planned.frames - start);
            std::span<const StereoFrame> processed;
            if (planned.route == Route::sideBySide) {
                processed = {scratch.processed.data() + i * ToneProcessor::blockFrames, count};
            } else {
                const std::size_t channels = channelCount(buffer);
                const float* first = buffer.data + start * channels;
                processed = planned.tone->processBlock(first, channels >= 2 ? first + 1 : first, channels, count,
                                                       state.renderScratch);
            }
            addBlock(buffer, output, planned.gain, start, processed);
        }
        if (mixStride != 0 && start < mixFrames) {
            ToneLanes::addMixTo(kernel, *scratch.lanes, std::min(ToneProcessor::blockFrames, mixFrames - start),
                                mixLeft + start * mixStride, mixRight + start * mixStride, mixStride);
        } else {
            ToneLanes::addMixTo(kernel, *scratch.lanes, 0, nullptr, nullptr, 0);
        }
    }
}

}  // namespace tessaly
