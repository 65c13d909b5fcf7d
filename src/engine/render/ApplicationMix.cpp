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

// The path of every application on its own, as the render cycle has always run it.
void mixOneByOne(ConstRenderBufferList input, RenderBufferList output, std::int64_t frameCount, MixerState& state,
                 const Clock& uptime) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        const AudioBuffer& buffer = input[i];
        const int slot = i < state.inputApplications.size() ? state.inputApplications[i] : -1;
        Ramp gain{1, 1};
        ToneProcessor* tone = state.unassignedTone.get();
        if (slot >= 0) {
            MixerApplication& application = state.applications[static_cast<std::size_t>(slot)];
            if (isAudible(buffer)) application.lastSignal = monotonicNanoseconds(uptime.now());
            gain = application.gain.holdsOutput ? Ramp{0, 0} : application.gain.nextRamp(frameCount, true);
            if (application.tone) tone = application.tone.get();
        }
        if (!hasData(buffer) || output.empty()) continue;
        // The tone runs on every frame, also at gain 0, so its filters and analysis stay continuous.
        const std::size_t channels = channelCount(buffer);
        addInput(buffer, output, gain, [&](std::size_t start, std::size_t count) {
            const float* first = buffer.data + start * channels;
            return tone->processBlock(first, channels >= 2 ? first + 1 : first, channels, count, state.renderScratch);
        });
    }
}

// Frames [start, start + processed.size()) of an interleaved stereo input into one interleaved
// stereo output: the arithmetic of addInputBlock, four frames per step.
void addStereoBlock(const AudioBuffer& input, const AudioBuffer& out, Ramp ramp, std::size_t start,
                    std::span<const StereoFrame> processed) {
    const std::size_t end = std::min<std::size_t>(start + processed.size(), out.frameCount());
    if (end <= start) return;
    const std::size_t samples = 2 * (end - start);
    float* target = out.data + 2 * start;
    const auto* source = reinterpret_cast<const unsigned char*>(processed.data());
    const std::size_t frames = input.frameCount();
    std::size_t i = 0;
    if (ramp.start == ramp.end || frames < 2) {
        const float g = ramp.end;
        for (; i + 8 <= samples; i += 8) {
            Floats8 y, o;
            std::memcpy(&y, source + i * sizeof(float), sizeof y);
            std::memcpy(&o, target + i, sizeof o);
            o += g * y;
            std::memcpy(target + i, &o, sizeof o);
        }
        for (; i < samples; ++i) {
            float y;
            std::memcpy(&y, source + i * sizeof(float), sizeof y);
            target[i] += g * y;
        }
        return;
    }
    const float rise = ramp.end - ramp.start;
    const auto last = static_cast<float>(frames - 1);
    for (; i + 8 <= samples; i += 8) {
        const int f = static_cast<int>(start + i / 2);
        const Floats4 position = __builtin_convertvector((Ints4{0, 1, 2, 3} + f), Floats4);
        const Floats4 g = ramp.start + rise * position / last;
        Floats8 y, o;
        std::memcpy(&y, source + i * sizeof(float), sizeof y);
        std::memcpy(&o, target + i, sizeof o);
        o += __builtin_shufflevector(g, g, 0, 0, 1, 1, 2, 2, 3, 3) * y;
        std::memcpy(target + i, &o, sizeof o);
    }
    for (; i < samples; ++i) {
        float y;
        std::memcpy(&y, source + i * sizeof(float), sizeof y);
        target[i] += rampGain(ramp, start + i / 2, frames) * y;
    }
}

void addBlock(const AudioBuffer& input, RenderBufferList outputs, Ramp ramp, std::size_t start,
              std::span<const StereoFrame> processed) {
    if (outputs.size() == 1 && hasData(outputs[0]) && channelCount(outputs[0]) == 2 && channelCount(input) == 2 &&
        input.frameCount() < (std::size_t{1} << 24)) {
        return addStereoBlock(input, outputs[0], ramp, start, processed);
    }
    addInputBlock(input, outputs, ramp, start, processed);
}

// Groups the inputs that can run side by side by shape (frame count, then sections), keeping
// input order within a group, and splits each group into passes of the kernel's width. A single
// application left over runs alone, on the wavefront of its own bank.
void planPasses(ApplicationMixScratch& scratch, std::size_t inputCount, ApplicationKernel kernel) {
    std::size_t ordered = 0;
    for (std::size_t i = 0; i < inputCount; ++i) {
        if (scratch.inputs[i].route != Route::sideBySide) continue;
        const auto& candidate = scratch.inputs[i];
        std::size_t at = ordered++;
        for (; at > 0; --at) {
            const auto& before = scratch.inputs[scratch.order[at - 1]];
            if (before.frames < candidate.frames ||
                (before.frames == candidate.frames && before.sections <= candidate.sections)) {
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
        while (group < ordered && scratch.inputs[scratch.order[group]].frames == head.frames &&
               scratch.inputs[scratch.order[group]].sections == head.sections) {
            ++group;
        }
        for (std::size_t at = first; at < group;) {
            const std::size_t count = std::min(width, group - at);
            if (count == 1 && kernel != ApplicationKernel::sse2) {
                scratch.inputs[scratch.order[at]].route = Route::alone;
            } else {
                // Two left over on the widest kernel fill the half as wide one exactly.
                const ApplicationKernel passKernel =
                    kernel == ApplicationKernel::avx512 && count == 2 ? ApplicationKernel::avx2 : kernel;
                scratch.passes[passes++] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(count), passKernel};
            }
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

    // Signal times and gain ramps in input order, as the other path takes them.
    std::size_t largestFrames = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const AudioBuffer& buffer = input[i];
        const int slot = i < state.inputApplications.size() ? state.inputApplications[i] : -1;
        Ramp gain{1, 1};
        if (slot >= 0) {
            MixerApplication& application = state.applications[static_cast<std::size_t>(slot)];
            if (isAudible(buffer)) application.lastSignal = monotonicNanoseconds(uptime.now());
            gain = application.gain.holdsOutput ? Ramp{0, 0} : application.gain.nextRamp(frameCount, true);
        }
        ApplicationMixScratch::Input& planned = scratch.inputs[i];
        planned = {&buffer, toneOf(state, i), gain, buffer.frameCount(), 0, Route::skipped};
        if (!hasData(buffer) || planned.frames == 0) continue;
        largestFrames = std::max(largestFrames, planned.frames);
        planned.route = ToneLanes::runsSideBySide(*planned.tone) ? Route::sideBySide : Route::alone;
        if (planned.route == Route::sideBySide) planned.sections = ToneLanes::sectionsOf(*planned.tone);
    }
    planPasses(scratch, input.size(), kernel);

    const DenormalsFlushed flushed;
    std::array<ToneLaneStream, ToneLanes::maximumLanes / 2> streams;
    for (std::size_t start = 0; start < largestFrames; start += ToneProcessor::blockFrames) {
        for (const ApplicationMixScratch::Pass& pass : std::span(scratch.passes.data(), scratch.passCount)) {
            const std::size_t frames = scratch.inputs[scratch.order[pass.first]].frames;
            if (start >= frames) continue;
            for (std::size_t a = 0; a < pass.count; ++a) {
                const std::size_t i = scratch.order[pass.first + a];
                const AudioBuffer& buffer = *scratch.inputs[i].buffer;
                const std::size_t channels = channelCount(buffer);
                const float* first = buffer.data + start * channels;
                streams[a] = {scratch.inputs[i].tone, first, channels >= 2 ? first + 1 : first, channels,
                              scratch.processed.data() + i * ToneProcessor::blockFrames};
            }
            ToneLanes::process(pass.kernel, std::span(streams.data(), pass.count),
                               std::min(ToneProcessor::blockFrames, frames - start), *scratch.lanes, state.renderScratch);
        }
        for (std::size_t i = 0; i < input.size(); ++i) {
            const ApplicationMixScratch::Input& planned = scratch.inputs[i];
            if (planned.route == Route::skipped || start >= planned.frames) continue;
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
    }
}

}  // namespace tessaly
