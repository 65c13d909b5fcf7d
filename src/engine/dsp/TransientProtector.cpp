/*
 * Treats one render cycle's output buffers in place so that sound starting, stopping or jumping
 * between buffers fades or bends instead of clicking. Each cycle first fades the edges of silent
 * runs inside the new buffers, then takes one of four paths: priming, catching up, undelayed play
 * or delayed play. In the delayed path the new buffers are swapped with the held ones, so the held
 * sound is shaped with knowledge of what follows it. State between cycles lives in
 * `TransientProtector`; the held buffer must match the current shape before any path indexes it,
 * which is why the shape test comes before them.
 */
#include "engine/dsp/TransientProtector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaly {

namespace {

// The minimum wins at very low rates: the fades that divide by `length - 1` ask for at least 2
// frames, so that divisor never reaches 0. For 0.008 s at 48000 Hz the result is about 384.
std::int64_t framesAtLeast(std::int64_t minimum, double seconds, double sampleRate) {
    return std::max(minimum, truncatedFrames(sampleRate * seconds));
}

// One channel above the threshold makes the whole frame audible. A NaN sample fails the comparison
// and so does not count as audible.
bool frameIsAudible(const AudioBuffer& buffer, std::size_t frame) {
    const std::size_t channels = channelCount(buffer);
    for (std::size_t c = 0; c < channels; ++c) {
        if (std::fabs(sampleAt(buffer, frame, c)) > audibleThreshold) return true;
    }
    return false;
}

// Linear fade to 0 over the last `length` frames ending at `end` (exclusive).
void fadeOutBefore(const AudioBuffer& buffer, std::size_t end, std::size_t length) {
    // Callers pass `length` between 2 and `end`: a larger one would wrap this subtraction, and 1
    // would divide 0 by 0. With 5 frames the gains are 1, 0.75, 0.5, 0.25 and 0.
    const std::size_t first = end - length;
    for (std::size_t k = 0; k < length; ++k) {
        scaleFrame(buffer, first + k, 1 - static_cast<float>(k) / static_cast<float>(length - 1));
    }
}

// Until the first silent buffer a protector started as heard plays each buffer as it comes, and
// `pendingBuffers` holds the buffer played last: a step from it is spread out as usual. The delay
// begins at the first silent buffer, which is held back while a silent buffer of our own plays;
// when the buffer before was audible, that one fades from its last sample to 0 over 8 ms (the
// delay would have faded out the end of the buffer before, which has played already).
void playUndelayed(RenderBufferList buffers, double sampleRate, TransientProtector& p, bool incomingAudible) {
    if (!incomingAudible && !p.lastOutputWasAudible && p.heardElsewhereFrames > 0) {
        // The streams are still heard where they were: their sound comes in at its level.
        p.heardElsewhereFrames -= static_cast<std::int64_t>(largestFrameCount(buffers, true));
        p.storePending(buffers);  // its shape: the next buffer continues this priming
        fillWithZeros(buffers);
        return;
    }
    // The wait ends at the first audible buffer or once its frames are used up, and later silence
    // does not resume it.
    p.heardElsewhereFrames = 0;
    if (incomingAudible) {
        // The repair has to run before `storePending` overwrites the buffer played last. Storing
        // afterwards keeps the repaired samples, so the next joint is measured against what was
        // really played.
        if (p.lastOutputWasAudible && repairDiscontinuousBoundary(buffers, p.pendingBuffers(), sampleRate)) {
            p.protectedTransitionCount += 1;
        }
        p.storePending(buffers);
        p.pendingIsAudible = p.lastOutputWasAudible = true;
        return;
    }
    if (!p.lastOutputWasAudible) {
        p.storePending(buffers);
        fillWithZeros(buffers);
    } else {
        p.protectedTransitionCount += 1;
        // The silent buffer goes into `pending` and the output is rebuilt from the last sample
        // played, held per channel and ramped down. With 384 frames the gain runs from 383/384 to
        // 0, and frames beyond that are 0.
        const auto tail = static_cast<std::size_t>(framesAtLeast(2, 0.008, sampleRate));
        auto pending = p.pendingBuffers();
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            const AudioBuffer& buffer = buffers[b];
            const std::size_t n = buffer.frameCount();
            if (!hasData(buffer) || n == 0) continue;
            std::swap_ranges(buffer.data, buffer.data + buffer.sampleCount(), pending[b].begin());
            const std::size_t c = channelCount(buffer);
            const std::size_t length = std::min(n, tail);
            for (std::size_t k = 0; k < c; ++k) {
                // Read before the inner loop, which overwrites this very sample in its last step.
                const float last = buffer.data[(n - 1) * c + k];
                for (std::size_t t = 0; t < n; ++t) {
                    const float gain = t < length ? static_cast<float>(length - 1 - t) / static_cast<float>(length) : 0;
                    buffer.data[t * c + k] = last * gain;
                }
            }
        }
    }
    p.pendingIsAudible = p.lastOutputWasAudible = false;
    // Normally this becomes false and the next cycle takes the delayed path with the silent buffer
    // held. With `staysUndelayed` set, the protector remains on this path.
    p.playsUndelayed = p.staysUndelayed;
}

// The delayed buffer is not played: it fades out over the first 8 ms of this cycle (it continues
// what the output played last) while the incoming buffer fades in, which then plays at once, as
// it does for a protector started as heard.
void playCaughtUp(RenderBufferList buffers, double sampleRate, TransientProtector& p) {
    if (p.pendingIsAudible) p.protectedTransitionCount += 1;
    const auto fade = static_cast<std::size_t>(framesAtLeast(2, 0.008, sampleRate));
    auto pending = p.pendingBuffers();
    for (std::size_t b = 0; b < buffers.size() && b < pending.size(); ++b) {
        const AudioBuffer& buffer = buffers[b];
        if (!hasData(buffer)) continue;
        const std::size_t c = channelCount(buffer);
        const std::size_t length = std::min<std::size_t>(buffer.frameCount(), fade);
        // Frame 0 is entirely the delayed sample; at frame 96 of 384 the mix is a quarter incoming
        // and three quarters delayed. Frames after the fade are the incoming ones, untouched.
        for (std::size_t t = 0; t < length; ++t) {
            const float in = static_cast<float>(t) / static_cast<float>(length);
            for (std::size_t k = 0; k < c; ++k) {
                float& sample = buffer.data[t * c + k];
                sample = sample * in + pending[b][t * c + k] * (1 - in);
            }
        }
    }
    // The mixed result is stored, not the raw input, because the next boundary repair compares
    // against what was played.
    p.storePending(buffers);
    p.pendingIsAudible = p.lastOutputWasAudible = anyAudible(buffers);
    p.playsUndelayed = true;
}

}  // namespace

// Only a primed, delaying protector has a held buffer to fade out. An unprimed one is told instead
// to start without delay at its next priming. Both `primesAsHeard` and `staysUndelayed` are only
// ever raised here, so a later call with `forGood` false does not withdraw an earlier request.
void TransientProtector::catchUp(bool forGood) {
    catchesUp = isPrimed && !playsUndelayed;
    primesAsHeard = primesAsHeard || !isPrimed;  // the coming first priming plays at once
    staysUndelayed = staysUndelayed || forGood;
}

// `primesAsHeard` and `staysUndelayed` survive a reset, so a requested undelayed start still
// applies to the next priming.
void TransientProtector::reset() {
    pendingCount_ = 0;
    pendingIsAudible = lastOutputWasAudible = isPrimed = playsUndelayed = catchesUp = false;
    heardElsewhereFrames = 0;
    resumeFadeTotalFrames = resumeFadeRemainingFrames = 0;
    lastRenderAt.reset();
}

// Storage only grows, and reserving changes no list's size, so a buffer already held stays valid.
void TransientProtector::reserve(std::size_t bufferCount, std::size_t samplesPerBuffer) {
    if (storage_.size() < bufferCount) storage_.resize(bufferCount);
    for (auto& samples : storage_) samples.reserve(samplesPerBuffer);
}

// `assign` and `clear` keep each list's capacity, so a known shape is stored without allocating.
// Lists beyond `pendingCount_` may hold old samples, but `pendingBuffers` does not expose them.
void TransientProtector::storePending(ConstRenderBufferList buffers) {
    if (storage_.size() < buffers.size()) storage_.resize(buffers.size());
    pendingCount_ = buffers.size();
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        const AudioBuffer& buffer = buffers[b];
        std::vector<float>& samples = storage_[b];
        if (!hasData(buffer)) {
            samples.clear();
            continue;
        }
        samples.assign(buffer.data, buffer.data + buffer.sampleCount());
    }
}

bool TransientProtector::shapeDiffers(ConstRenderBufferList buffers) const {
    // Equal counts also guarantee that `storage_[b]` exists for every index below.
    if (pendingCount_ != buffers.size()) return true;
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        if (storage_[b].size() != buffers[b].sampleCount()) return true;
    }
    return false;
}

void protectPlaybackTransitions(RenderBufferList buffers, double sampleRate, TransientProtector& protector,
                                std::uint64_t renderTime) {
    TransientProtector& p = protector;
    const double largestFrames = static_cast<double>(largestFrameCount(buffers, true));
    // A gap is more than four buffer lengths, but at least 100 ms: 512 frames at 48000 Hz give
    // about 43 ms, so 100 ms applies, while 4096 frames give about 341 ms.
    const double gapSeconds = std::max(largestFrames / std::max(sampleRate, 1.0) * 4, 0.1);
    const auto gap = static_cast<std::uint64_t>(truncatedFrames(gapSeconds * 1e9));
    // The times are unsigned, so the order is tested first; a clock value that went back would
    // otherwise wrap into a huge gap. After such a gap the held buffer is stale and is dropped.
    if (p.lastRenderAt && renderTime > *p.lastRenderAt && renderTime - *p.lastRenderAt > gap) {
        p.reset();
        p.protectedTransitionCount += 1;
    }
    p.lastRenderAt = renderTime;
    // Runs before anything is stored or compared, so a held buffer already has its inner edges
    // faded when it is played a cycle later.
    p.protectedTransitionCount += static_cast<std::uint64_t>(smoothInternalSilenceEdges(buffers, sampleRate));

    const bool incomingAudible = anyAudible(buffers);
    if (p.shapeDiffers(buffers) || !p.isPrimed) {
        p.isPrimed = true;
        // The request is used up by this one priming; later shape changes prime with the delay
        // unless `staysUndelayed` is set.
        const bool primedAsHeard = std::exchange(p.primesAsHeard, false);
        if (primedAsHeard || p.staysUndelayed) {
            p.playsUndelayed = true;
            p.heardElsewhereFrames = primedAsHeard ? framesAtLeast(1, TransientProtector::heardElsewhereSeconds, sampleRate) : 0;
            // The held samples may have another shape, so this keeps `playUndelayed` from
            // repairing or fading against them.
            p.lastOutputWasAudible = false;
            playUndelayed(buffers, sampleRate, p, incomingAudible);
            return;
        }
        // A delayed priming costs one silent cycle: the input is held and zeros are played.
        // Marking the output as silent makes the held buffer fade in next time if it is audible.
        p.storePending(buffers);
        fillWithZeros(buffers);
        p.pendingIsAudible = incomingAudible;
        p.lastOutputWasAudible = false;
        p.playsUndelayed = false;
        return;
    }
    // The request is cleared even when the protector already plays undelayed, so it cannot fire in
    // a later cycle.
    if (std::exchange(p.catchesUp, false) && !p.playsUndelayed) {
        playCaughtUp(buffers, sampleRate, p);
        return;
    }
    if (p.playsUndelayed) {
        playUndelayed(buffers, sampleRate, p, incomingAudible);
        return;
    }

    bool tailFade = false;
    bool outputAudible = false;
    bool resumeFadeStarts = false;
    // A silent held buffer needs no shaping. An audible one either fades out before silence or has
    // its successor's start repaired; that repair changes the incoming buffer and is heard one
    // cycle later.
    if (p.pendingIsAudible) {
        outputAudible = true;
        if (!incomingAudible) {
            p.protectedTransitionCount += 1;
            tailFade = true;
        } else if (repairDiscontinuousBoundary(buffers, p.pendingBuffers(), sampleRate)) {
            p.protectedTransitionCount += 1;
        }
        if (!p.lastOutputWasAudible) {
            // With silence following, the transition was already counted above, so a lone audible
            // buffer between two silent ones adds just one here.
            if (incomingAudible) p.protectedTransitionCount += 1;
            resumeFadeStarts = true;
        }
    }
    if (resumeFadeStarts) {
        // At 48000 Hz this is about 1680 frames, longer than many buffers, so the remaining length
        // is carried from cycle to cycle.
        p.resumeFadeTotalFrames = p.resumeFadeRemainingFrames = framesAtLeast(2, 0.035, sampleRate);
    }

    const std::int64_t total = p.resumeFadeTotalFrames;
    const std::int64_t remaining = p.resumeFadeRemainingFrames;
    const bool fadeActive = total > 0 && remaining > 0;
    const auto tail = static_cast<std::size_t>(framesAtLeast(2, 0.008, sampleRate));
    std::size_t playedFrames = 0;
    auto pending = p.pendingBuffers();
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        const AudioBuffer& buffer = buffers[b];
        if (!hasData(buffer)) continue;
        // One swap puts the delayed samples in the output and holds the incoming ones, without
        // allocating. It relies on the equal sizes that `shapeDiffers` established.
        std::swap_ranges(buffer.data, buffer.data + buffer.sampleCount(), pending[b].begin());
        const std::size_t n = buffer.frameCount();
        if (fadeActive) {
            for (std::size_t f = 0; f < n; ++f) {
                // The ramp continues where the previous buffer stopped: after 512 of 1680 frames
                // it resumes at about 0.3. The cap at 1 covers frames past its end.
                const float gain = static_cast<float>(total - remaining + static_cast<std::int64_t>(f)) /
                                   static_cast<float>(total);
                scaleFrame(buffer, f, std::min(gain, 1.0f));
            }
        }
        if (tailFade && n >= 2) fadeOutBefore(buffer, n, std::min(n, tail));
        playedFrames = std::max(playedFrames, n);
    }

    // Incoming silence cancels the rest of the fade-in, since the next audible start begins a new
    // one. Otherwise buffers of 512 count 1680 down to 1168, 656, 144 and 0.
    p.resumeFadeRemainingFrames =
        incomingAudible ? std::max<std::int64_t>(0, remaining - static_cast<std::int64_t>(playedFrames)) : 0;
    p.lastOutputWasAudible = outputAudible;
    p.pendingIsAudible = incomingAudible;
}

std::int64_t smoothInternalSilenceEdges(RenderBufferList buffers, double sampleRate) {
    // About 24 frames at 48000 Hz. Shorter quiet stretches, such as a wave crossing zero, are left
    // alone.
    const auto minimumRun = static_cast<std::size_t>(framesAtLeast(8, 0.0005, sampleRate));
    const auto fadeOutLength = static_cast<std::size_t>(framesAtLeast(2, 0.008, sampleRate));
    const auto fadeInLength = static_cast<std::size_t>(framesAtLeast(2, 0.025, sampleRate));
    std::int64_t runs = 0;
    for (const AudioBuffer& buffer : buffers) {
        if (!hasData(buffer)) continue;
        const std::size_t n = buffer.frameCount();
        if (n <= minimumRun) continue;
        std::size_t i = 0;
        while (i < n) {
            if (frameIsAudible(buffer, i)) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && !frameIsAudible(buffer, j)) ++j;
            // A run touching the buffer's start or end is faded only on the side that has at least
            // two frames. A buffer silent throughout counts as one run and is not scaled.
            if (j - i >= minimumRun) {
                ++runs;
                if (i >= 2) fadeOutBefore(buffer, i, std::min(i, fadeOutLength));
                if (n - j >= 2) {
                    const std::size_t length = std::min(n - j, fadeInLength);
                    for (std::size_t k = 0; k < length; ++k) {
                        scaleFrame(buffer, j + k, static_cast<float>(k) / static_cast<float>(length - 1));
                    }
                }
            }
            i = j;
        }
    }
    return runs;
}

bool repairDiscontinuousBoundary(RenderBufferList buffers, std::span<const std::vector<float>> pendingBuffers,
                                 double sampleRate) {
    constexpr std::size_t activityPairs = 16;
    const std::int64_t length = truncatedFrames(sampleRate * 0.006);
    bool repaired = false;
    for (std::size_t b = 0; b < buffers.size() && b < pendingBuffers.size(); ++b) {
        const AudioBuffer& buffer = buffers[b];
        if (!hasData(buffer)) continue;
        const std::size_t c = channelCount(buffer);
        const std::vector<float>& delayed = pendingBuffers[b];
        const std::size_t m = delayed.size() / c;
        // The activity sums reach back to frame `m - 17` of the delayed buffer and forward to
        // frame 16 of the incoming one, so 19 frames suffice. The second test keeps the repair, at
        // most `m` frames long, inside the incoming buffer.
        if (m < 19 || buffer.frameCount() < m) continue;
        const std::size_t repairLength = length > 2 ? std::min(m, static_cast<std::size_t>(length)) : 2;
        float* incoming = buffer.data;
        for (std::size_t k = 0; k < c; ++k) {
            const float last = delayed[(m - 1) * c + k];
            const float previous = delayed[(m - 2) * c + k];
            // Extends the last step by one sample, limited to 0.1 so a steep ending cannot throw
            // the prediction far off. From 0.2 and 0.25 it predicts 0.3; an incoming 0 then gives
            // a jump of 0.3.
            const float predicted = last + std::clamp(last - previous, -0.1f, 0.1f);
            const float jump = predicted - incoming[k];
            float activity = 0;
            for (std::size_t t = m - activityPairs - 1; t <= m - 2; ++t) {
                activity += std::fabs(delayed[(t + 1) * c + k] - delayed[t * c + k]);
            }
            for (std::size_t t = 0; t < activityPairs; ++t) {
                activity += std::fabs(incoming[(t + 1) * c + k] - incoming[t * c + k]);
            }
            // The sum covers 32 steps, 16 on each side, so this is eight times their mean: an
            // average step of 0.01 allows a jump of 0.08. Busy material thus tolerates larger
            // steps than smooth material.
            const float threshold = activity * 0.03125f * 8;
            // Written as a negation so that a NaN jump skips the channel too. Each channel is
            // judged by itself, and 0.035 is the least jump treated.
            if (!(std::fabs(jump) > std::max(0.035f, threshold))) continue;
            // The correction fades out over 6 ms while the signal itself keeps moving: on a tone
            // whose phase jumped (a cycle lost under load) the sum would overshoot to about twice
            // the tone's level. No repaired sample is louder than the two buffers it joins.
            float loudest = 0;
            for (std::size_t t = 0; t < m; ++t) loudest = std::max(loudest, std::fabs(delayed[t * c + k]));
            for (std::size_t t = 0; t < buffer.frameCount(); ++t) loudest = std::max(loudest, std::fabs(incoming[t * c + k]));
            const float bound = std::min(loudest, 1.0f);
            for (std::size_t t = 0; t < repairLength; ++t) {
                // The first sample receives the whole jump and lands on the prediction, unless the
                // bound stops it; the last receives no correction.
                const float correction = jump * (1 - static_cast<float>(t) / static_cast<float>(repairLength - 1));
                incoming[t * c + k] = std::clamp(incoming[t * c + k] + correction, -bound, bound);
            }
            repaired = true;
        }
    }
    return repaired;
}

}  // namespace tessaly
