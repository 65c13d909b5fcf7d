/*
 * Renders the audio of one output and lets its owner change volumes, tones and applications while
 * the rendering goes on. Each cycle passes through render, which mixes from state_, applies a
 * crossfade and publishes a status. Control methods build what they need first, then alter state_
 * inside betweenCycles, and free what was replaced afterwards. Readers share the published status
 * and spectrum under readers_, while crossfade, health times and rates travel through atomics. A
 * change of applications is begun first, then committed or abandoned.
 */
#include "engine/bridge/ProcessTapMixer.h"

#include "engine/render/RenderCycle.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace tessaly {

namespace {

// The ramp where no other duration is given: 720 frames at 48 kHz.
constexpr double defaultRampSeconds = 0.015;
// A master target closer than this to the new one is left alone, so that repeated identical
// updates never restart a ramp.
const float unchangedVolumeTolerance = std::bit_cast<float>(std::uint32_t{0x358637BD});  // 0.000001
// A routed output that rises by more than this, with protection on, ramps slowly.
const float largeRise = std::bit_cast<float>(std::uint32_t{0x3E4CCCCD});  // 0.2
constexpr double largeRiseSeconds = 0.45;
// Stands in expectedSince_ for "no callbacks expected". The largest value is used because no
// uptime in nanoseconds gets near it.
constexpr std::uint64_t notExpected = std::numeric_limits<std::uint64_t>::max();

// Applications that may join a running mixer beyond those it was built with.
constexpr std::size_t joiningApplications = 64;

// lastSignal gets its full size here, so that publishStatus can fill it without allocating on the
// render thread. With 3 applications it has 67 entries, of which signalCount marks the first 3 as
// in use.
RenderStatus initialStatus(const MixerState& state) {
    RenderStatus status;
    status.lastSignal.assign(state.applications.size() + joiningApplications, 0);
    status.signalCount = state.applications.size();
    return status;
}

// Keeps the order of state.applications: position i here names lastSignal[i] in the status.
std::vector<std::string> bundleIDsOf(const MixerState& state) {
    std::vector<std::string> ids;
    for (const MixerApplication& application : state.applications) ids.push_back(application.bundleID);
    return ids;
}

}  // namespace

// Several members are derived from state_, so the class must declare it ahead of them: members are
// initialised in the order of their declaration, not in the order of this list.
ProcessTapMixer::ProcessTapMixer(const MixerConfiguration& configuration, const HostClock& hostClock,
                                 const Clock& uptime)
    : hostClock_(hostClock),
      uptime_(uptime),
      restarting_(configuration.restartPlayback),
      quitStandby_(configuration.quitStandby),
      fadeInDuration_(configuration.settings.fadeInDuration),
      includesOtherAudio_(configuration.includesOtherAudio),
      configurations_(configuration.applications),
      state_(configuration),
      signalBundleIDs_(bundleIDsOf(state_)),
      signalCapacity_(state_.applications.size() + joiningApplications),
      sampleRate_(state_.sampleRate),
      analysisRate_(state_.globalTone->sampleRate()),
      startedAt_(monotonicNanoseconds(uptime.now())),
      expectedSince_(notExpected),
      status_(initialStatus(state_)),
      analysis_(std::make_unique<TripleBuffer<EqualizerAnalysisFrames>>()) {}

// The entries hold plain pointers, so the routed mixers must stay alive for as long as this one
// can reach them.
void ProcessTapMixer::setRoutedMixers(std::vector<RoutedMixer> routed) { routed_ = std::move(routed); }

void ProcessTapMixer::setRenderGate(RenderGate gate) {
    std::lock_guard control(controlMutex_);
    renderGate_ = std::move(gate);
}

// Null means that no route leads to this device; the equalizer queries below turn that into an
// empty result.
ProcessTapMixer* ProcessTapMixer::routedMixer(std::uint32_t deviceID) const {
    const auto found = std::find_if(routed_.begin(), routed_.end(),
                                    [deviceID](const RoutedMixer& r) { return r.outputDeviceID == deviceID; });
    return found == routed_.end() ? nullptr : found->mixer;
}

// Moves the mixer to a new sample rate. Every tone processor is built for the new rate before the
// change, so that only swaps and a few numbers are left to do between the cycles.
void ProcessTapMixer::prepare(double sampleRate) {
    OutputProcessingConfiguration processing = withState([](MixerState& s) { return s.outputProcessing; });
    // Built flat, unlike the one for unassigned audio, which takes the configured tone.
    // publishStatus reads the spectrum from this processor.
    auto globalTone = std::make_unique<ToneProcessor>(ToneParameters::flat(), sampleRate);
    auto unassignedTone = std::make_unique<ToneProcessor>(processing.tone, sampleRate);
    std::vector<std::pair<std::string, std::unique_ptr<ToneProcessor>>> tones;
    for (const ApplicationTapConfiguration& tap : configurations_) {
        tones.emplace_back(tap.bundleID, std::make_unique<ToneProcessor>(tap.tone, sampleRate));
    }
    const std::int64_t frames = durationFrames(fadeInDuration_.value_or(defaultRampSeconds), sampleRate);
    betweenCycles([&](MixerState& state) {
        state.sampleRate = sampleRate;
        std::swap(state.globalTone, globalTone);
        std::swap(state.unassignedTone, unassignedTone);
        // A later configuration with the same bundle identifier replaces the earlier processor.
        for (auto& [bundleID, tone] : tones) {
            // An application the state does not know is passed over, and its unused processor is
            // freed with the list.
            if (MixerApplication* application = state.application(bundleID)) std::swap(application->tone, tone);
        }
        state.master.rampLengthFrames = frames;
        // What was left of a ramp was counted in frames of the old rate, so an unfinished ramp
        // gets the full new length. A gain already at its target has nothing left to do.
        state.master.remainingFrames = state.master.current != state.master.target ? frames : 0;
        for (MixerApplication& application : state.applications) application.gain.rampLengthFrames = frames;
        sampleRate_.store(sampleRate, std::memory_order_release);
        // Asked of the processor itself, since its rate need not be the one it was built with.
        analysisRate_.store(state.globalTone->sampleRate(), std::memory_order_release);
    });
    // The replaced processors are freed here, after the change.
}

// Starts the health record afresh, with no callbacks counted and none expected.
void ProcessTapMixer::resetCallbackHealth() {
    betweenCycles([this](MixerState& state) {
        // The new epoch sets old reports apart: if epoch 4 had 900 callbacks, epoch 5 starts at 0,
        // and a status still published under 4 is ignored by callbackHealth. The empty lastAt also
        // makes beginDeparture refuse until a cycle has rendered.
        state.callbacks = RenderCallbacks{state.callbacks.epoch + 1, 0, std::nullopt};
        startedAt_.store(monotonicNanoseconds(uptime_.now()), std::memory_order_release);
        expectedSince_.store(notExpected, std::memory_order_release);
        // Published counts of an earlier epoch read as none from here on.
        callbackEpoch_.store(state.callbacks.epoch, std::memory_order_release);
    });
}

void ProcessTapMixer::setCallbacksExpected(bool expected) {
    if (!expected) return expectedSince_.store(notExpected, std::memory_order_release);
    std::uint64_t none = notExpected;
    // Takes the time only if none is set. Repeated calls with true keep the first moment, so the
    // wait for a callback is measured from there and is not put off by each call.
    expectedSince_.compare_exchange_strong(none, monotonicNanoseconds(uptime_.now()), std::memory_order_acq_rel);
}

void ProcessTapMixer::reserveRenderCapacity(std::size_t bufferCount, std::size_t samplesPerBuffer) {
    betweenCycles([&](MixerState& state) { state.transientProtector.reserve(bufferCount, samplesPerBuffer); });
}

// One render cycle. The order counts: mix fills the cleared output, the crossfade then scales the
// finished sound, and the status goes out once the state holds this cycle's results.
void ProcessTapMixer::render(const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& outputTime) {
    output.clear();
    // Ahead of mix, so that an input layout taken up here already applies to the buffers of this
    // cycle.
    state_.adoptNextInputs(input.count);
    // Relaxed is enough: the flag guards no other data, and seeing it a cycle late only delays the
    // spectrum.
    state_.globalTone->setAnalysisEnabled(analysisWanted_.load(std::memory_order_relaxed));
    mix(buffersOf(input), buffersOf(output), outputTime, state_, RenderClocks{hostClock_, uptime_});
    applyCrossfade(output, outputTime);
    publishStatus();
    if (outputTime.hasSampleTime()) {
        const std::uint32_t frames = output.frameCount();
        // The frame count is stored before the end, whose release makes it visible to
        // lastRenderedCycle. A cycle at sample 48000 with 512 frames gives an end of 48512. A
        // cycle without a sample time leaves both values as they were.
        renderedFrames_.store(frames, std::memory_order_relaxed);
        renderedEnd_.store(outputTime.sampleTime + frames, std::memory_order_release);
    }
}

// Fades by the device's sample time rather than by counting cycles, so that two mixers given the
// same start and length stay in step even if their cycles differ in size.
void ProcessTapMixer::applyCrossfade(AudioBufferList& output, const AudioTimeStamp& outputTime) {
    // The acquire pairs with the release in setCrossfade: whoever sees the new mode also sees its
    // start and length.
    const Crossfade crossfade = crossfade_.load(std::memory_order_acquire);
    if (crossfade == Crossfade::none) return;
    if (crossfade == Crossfade::held || !outputTime.hasSampleTime()) {
        // Without a sample time there is nothing to time it by: the rising side waits, the falling one is done.
        if (crossfade != Crossfade::rising) output.clear();
        return;
    }
    const double start = crossfadeStart_.load(std::memory_order_relaxed);
    // At least 1, since the length is a divisor below.
    const auto length = static_cast<double>(std::max<std::int64_t>(crossfadeFrames_.load(std::memory_order_relaxed), 1));
    const bool rising = crossfade == Crossfade::rising;
    for (std::uint32_t b = 0; b < output.count; ++b) {
        AudioBuffer& buffer = output[b];
        if (buffer.data == nullptr) continue;
        const std::uint32_t channels = std::max<std::uint32_t>(buffer.channels, 1);
        const std::uint32_t frames = buffer.frameCount();
        for (std::uint32_t f = 0; f < frames; ++f) {
            // Clamped, so the same formula serves before and after the fade. With start 1000 and
            // length 1440, sample 1720 is halfway and both sides have gain 0.5. Before the start
            // the rising side is silent and the falling one full; past the end it is the reverse,
            // and it stays so without the mode being changed.
            const double through = std::clamp((outputTime.sampleTime + f - start) / length, 0.0, 1.0);
            const auto gain = static_cast<float>(rising ? through : 1.0 - through);
            // Samples are interleaved, so all channels of a frame share one gain.
            for (std::uint32_t c = 0; c < channels; ++c) buffer.data[f * channels + c] *= gain;
        }
    }
}

// Silences the output from the next cycle on, until setCrossfade is called. Mixing goes on
// meanwhile, so the callback count and the rendered end still advance and the owner can tell that
// this side is ready.
void ProcessTapMixer::holdForCrossfade() { crossfade_.store(Crossfade::held, std::memory_order_release); }

// Also ends a hold without a fade: with start 0, 1 frame and rising, every sample from 1 on has
// full gain.
void ProcessTapMixer::setCrossfade(double startSample, std::int64_t frames, bool rising) {
    crossfadeStart_.store(startSample, std::memory_order_relaxed);
    crossfadeFrames_.store(std::max<std::int64_t>(frames, 1), std::memory_order_relaxed);
    // Stored last, with release, so that the render thread cannot meet the new mode with the
    // previous start or length.
    crossfade_.store(rising ? Crossfade::rising : Crossfade::falling, std::memory_order_release);
}

std::optional<ProcessTapMixer::RenderedCycle> ProcessTapMixer::lastRenderedCycle() const {
    const double end = renderedEnd_.load(std::memory_order_acquire);
    // A negative end means that no cycle with a sample time has rendered yet.
    if (end < 0) return std::nullopt;
    return RenderedCycle{end, renderedFrames_.load(std::memory_order_relaxed)};
}

// Runs at the end of each cycle on the render thread. Nothing here takes readers_, so a reader
// holding that lock does not hold up the audio.
void ProcessTapMixer::publishStatus() {
    // The slot may hold an older status, so each field has to be written anew; a field added to
    // RenderStatus needs its line here.
    RenderStatus& status = status_.writeSlot();
    status.callbacks = state_.callbacks;
    status.hasOutputTimestamp = state_.hasOutputTimestamp;
    status.bufferFrameCount = state_.bufferFrameCount;
    status.protectedTransitionCount = state_.transientProtector.protectedTransitionCount;
    status.outputLeadNanoseconds = state_.outputLeadNanoseconds;
    status.quitHandoffRendered = state_.quitHandoffRendered;
    // Bounded by the storage set aside at construction, which the loop must not overrun.
    status.signalCount = std::min(status.lastSignal.size(), state_.applications.size());
    for (std::size_t i = 0; i < status.signalCount; ++i) status.lastSignal[i] = state_.applications[i].lastSignal;
    status_.publish();

    ToneProcessor& spectrumTap = *state_.globalTone;
    if (!spectrumTap.analysisEnabled()) return;
    spectrumTap.copyAnalysis(analysis_->writeSlot());
    analysis_->publish();
    // A maximum, so that a peak the reader has not taken yet is never lowered.
    const float peak = spectrumTap.takeAnalysisPeak();
    // A failed exchange reloads reported, and the loop judges again. If 0.4 is stored and the peak
    // is 0.7, then 0.7 goes in. If the reader has just taken the value and left 0, the retry still
    // stores 0.7 for its next call.
    float reported = analysisPeak_.load(std::memory_order_relaxed);
    while (peak > reported && !analysisPeak_.compare_exchange_weak(reported, peak, std::memory_order_relaxed)) {
    }
}

void ProcessTapMixer::setVolume(float volume, std::optional<double> rampDuration) {
    const float gain = clampedVolume(volume);
    // The volume is squared into the gain applied to samples: volume 0.5 becomes gain 0.25.
    const float target = gain * gain;
    betweenCycles([&](MixerState& state) {
        // Leaving here also spares a start-up fade on its way to this same target, which
        // retargetMaster would mark as over.
        if (std::fabs(state.master.target - target) <= unchangedVolumeTolerance) return;
        retargetMaster(target, rampDuration);
    });
}

// Writes state_ directly, so it may only be called from inside betweenCycles. It also ends the
// start-up fade's standing: from here on the ramp counts as an ordinary volume change.
void ProcessTapMixer::retargetMaster(float target, std::optional<double> rampDuration) {
    GainState& master = state_.master;
    master.rampLengthFrames = durationFrames(rampDuration.value_or(defaultRampSeconds), state_.sampleRate);
    master.isStartupFade = false;
    master.retarget(target);
}

void ProcessTapMixer::setRoutedOutputVolume(float volume) {
    const float gain = clampedVolume(volume);
    const float target = gain * gain;
    betweenCycles([&](MixerState& state) {
        GainState& master = state.master;
        if (std::fabs(master.target - target) <= unchangedVolumeTolerance) return;
        std::optional<double> duration;
        if (state.transitionProtectionEnabled) {
            // Undoes the squaring to compare on the volume scale; a target that is not finite
            // counts as silence. From target 0.25, volume 0.5, a move to 0.8 rises by 0.3 and
            // takes 0.45 s, while a move to 0.6 rises by 0.1 and keeps the default ramp. A fall is
            // never slowed.
            const float current = std::sqrt(std::isfinite(master.target) ? std::clamp(master.target, 0.0f, 1.0f) : 0.0f);
            if (volume - current > largeRise) duration = largeRiseSeconds;
        }
        retargetMaster(target, duration);
    });
}

// Works in three steps: note between cycles which tones differ, prepare those outside, then
// install them between cycles. Routed mixers come first and get the whole list, since each passes
// over applications it does not have.
void ProcessTapMixer::setApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) {
    for (const RoutedMixer& routed : routed_) {
        const auto match = std::find_if(gains.begin(), gains.end(), [&](const AudioBackendApplicationGain& g) {
            return g.outputDeviceID && *g.outputDeviceID == routed.outputDeviceID;
        });
        // The first entry naming the device decides the output's volume; without one the volume
        // stays as it is.
        if (match != gains.end()) routed.mixer->setRoutedOutputVolume(match->outputVolume);
        routed.mixer->setApplicationGains(gains);
    }

    // Compared between cycles without copying any tone, so that nothing allocates there.
    std::vector<char> toneUnchanged(gains.size(), 0);
    betweenCycles([&](MixerState& state) {
        for (std::size_t i = 0; i < gains.size(); ++i) {
            const MixerApplication* application = state.application(gains[i].bundleID);
            toneUnchanged[i] = application && application->tone && application->tone->target() == gains[i].tone;
        }
    });
    const double sampleRate = this->sampleRate();

    struct Item {
        // Points into gains, which outlives the items.
        const std::string* bundleID;
        float target;
        ToneProcessor::Prepared tone;
    };
    std::vector<Item> items;
    items.reserve(gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const AudioBackendApplicationGain& g = gains[i];
        const float gain = clampedVolume(g.gain);
        // An empty Prepared has no bank, which tells the last step to leave the tone alone. It
        // spares the work of preparing a tone that is already the target.
        items.push_back({&g.bundleID, gain * gain,
                         toneUnchanged[i] ? ToneProcessor::Prepared{} : ToneProcessor::prepare(g.tone, sampleRate)});
    }

    // Declared outside the change and reserved in full, so that between the cycles nothing is
    // allocated and the replaced tones are freed only when this method returns.
    std::vector<ToneProcessor::Retired> retired;
    retired.reserve(items.size());
    betweenCycles([&](MixerState& state) {
        for (Item& item : items) {
            MixerApplication* application = state.application(*item.bundleID);
            if (application == nullptr) continue;
            // An equal target is left alone, so that resending the same gains does not disturb a
            // ramp under way.
            if (application->gain.target != item.target) {
                application->gain.isStartupFade = false;
                application->gain.retarget(item.target);
            }
            if (item.tone.bank && application->tone) {
                retired.push_back(application->tone->setPreparedTone(std::move(item.tone)));
            }
        }
    });
}

// Restarts the master gain from silence. The target stays as it was, so the fade climbs to the
// volume already set. A restarting or quit-standby mixer takes no such fade, nor does a duration
// that is zero, negative or not finite.
void ProcessTapMixer::beginDeviceSwitchFade(double duration) {
    if (restarting_ || quitStandby_ || !std::isfinite(duration) || !(duration > 0)) return;
    betweenCycles([&](MixerState& state) {
        GainState& master = state.master;
        master.current = 0;
        master.remainingFrames = master.rampLengthFrames = durationFrames(duration, state.sampleRate);
        master.waitsForAudibleStart = true;
        master.isStartupFade = true;
        master.holdsOutput = false;
    });
}

// Fades the output towards silence through a gain of its own, so that the master volume is
// untouched and endDeparture can bring the sound back. True means that the caller may wait for
// hasDeparted.
bool ProcessTapMixer::beginDeparture(double duration, std::uint64_t renderedSince) {
    if (restarting_ || quitStandby_) return false;
    return betweenCycles([&](MixerState& state) {
        // Without a recent cycle nobody would carry out the fade, and waiting for it would be in
        // vain. If renderedSince lies 40 ms back and the last cycle 100 ms back, the answer is
        // false.
        if (state.quitHandoff || !state.callbacks.lastAt || *state.callbacks.lastAt < renderedSince) return false;
        GainState& departure = state.departure;
        departure.rampLengthFrames = durationFrames(duration, state.sampleRate);
        departure.retarget(0);
        return true;
    });
}

void ProcessTapMixer::endDeparture() {
    betweenCycles([](MixerState& state) { state.departure.retarget(1); });
}

bool ProcessTapMixer::hasDeparted() {
    return betweenCycles([](MixerState& state) {
        const GainState& departure = state.departure;
        // Both are needed: a target of 0 only says that silence was asked for, and a current gain
        // of 0 that it was reached. After endDeparture the target is 1, so this is false even
        // before the sound has risen.
        return departure.target == 0 && departure.current == 0;
    });
}

void ProcessTapMixer::setTransitionProtectionEnabled(bool enabled) {
    betweenCycles([&](MixerState& state) {
        // Repeating the present setting must not reset the protector in the middle of its work.
        if (state.transitionProtectionEnabled == enabled) return;
        state.transitionProtectionEnabled = enabled;
        state.transientProtector.reset();
    });
}

// Returns the callback count at the moment of the request, so that the caller can wait for a cycle
// rendered after it: given 120, it waits for 121. Empty means there is nothing to wait for,
// because protection is off or the protector is not catching up.
std::optional<std::uint64_t> ProcessTapMixer::catchUpBeforeGivingBack(bool forGood) {
    std::optional<std::uint64_t> after;
    betweenCycles([&](MixerState& state) {
        state.transientProtector.catchUp(forGood);
        if (state.transitionProtectionEnabled && state.transientProtector.catchesUp) after = state.callbacks.count;
    });
    return after;
}

void ProcessTapMixer::setDefaultOutputProcessing(const OutputProcessingConfiguration& configuration) {
    setTransitionProtectionEnabled(configuration.transitionProtectionEnabled);
    // Always rebuilt: the processor itself ignores a tone equal to the one it plays.
    ToneProcessor::Prepared tone = ToneProcessor::prepare(configuration.tone, sampleRate());
    // This copy is made outside the change. The swap then leaves the previous configuration in it,
    // to be freed on this thread.
    OutputProcessingConfiguration replaced = configuration;
    ToneProcessor::Retired retired;
    betweenCycles([&](MixerState& state) {
        // Compared before the swap below, while the state still holds the previous setting. Only a
        // real change of night mode discards what the balancer has gathered.
        if (state.outputProcessing.nightModeEnabled != configuration.nightModeEnabled) {
            state.loudnessBalancer = LoudnessBalancer{};
        }
        std::swap(state.outputProcessing, replaced);
        retired = state.unassignedTone->setPreparedTone(std::move(tone));
    });
}

// Leaves this mixer's own processing alone. Each routed mixer gets the configuration derived for
// its device, first for its own routes and then for itself.
void ProcessTapMixer::setRoutedOutputProcessing(const OutputProcessingConfiguration& configuration) {
    for (const RoutedMixer& routed : routed_) {
        const OutputProcessingConfiguration routedConfiguration = configuration.forRoutedOutput(routed.outputDeviceID);
        routed.mixer->setRoutedOutputProcessing(routedConfiguration);
        routed.mixer->setDefaultOutputProcessing(routedConfiguration);
    }
}

std::optional<EqualizerAnalysis> ProcessTapMixer::globalEqualizerAnalysis(bool enabled) {
    // The render thread picks the wish up in its next cycle, so the first call after switching on
    // may still read earlier frames.
    analysisWanted_.store(enabled, std::memory_order_relaxed);
    if (!enabled) return std::nullopt;
    std::lock_guard readers(readers_);
    return EqualizerAnalysis::of(analysis_->read(), analysisRate_.load(std::memory_order_acquire),
                                 analysisPeak_.exchange(0, std::memory_order_relaxed));
}

std::optional<EqualizerAnalysis> ProcessTapMixer::independentEqualizerAnalysis(std::uint32_t deviceID, bool enabled) {
    ProcessTapMixer* child = routedMixer(deviceID);
    return child ? child->globalEqualizerAnalysis(enabled) : std::nullopt;
}

std::optional<double> ProcessTapMixer::independentEqualizerSampleRate(std::uint32_t deviceID) const {
    ProcessTapMixer* child = routedMixer(deviceID);
    if (child == nullptr) return std::nullopt;
    return child->sampleRate();
}

void ProcessTapMixer::armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> clock) {
    // The clock it replaces is released here, after the change.
    betweenCycles([&](MixerState& state) { std::swap(state.quitHandoff, clock); });
}

// While a handoff is armed beginDeparture refuses, so disarming makes departures possible again.
// The reference is dropped after the change, not between cycles.
void ProcessTapMixer::disarmQuitHandoff() {
    std::shared_ptr<const QuitAudioHandoff> released;
    betweenCycles([&](MixerState& state) { std::swap(state.quitHandoff, released); });
}

// Returns a copy made under the lock, because a later read may put the shared slot to other use.
RenderStatus ProcessTapMixer::status() const {
    std::lock_guard readers(readers_);
    return status_.read();
}

ProcessTapCallbackHealth ProcessTapMixer::callbackHealth() const {
    const std::uint64_t epoch = callbackEpoch_.load(std::memory_order_acquire);
    const std::uint64_t expected = expectedSince_.load(std::memory_order_acquire);
    ProcessTapCallbackHealth health;
    health.startedAt = startedAt_.load(std::memory_order_acquire);
    if (expected != notExpected) health.expectedSince = expected;
    std::lock_guard readers(readers_);
    const RenderStatus& published = status_.read();
    // A status from another epoch predates the reset, so its count and times are left out and the
    // result looks like that of a mixer that has not rendered yet.
    if (published.callbacks.epoch == epoch) {
        health.lastCallbackAt = published.callbacks.lastAt;
        health.callbackCount = published.callbacks.count;
        health.lastCallbackTimed = published.hasOutputTimestamp;
    }
    return health;
}

std::map<std::string, std::uint64_t> ProcessTapMixer::lastApplicationSignal() const {
    std::lock_guard readers(readers_);
    const RenderStatus& current = status_.read();
    // Entries are only ever appended, so the first signalCount identifiers name them.
    std::map<std::string, std::uint64_t> signal;
    // The shorter of the two counts: beginApplicationChange enlarges the state before the list of
    // names, so a cycle in between may report 4 signals while only 3 have a name. The fourth
    // appears once its name is in.
    for (std::size_t i = 0; i < std::min(current.signalCount, signalBundleIDs_.size()); ++i) {
        signal.emplace(signalBundleIDs_[i], current.lastSignal[i]);
    }
    return signal;
}

// ---- Applications joining and leaving

namespace {
std::vector<std::string> distinctNewBundleIDs(const std::vector<std::string>& known,
                                              const std::vector<ApplicationTapConfiguration>& applications) {
    std::vector<std::string> joining;
    for (const ApplicationTapConfiguration& tap : applications) {
        // Looks in both lists, so an identifier configured twice joins once, at the place of its
        // first appearance.
        if (std::find(known.begin(), known.end(), tap.bundleID) == known.end() &&
            std::find(joining.begin(), joining.end(), tap.bundleID) == joining.end()) {
            joining.push_back(tap.bundleID);
        }
    }
    return joining;
}
}  // namespace

// To be asked before beginApplicationChange, which does not check. Applications that leave keep
// their entry, so room is used up over the mixer's life: built with 3, it has room for 67
// different identifiers, and one that comes back takes no new place.
bool ProcessTapMixer::canTakeApplications(const std::vector<ApplicationTapConfiguration>& applications) const {
    std::lock_guard readers(readers_);
    return signalBundleIDs_.size() + distinctNewBundleIDs(signalBundleIDs_, applications).size() <= signalCapacity_;
}

// First half of a change: adds the newcomers and leaves the new input layout for the render thread
// to take up. commitApplicationChange or abandonApplicationChange must follow. Applications that
// leave only lose their input; their gain, tone and last signal stay.
void ProcessTapMixer::beginApplicationChange(const std::vector<ApplicationTapConfiguration>& applications) {
    std::vector<std::string> known;
    {
        std::lock_guard readers(readers_);
        known = signalBundleIDs_;
    }
    const std::vector<std::string> joining = distinctNewBundleIDs(known, applications);
    const double rate = sampleRate();
    const std::int64_t rampFrames = durationFrames(fadeInDuration_.value_or(defaultRampSeconds), rate);

    // Everything the change hands over is built here; between the cycles only moves and swaps.
    std::vector<std::string> ids = known;
    // Newcomers go to the end, so existing applications keep their positions, on which the input
    // layouts and lastSignal depend.
    ids.insert(ids.end(), joining.begin(), joining.end());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < ids.size(); ++i) index.emplace(ids[i], i);
    std::vector<MixerApplication> grown;
    // Reserved here because the push_backs into it happen between the cycles, where nothing may
    // allocate.
    grown.reserve(ids.size());
    std::vector<MixerApplication> newcomers;
    for (const std::string& bundleID : joining) {
        // The last configuration of a bundle identifier counts, as when the mixer is built.
        const auto tap = std::find_if(applications.rbegin(), applications.rend(),
                                      [&](const ApplicationTapConfiguration& t) { return t.bundleID == bundleID; });
        const float g = clampedVolume(tap->gain);
        GainState gain;
        // Current and target are equal, so a newcomer plays at its own gain at once, without a
        // ramp: a gain of 0.5 gives 0.25 for both.
        gain.current = gain.target = g * g;
        gain.rampLengthFrames = rampFrames;
        newcomers.push_back({bundleID, gain, std::make_unique<ToneProcessor>(tap->tone, rate), 0});
    }
    std::vector<int> inputs;
    // One entry per input, in tap order, with -1 for the one that carries all other audio. With
    // other audio and taps for the applications at 0 and 3, the layout is -1, 0, 3.
    if (includesOtherAudio_) inputs.push_back(-1);
    for (const ApplicationTapConfiguration& tap : applications) inputs.push_back(static_cast<int>(index.at(tap.bundleID)));
    const std::size_t capacity = betweenCycles([](MixerState& state) { return state.applicationScratch.inputCapacity(); });
    std::optional<ApplicationMixScratch> scratch;
    // Replaced only when too small for the new inputs, and then with 64 to spare, so that the next
    // few changes can do without.
    if (capacity < inputs.size()) {
        scratch.emplace();
        scratch->reserve(inputs.size() + joiningApplications);
    }

    betweenCycles([&](MixerState& state) {
        // Existing entries first, then newcomers: the same order as ids, from which index was
        // built.
        for (MixerApplication& application : state.applications) grown.push_back(std::move(application));
        for (MixerApplication& application : newcomers) grown.push_back(std::move(application));
        state.replaceApplications(grown, index);
        state.nextInputApplications.swap(inputs);
        // Set after the layout is in place; commit and abandon use this mark to tell whether a
        // cycle has taken it up.
        state.nextInputsState = MixerState::NextInputs::waiting;
        if (scratch) std::swap(state.applicationScratch, *scratch);
    });
    {
        std::lock_guard readers(readers_);
        signalBundleIDs_ = std::move(ids);
    }
    // Set aside until the commit, so applications() goes on reporting the previous set.
    nextConfigurations_ = applications;
    // The replaced storage (emptied entries, the old index and scratch) is freed here.
}

// Makes the begun change final. If a cycle has already taken the new layout, it is in
// inputApplications and must not be swapped again.
void ProcessTapMixer::commitApplicationChange() {
    betweenCycles([](MixerState& state) {
        // Nothing rendered the new layout yet (the output stands still): it is in force from now on.
        if (state.nextInputsState == MixerState::NextInputs::waiting) state.inputApplications.swap(state.nextInputApplications);
        state.nextInputsState = MixerState::NextInputs::none;
    });
    configurations_ = std::move(nextConfigurations_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    nextConfigurations_.clear();
}

void ProcessTapMixer::abandonApplicationChange() {
    betweenCycles([](MixerState& state) {
        // Once taken, the previous layout lies in nextInputApplications, and swapping brings it
        // back. A layout still waiting was never in force and needs no undoing. The newcomers'
        // entries stay, so a later attempt finds them known.
        if (state.nextInputsState == MixerState::NextInputs::taken) state.inputApplications.swap(state.nextInputApplications);
        state.nextInputsState = MixerState::NextInputs::none;
    });
    nextConfigurations_.clear();
}

std::vector<ApplicationTapConfiguration> ProcessTapMixer::applications() const { return configurations_; }

}  // namespace tessaly
