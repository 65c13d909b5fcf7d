#include "engine/bridge/ProcessTapMixer.h"

#include "engine/render/RenderCycle.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessaly {

namespace {

constexpr double defaultRampSeconds = 0.015;
// A master target closer than this to the new one is left alone, so that repeated identical
// updates never restart a ramp.
const float unchangedVolumeTolerance = std::bit_cast<float>(std::uint32_t{0x358637BD});  // 0.000001
// A routed output that rises by more than this, with protection on, ramps slowly.
const float largeRise = std::bit_cast<float>(std::uint32_t{0x3E4CCCCD});  // 0.2
constexpr double largeRiseSeconds = 0.45;

}  // namespace

ProcessTapMixer::ProcessTapMixer(const MixerConfiguration& configuration, const HostClock& hostClock,
                                 const Clock& uptime)
    : hostClock_(hostClock),
      uptime_(uptime),
      restarting_(configuration.restartPlayback),
      quitStandby_(configuration.quitStandby),
      fadeInDuration_(configuration.settings.fadeInDuration),
      configurations_(configuration.applications),
      state_(configuration, monotonicNanoseconds(uptime.now())) {}

void ProcessTapMixer::setRoutedMixers(std::vector<RoutedMixer> routed) { routed_ = std::move(routed); }

ProcessTapMixer* ProcessTapMixer::routedMixer(std::uint32_t deviceID) const {
    const auto found = std::find_if(routed_.begin(), routed_.end(),
                                    [deviceID](const RoutedMixer& r) { return r.outputDeviceID == deviceID; });
    return found == routed_.end() ? nullptr : found->mixer;
}

void ProcessTapMixer::prepare(double sampleRate) {
    OutputProcessingConfiguration processing = withState([](MixerState& s) { return s.outputProcessing; });
    auto globalTone = std::make_unique<ToneProcessor>(ToneParameters::flat(), sampleRate);
    auto unassignedTone = std::make_unique<ToneProcessor>(processing.tone, sampleRate);
    std::vector<std::pair<std::string, std::unique_ptr<ToneProcessor>>> tones;
    for (const ApplicationTapConfiguration& tap : configurations_) {
        tones.emplace_back(tap.bundleID, std::make_unique<ToneProcessor>(tap.tone, sampleRate));
    }
    const std::int64_t frames = durationFrames(fadeInDuration_.value_or(defaultRampSeconds), sampleRate);
    {
        std::lock_guard lock(mutex_);
        state_.sampleRate = sampleRate;
        std::swap(state_.globalTone, globalTone);
        std::swap(state_.unassignedTone, unassignedTone);
        // A later configuration with the same bundle identifier replaces the earlier processor.
        for (auto& [bundleID, tone] : tones) {
            if (MixerApplication* application = state_.application(bundleID)) std::swap(application->tone, tone);
        }
        state_.master.rampLengthFrames = frames;
        state_.master.remainingFrames = state_.master.current != state_.master.target ? frames : 0;
        for (MixerApplication& application : state_.applications) application.gain.rampLengthFrames = frames;
    }
    // The replaced processors are freed here, outside the lock.
}

void ProcessTapMixer::resetCallbackHealth() {
    std::lock_guard lock(mutex_);
    state_.callbackHealth = ProcessTapCallbackHealth{monotonicNanoseconds(uptime_.now()), {}, {}, 0};
}

void ProcessTapMixer::reserveRenderCapacity(std::size_t bufferCount, std::size_t samplesPerBuffer) {
    std::lock_guard lock(mutex_);
    state_.transientProtector.reserve(bufferCount, samplesPerBuffer);
}

void ProcessTapMixer::render(const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& outputTime) {
    output.clear();
    std::lock_guard lock(mutex_);
    mix(buffersOf(input), buffersOf(output), outputTime, state_, RenderClocks{hostClock_, uptime_});
}

void ProcessTapMixer::setVolume(float volume, std::optional<double> rampDuration) {
    const float gain = clampedVolume(volume);
    const float target = gain * gain;
    std::lock_guard lock(mutex_);
    GainState& master = state_.master;
    if (std::fabs(master.target - target) <= unchangedVolumeTolerance) return;
    master.rampLengthFrames = durationFrames(rampDuration.value_or(defaultRampSeconds), state_.sampleRate);
    master.isStartupFade = false;
    master.retarget(target);
}

void ProcessTapMixer::setApplicationGains(const std::vector<AudioBackendApplicationGain>& gains) {
    for (const RoutedMixer& routed : routed_) {
        const auto match = std::find_if(gains.begin(), gains.end(), [&](const AudioBackendApplicationGain& g) {
            return g.outputDeviceID && *g.outputDeviceID == routed.outputDeviceID;
        });
        if (match != gains.end()) {
            ProcessTapMixer& child = *routed.mixer;
            std::optional<double> duration;
            if (child.withState([](MixerState& s) { return s.transitionProtectionEnabled; })) {
                const float target = child.withState([](MixerState& s) { return s.master.target; });
                const float current = std::sqrt(std::isfinite(target) ? std::clamp(target, 0.0f, 1.0f) : 0.0f);
                if (match->outputVolume - current > largeRise) duration = largeRiseSeconds;
            }
            child.setVolume(match->outputVolume, duration);
        }
        routed.mixer->setApplicationGains(gains);
    }

    double sampleRate = 0;
    std::map<std::string, ToneParameters> currentTones;
    {
        std::lock_guard lock(mutex_);
        sampleRate = state_.sampleRate;
        for (const MixerApplication& application : state_.applications) {
            if (application.tone) currentTones.emplace(application.bundleID, application.tone->target());
        }
    }

    struct Item {
        const std::string* bundleID;
        float target;
        ToneProcessor::Prepared tone;
    };
    std::vector<Item> items;
    items.reserve(gains.size());
    for (const AudioBackendApplicationGain& g : gains) {
        const float gain = clampedVolume(g.gain);
        const auto current = currentTones.find(g.bundleID);
        const bool toneUnchanged = current != currentTones.end() && current->second == g.tone;
        items.push_back({&g.bundleID, gain * gain,
                         toneUnchanged ? ToneProcessor::Prepared{} : ToneProcessor::prepare(g.tone, sampleRate)});
    }

    std::vector<ToneProcessor::Retired> retired;
    retired.reserve(items.size());
    {
        std::lock_guard lock(mutex_);
        for (Item& item : items) {
            MixerApplication* application = state_.application(*item.bundleID);
            if (application == nullptr) continue;
            if (application->gain.target != item.target) {
                application->gain.isStartupFade = false;
                application->gain.retarget(item.target);
            }
            if (item.tone.bank && application->tone) {
                retired.push_back(application->tone->setPreparedTone(std::move(item.tone)));
            }
        }
    }
}

void ProcessTapMixer::beginDeviceSwitchFade(double duration) {
    if (restarting_ || quitStandby_ || !std::isfinite(duration) || !(duration > 0)) return;
    std::lock_guard lock(mutex_);
    GainState& master = state_.master;
    master.current = 0;
    master.remainingFrames = master.rampLengthFrames = durationFrames(duration, state_.sampleRate);
    master.waitsForAudibleStart = true;
    master.isStartupFade = true;
    master.holdsOutput = false;
}

void ProcessTapMixer::setTransitionProtectionEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    if (state_.transitionProtectionEnabled == enabled) return;
    state_.transitionProtectionEnabled = enabled;
    state_.transientProtector.reset();
}

void ProcessTapMixer::setDefaultOutputProcessing(const OutputProcessingConfiguration& configuration) {
    setTransitionProtectionEnabled(configuration.transitionProtectionEnabled);
    const double sampleRate = withState([](MixerState& s) { return s.sampleRate; });
    // Always rebuilt: the processor itself ignores a tone equal to the one it plays.
    ToneProcessor::Prepared tone = ToneProcessor::prepare(configuration.tone, sampleRate);
    OutputProcessingConfiguration replaced = configuration;
    ToneProcessor::Retired retired;
    {
        std::lock_guard lock(mutex_);
        if (state_.outputProcessing.nightModeEnabled != configuration.nightModeEnabled) {
            state_.loudnessBalancer = LoudnessBalancer{};
        }
        std::swap(state_.outputProcessing, replaced);
        retired = state_.unassignedTone->setPreparedTone(std::move(tone));
    }
}

void ProcessTapMixer::setRoutedOutputProcessing(const OutputProcessingConfiguration& configuration) {
    for (const RoutedMixer& routed : routed_) {
        const OutputProcessingConfiguration routedConfiguration = configuration.forRoutedOutput(routed.outputDeviceID);
        routed.mixer->setRoutedOutputProcessing(routedConfiguration);
        routed.mixer->setDefaultOutputProcessing(routedConfiguration);
    }
}

std::optional<EqualizerAnalysis> ProcessTapMixer::globalEqualizerAnalysis(bool enabled) {
    std::lock_guard lock(mutex_);
    return state_.globalTone->analysisSnapshot(enabled);
}

std::optional<EqualizerAnalysis> ProcessTapMixer::independentEqualizerAnalysis(std::uint32_t deviceID, bool enabled) {
    ProcessTapMixer* child = routedMixer(deviceID);
    return child ? child->globalEqualizerAnalysis(enabled) : std::nullopt;
}

std::optional<double> ProcessTapMixer::independentEqualizerSampleRate(std::uint32_t deviceID) {
    ProcessTapMixer* child = routedMixer(deviceID);
    if (child == nullptr) return std::nullopt;
    return child->withState([](MixerState& s) { return s.sampleRate; });
}

void ProcessTapMixer::armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> clock) {
    std::lock_guard lock(mutex_);
    std::swap(state_.quitHandoff, clock);
}

void ProcessTapMixer::disarmQuitHandoff() {
    std::shared_ptr<const QuitAudioHandoff> released;
    std::lock_guard lock(mutex_);
    std::swap(state_.quitHandoff, released);
}

std::map<std::string, std::uint64_t> ProcessTapMixer::lastApplicationSignal() {
    std::vector<std::uint64_t> times;
    {
        std::lock_guard lock(mutex_);
        times.reserve(state_.applications.size());
        for (const MixerApplication& application : state_.applications) times.push_back(application.lastSignal);
    }
    // Bundle identifiers never change after construction, so they are read without the lock.
    std::map<std::string, std::uint64_t> signal;
    for (std::size_t i = 0; i < times.size(); ++i) signal.emplace(state_.applications[i].bundleID, times[i]);
    return signal;
}

}  // namespace tessaly
