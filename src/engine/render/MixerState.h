#pragma once

#include "engine/render/ApplicationMix.h"
#include "engine/render/GainState.h"
#include "engine/dsp/LoudnessBalancer.h"
#include "engine/render/MixerSettings.h"
#include "engine/render/ProcessTapCallbackHealth.h"
#include "engine/dsp/ToneProcessor.h"
#include "engine/dsp/TransientProtector.h"
#include "engine/dsp/VolumeBoostProcessor.h"
#include "engine/render/QuitAudioFade.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "model/tone/OutputProcessingConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaly {

// What a bridge's mixer is built from (the bridge's own captured applications, in tap order).
struct MixerConfiguration {
    std::uint32_t outputDeviceID = 0;
    MixerSettings settings{};
    std::vector<ApplicationTapConfiguration> applications{};
    bool includesOtherAudio = false;  // input 0 is the global "other applications" tap
    bool quitStandby = false;
    bool restartPlayback = false;
    // What it takes over was heard on its own outputs until its first cycle.
    bool takesOverHeardStreams = false;
};

// One captured application in the mixer. The render thread finds it by input index (resolved
// when the mixer is built), so it never searches or inserts into a map.
struct MixerApplication {
    std::string bundleID;
    GainState gain;
    std::unique_ptr<ToneProcessor> tone;  // absent until the mixer is prepared
    std::uint64_t lastSignal = 0;         // uptime (ns) of its last audible buffer; 0 = never
};

// Everything the render cycle of one bridge reads and writes. Guarded by the mixer lock of its
// ProcessTapMixer: every read or write, from any thread, happens while holding it.
struct MixerState {
    // Initial state of a bridge that is built but not yet prepared (48 kHz, flat tones).
    explicit MixerState(const MixerConfiguration& configuration);

    bool restartPlayback = false;    // the quit blend holds its level instead of fading
    bool quitStandby = false;        // silent until the handoff commit time
    bool quitRouteFadesOut = false;  // the quit blend fades to silence, not to the raw capture
    std::optional<QuitAudioRenderProgress> quitBlend;
    std::shared_ptr<const QuitAudioHandoff> quitHandoff;  // while a handoff is armed
    bool quitHandoffRendered = false;
    std::uint64_t outputLeadNanoseconds = 0;
    bool hasOutputTimestamp = false;
    GainState master;
    // The fade of a bridge about to be suspended: at unity while it plays, ramped to silence (and
    // held there) before its IO stops, so that the output it leaves does not stop mid-signal.
    GainState departure{1, 1, 0, 0};
    std::unique_ptr<ToneProcessor> globalTone;      // flat; the tap of the global spectrum
    std::unique_ptr<ToneProcessor> unassignedTone;  // inputs without their own tone; the output's tone
    std::vector<MixerApplication> applications;
    std::vector<int> inputApplications;  // per input buffer index: index into applications, or -1
    // While the aggregate takes taps in or lets them go: the layout of its inputs after the change,
    // prepared beside the one in force. The first cycle whose input count is that layout's
    // switches to it, so every cycle is mixed by the layout it was delivered in.
    enum class NextInputs : std::uint8_t { none, waiting, taken };
    NextInputs nextInputsState = NextInputs::none;
    std::vector<int> nextInputApplications;
    // Render thread: takes the prepared layout when `inputCount` is its size.
    void adoptNextInputs(std::size_t inputCount) {
        if (nextInputsState != NextInputs::waiting || inputCount != nextInputApplications.size()) return;
        inputApplications.swap(nextInputApplications);
        nextInputsState = NextInputs::taken;
    }
    double sampleRate = 48000;
    std::int64_t bufferFrameCount = 0;
    RenderCallbacks callbacks;
    bool transitionProtectionEnabled = false;
    VolumeBoostProcessor volumeBooster;
    OutputProcessingConfiguration outputProcessing;
    TransientProtector transientProtector;
    LoudnessBalancer loudnessBalancer;
    ToneProcessor::BlockScratch renderScratch;  // working memory of the application tones
    // How the applications' tones run: the widest kernel this processor has, unless a test or
    // benchmark sets another one between cycles (one canRun() accepts).
    ApplicationKernel applicationKernel = fastestApplicationKernel();
    ApplicationMixScratch applicationScratch;  // sized for the inputs of this configuration

    MixerApplication* application(const std::string& bundleID);
    // The bundle identifier whose tap feeds input `index`; absent for the other-applications tap.
    std::optional<std::string> inputBundleID(std::size_t index) const;
    // Between cycles: takes `grown` (every application there was, in its order, then the new
    // ones) and its index in place of the current ones, which the caller frees.
    void replaceApplications(std::vector<MixerApplication>& grown, std::unordered_map<std::string, std::size_t>& index) {
        applications.swap(grown);
        applicationIndex_.swap(index);
    }

private:
    std::unordered_map<std::string, std::size_t> applicationIndex_;
};

}  // namespace tessaly
