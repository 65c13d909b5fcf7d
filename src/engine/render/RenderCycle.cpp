/*
 * Renders one output cycle of a bridge. Timing is settled first, because the handoff times and the
 * output time stamp decide whether a standby bridge plays at all and at which frame its quit blend
 * begins. The inputs are then mixed into the output, which is shaped in place step by step, and
 * during a quit blend the untouched inputs are mixed in once more as raw sound. What has to last
 * from one cycle to the next, such as ramps, blend progress and callback counts, lives in
 * MixerState, so the caller must hold its lock throughout.
 */
#include "engine/render/RenderCycle.h"

#include "engine/render/ApplicationMix.h"
#include "engine/render/InputMixing.h"
#include "engine/render/OutputProcessing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tessaly {

namespace {

// Both the length of the crossfade and the delay before the quit blend starts, so the blend begins
// once the standby mixer has the output to itself.
constexpr std::uint64_t handoffCrossfadeNanoseconds = 40'000'000;

float smoothstep(float x) { return x * x * (3 - 2 * x); }

// One cycle's copy of the handoff times in nanoseconds, 0 meaning not set. Every frame of the
// cycle and the blend switch thus work from the same values.
struct HandoffWords {
    std::uint64_t commit = 0;
    std::uint64_t returnTime = 0;
};

// The 40 ms smoothstep that hands the output between two mixers at the commit time and back at
// the return time: 0 = the app's mixer alone, 1 = the standby mixer alone.
float handoffPosition(std::uint64_t t, HandoffWords words) {
    auto rise = [](std::uint64_t elapsed) {
        return smoothstep(static_cast<float>(std::min(elapsed, handoffCrossfadeNanoseconds)) /
                          static_cast<float>(handoffCrossfadeNanoseconds));
    };
    // The comparison also keeps the unsigned difference from wrapping. 10 ms after the commit the
    // ratio is 0.25 and the position 0.15625.
    float s = words.commit != 0 && t > words.commit ? rise(t - words.commit) : 0.0f;
    // Multiplying instead of replacing lets a return during the rise start from the position
    // reached, without a jump.
    if (words.returnTime != 0 && t > words.returnTime) s *= 1 - rise(t - words.returnTime);
    return s;
}

void applyHandoffCrossfade(RenderBufferList output, const MixerState& state, HandoffWords words, bool activeStandby,
                           bool hasTimeStamp, std::uint64_t t0) {
    const double rate = state.sampleRate;
    // Here the gain would be 1 for every frame, so the loop is skipped.
    const bool steadyAppOutput = !activeStandby && words.commit == 0 && words.returnTime == 0;
    if (std::isfinite(rate) && rate > 0 && !steadyAppOutput) {
        for (const AudioBuffer& buffer : output) {
            if (!hasData(buffer)) continue;
            const std::size_t frames = buffer.frameCount();
            for (std::size_t f = 0; f < frames; ++f) {
                // Each frame is weighted by its own playing time: at 48 kHz, frame 480 lies
                // 10,000,000 ns after t0.
                const auto offset = static_cast<std::uint64_t>(truncatedFrames(static_cast<double>(f) * 1e9 / rate));
                const float s = handoffPosition(t0 + offset, words);
                // The gains of the two mixers add up to 1 at any given time.
                const float gain = activeStandby ? s : 1 - s;
                if (gain != 1) scaleFrame(buffer, f, gain);
            }
        }
    }
    // Without a time stamp, t0 is just the current time and does not tell when the frames are
    // heard. A standby bridge is then silent, and the other one is too from the commit time on.
    if (!hasTimeStamp && (activeStandby || (words.commit != 0 && t0 >= words.commit))) fillWithZeros(output);
}

// A gain ramp that spans the cycle's `frames` frames (the master volume, the departure fade);
// frames beyond them (an output longer than the input) keep the ramp's end value rather than
// running past it.
void applyCycleRamp(RenderBufferList output, Ramp ramp, std::size_t frames) {
    if (ramp == Ramp{1, 1}) return;
    for (const AudioBuffer& buffer : output) {
        if (!hasData(buffer)) continue;
        const std::size_t bufferFrames = buffer.frameCount();
        for (std::size_t f = 0; f < bufferFrames; ++f) {
            scaleFrame(buffer, f, rampGain(ramp, std::min(f, frames == 0 ? 0 : frames - 1), frames));
        }
    }
}

}  // namespace

// The processed output is scaled by 1 minus the weight before the raw inputs are added with the
// weight itself; the other order would scale the raw sound as well. Without `includeRaw` the
// output simply fades.
void crossfadeToUnprocessed(ConstRenderBufferList inputs, RenderBufferList outputs, float from, float to,
                            bool includeRaw) {
    const Ramp ramp{from, to};
    for (const AudioBuffer& buffer : outputs) {
        if (!hasData(buffer)) continue;
        const std::size_t frames = buffer.frameCount();
        for (std::size_t f = 0; f < frames; ++f) scaleFrame(buffer, f, 1 - rampGain(ramp, f, frames));
    }
    if (!includeRaw || outputs.empty()) return;
    std::array<StereoFrame, ToneProcessor::blockFrames> raw;
    for (const AudioBuffer& input : inputs) {
        if (!hasData(input)) continue;
        const std::size_t channels = channelCount(input);
        addInput(input, outputs, ramp, [&](std::size_t start, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                // A mono input feeds both sides; of wider inputs, channels 0 and 1 are used.
                const float left = sampleAt(input, start + i, 0);
                raw[i] = {left, channels >= 2 ? sampleAt(input, start + i, 1) : left};
            }
            return std::span<const StereoFrame>(raw.data(), count);
        });
    }
}

void mix(ConstRenderBufferList input, RenderBufferList output, const AudioTimeStamp& outputTime, MixerState& state,
         const RenderClocks& clocks) {
    auto now = [&clocks] { return monotonicNanoseconds(clocks.uptime.now()); };
    // Counted before the early return below, so a standby bridge that is still waiting shows up as
    // rendering.
    state.callbacks.lastAt = now();
    state.callbacks.count += 1;

    // Time stamp and the lead of the output over the host clock.
    const std::size_t outputFrames = largestFrameCount(output, false);
    const bool hasTimeStamp = outputFrames > 0 && outputTime.hasHostTime();
    const std::uint64_t outputNanoseconds = hasTimeStamp ? clocks.host.hostTimeToNanoseconds(outputTime.hostTime) : 0;
    state.hasOutputTimestamp = hasTimeStamp;
    const std::uint64_t hostNow = clocks.host.currentNanoseconds();
    if (outputNanoseconds > hostNow) {
        // Keeps the largest lead seen so far.
        state.outputLeadNanoseconds = std::max(state.outputLeadNanoseconds, outputNanoseconds - hostNow);
    }

    // Handoff clock: a standby bridge plays only while a clock is armed and no intent is requested.
    HandoffWords words;
    bool activeStandby = false;
    if (state.quitHandoff) {
        words = {state.quitHandoff->commitTime(), state.quitHandoff->returnTime()};
        activeStandby = state.quitStandby && state.quitHandoff->rawIntent() == 0;
    }
    if (state.quitStandby && !activeStandby) {
        if (state.quitBlend && !state.quitBlend->holdsLevel) state.quitBlend->unityPresentedAt.reset();
        // Leaves the output as the caller passed it, and no gain ramp or fade advances while the
        // bridge waits.
        return;
    }

    // The ramps advance by this count. In a handoff or quit blend the output sets it, so the fades
    // move on even when there is no input.
    const std::size_t frames =
        activeStandby || state.quitBlend ? outputFrames : (input.empty() ? 0 : input[0].frameCount());
    const auto frameCount = static_cast<std::int64_t>(frames);
    const double rate = state.sampleRate;

    // Switch a standby bridge to its quit blend 40 ms after the commit time.
    std::int64_t offset = 0;
    if (words.commit != 0) {
        const std::uint64_t due = words.commit + handoffCrossfadeNanoseconds;
        bool switches = false;
        if (hasTimeStamp && due > outputNanoseconds) {
            // Rounded up so that no frame before the due time joins the blend. If the buffer
            // starts 5 ms early at 48 kHz, this is frame 240; of 512 frames, 272 then count toward
            // the fade.
            const double switchFrame = std::ceil(rate * static_cast<double>(due - outputNanoseconds) / 1e9);
            if (switchFrame < static_cast<double>(frames)) {
                offset = std::max<std::int64_t>(0, truncatedFrames(switchFrame));
                switches = activeStandby;
            } else {
                // The whole buffer plays before the due time, so no frames remain for the blend.
                offset = frameCount;
            }
        } else {
            switches = hasTimeStamp && activeStandby && frames >= 1;
        }
        if (switches) {
            // The switch condition stays true in later cycles, so this check keeps the fade from
            // starting over. The master jumps to its target, so no earlier volume ramp runs on
            // inside the blend.
            if (!state.quitBlend) {
                state.master.current = state.master.target;
                state.master.remainingFrames = 0;
                state.quitBlend = QuitAudioRenderProgress{state.restartPlayback, QuitAudioFade(rate), std::nullopt};
            }
            state.quitHandoffRendered = true;
        }
    }

    Ramp blend;
    if (state.quitBlend) {
        QuitAudioRenderProgress& progress = *state.quitBlend;
        const std::int64_t remaining = frameCount - offset;
        if (progress.holdsLevel) {
            blend = {0, 0};
        } else if (!hasTimeStamp || !std::isfinite(rate) || !(rate > 0) || remaining < 1) {
            // Without usable timing the blend stays at its current weight, and no time of full
            // blend is claimed.
            progress.unityPresentedAt.reset();
            blend = progress.fade.nextRamp(0);
        } else {
            blend = progress.fade.nextRamp(remaining);
            // A start weight of 1 means the whole buffer is at full blend, so the time noted is
            // its end: 512 frames at 48 kHz add 10,666,666 ns.
            if (blend.start == 1 && !progress.unityPresentedAt) {
                const auto played = static_cast<double>(remaining) * 1e9 / rate;
                progress.unityPresentedAt = outputNanoseconds + static_cast<std::uint64_t>(truncatedFrames(played));
            }
        }
    }
    state.bufferFrameCount = frameCount;

    // The applications, each through its gain ramp and tone.
    mixApplications(input, output, frameCount, state, clocks.uptime);

    applyGlobalTone(output, *state.globalTone);
    const std::uint64_t renderTime = now();
    applyOutputProcessing(output, state.outputProcessing, state.loudnessBalancer, rate);
    // A bridge in its quit blend never runs protection.
    if (!state.quitBlend && state.transitionProtectionEnabled) {
        protectPlaybackTransitions(output, rate, state.transientProtector, renderTime);
    }

    // Audibility is judged on the mix after tone, processing and protection, before the master
    // gain can silence it.
    applyCycleRamp(output, state.master.nextRamp(frameCount, anyAudible(output)), frames);

    applyVolumeBoost(output, boostFactor(state.outputProcessing.volumeBoost.value_or(1)), state.volumeBooster, rate);
    // After master volume and boost, so neither touches the raw sound, but before the limiter,
    // because several raw inputs can add up beyond full scale.
    if (state.quitBlend) crossfadeToUnprocessed(input, output, blend.start, blend.end, !state.quitRouteFadesOut);
    sanitizeAndLimit(output);
    // Last, so that it shapes exactly what is heard, boost and limiter included.
    applyCycleRamp(output, state.departure.nextRamp(frameCount, true), frames);
    if (state.quitHandoff) {
        applyHandoffCrossfade(output, state, words, activeStandby, hasTimeStamp,
                              hasTimeStamp ? outputNanoseconds : clocks.host.currentNanoseconds());
    }
}

}  // namespace tessaly
