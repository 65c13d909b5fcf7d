#include "engine/render/MixerState.h"

namespace tessaly {

namespace {
constexpr double unpreparedRate = 48000;
constexpr std::int64_t unpreparedRampFrames = 720;  // 15 ms at 48 kHz
// Room for the delayed buffer of transition protection up to 2048 interleaved stereo frames or
// 4096 frames per channel buffer, so that priming at the usual shapes allocates nothing on the
// render thread; ProcessTapMixer::reserveRenderCapacity makes room for larger ones.
constexpr std::size_t reservedProtectionBuffers = 2;
constexpr std::size_t reservedProtectionSamples = 4096;
// Input buffers beyond the configured taps that the application stage still takes side by side.
constexpr std::size_t spareInputs = 8;
}  // namespace

MixerState::MixerState(const MixerConfiguration& configuration)
    : restartPlayback(configuration.restartPlayback),
      quitStandby(configuration.quitStandby),
      quitRouteFadesOut(configuration.quitStandby && !configuration.includesOtherAudio),
      globalTone(std::make_unique<ToneProcessor>(ToneParameters::flat(), unpreparedRate)),
      unassignedTone(std::make_unique<ToneProcessor>(ToneParameters::flat(), unpreparedRate)),
      sampleRate(unpreparedRate),
      transitionProtectionEnabled(configuration.settings.transitionProtectionEnabled),
      volumeBooster(VolumeBoostProcessor::startingAt(configuration.settings.outputProcessing.volumeBoost.value_or(1))),
      outputProcessing(configuration.settings.outputProcessing) {
    const float volume = clampedVolume(configuration.settings.initialVolume);
    master.target = volume * volume;
    master.rampLengthFrames = unpreparedRampFrames;
    master.waitsForAudibleStart = master.isStartupFade =
        configuration.settings.fadeInDuration.has_value() && !configuration.restartPlayback && !configuration.quitStandby;
    // Streams heard on their own outputs until this output takes them over start at their level
    // here too: a ramp from silence would be a dip in each.
    master.current = configuration.takesOverHeardStreams && !master.isStartupFade ? master.target : 0;
    master.remainingFrames = master.current != master.target ? 1 : 0;
    master.holdsOutput = configuration.settings.holdInitialOutput;

    if (configuration.includesOtherAudio) inputApplications.push_back(-1);
    for (const ApplicationTapConfiguration& tap : configuration.applications) {
        const bool silentRoute = configuration.quitStandby && configuration.includesOtherAudio &&
                                 tap.outputDeviceID && *tap.outputDeviceID != configuration.outputDeviceID;
        const float g = silentRoute ? 0.0f : clampedVolume(tap.gain);
        GainState gain;
        gain.current = gain.target = g * g;
        gain.rampLengthFrames = unpreparedRampFrames;
        // A later configuration with the same bundle identifier replaces the earlier one.
        auto [entry, inserted] = applicationIndex_.try_emplace(tap.bundleID, applications.size());
        if (inserted) {
            applications.push_back({tap.bundleID, gain, nullptr, 0});
        } else {
            applications[entry->second].gain = gain;
        }
        inputApplications.push_back(static_cast<int>(entry->second));
    }
    transientProtector.reserve(reservedProtectionBuffers, reservedProtectionSamples);
    transientProtector.primesAsHeard = configuration.takesOverHeardStreams;
    applicationScratch.reserve(inputApplications.size() + spareInputs);
}

MixerApplication* MixerState::application(const std::string& bundleID) {
    const auto entry = applicationIndex_.find(bundleID);
    return entry == applicationIndex_.end() ? nullptr : &applications[entry->second];
}

std::optional<std::string> MixerState::inputBundleID(std::size_t index) const {
    if (index >= inputApplications.size() || inputApplications[index] < 0) return std::nullopt;
    return applications[static_cast<std::size_t>(inputApplications[index])].bundleID;
}

}  // namespace tessaly
