#pragma once

#include "engine/EqualizerAnalysis.h"
#include "engine/MixerState.h"
#include "engine/RenderBuffers.h"
#include "foundation/Clock.h"
#include "model/AudioBackend.h"
#include "platform/HostClock.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaly {

// The mixer of one bridge: its MixerState behind the mixer lock, the render entry its IO callback
// calls, and the setters the main thread uses while the bridge runs. A bridge that serves routed
// outputs registers the mixers of its routed child bridges, so that application gains and output
// processing reach them.
//
// Threads: `render` is the render thread's; it holds the lock for the whole cycle and otherwise
// takes no lock, allocates nothing and never waits. Every other member is the main thread's
// (or the bridge owner's); each holds the lock only for short writes. Tone banks are built
// outside the lock and handed over inside it; replaced banks, processors and configurations are
// freed after the lock is released, on the calling thread. Never two mixers' locks at once.
class ProcessTapMixer {
public:
    struct RoutedMixer {
        std::uint32_t outputDeviceID = 0;
        ProcessTapMixer* mixer = nullptr;  // owned by the routed child bridge
    };

    // `hostClock` reads the output time stamps (the audio hardware layer's); `uptime` is the
    // monotonic clock of signal times and callback health. Both must outlive the mixer.
    ProcessTapMixer(const MixerConfiguration& configuration, const HostClock& hostClock, const Clock& uptime);

    // The routed children, in the bridge's order (ascending output device); set before rendering.
    void setRoutedMixers(std::vector<RoutedMixer> routed);

    // Adopts the tap format's rate: rebuilds the tone processors at it and sets every ramp length
    // to the fade-in duration (15 ms without one). Targets survive; ramp lengths set before do not.
    void prepare(double sampleRate);
    // Marks the bridge as freshly prepared: the callback counters start again.
    void resetCallbackHealth();
    // Reserves room for the delayed buffer of transition protection, so that priming at this
    // shape does not allocate on the render thread.
    void reserveRenderCapacity(std::size_t bufferCount, std::size_t samplesPerBuffer);

    // One render cycle: the body of the bridge's IO block (render thread).
    void render(const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& outputTime);

    // Master volume 0 ... 1 (stored squared) with an optional ramp duration in seconds (15 ms when
    // absent). A target within 0.000001 of the current one changes nothing.
    void setVolume(float volume, std::optional<double> rampDuration = std::nullopt);
    // Per-application gains and tones; routed children first take their output volume from the
    // first gain routed to them, then the whole list. Never creates entries.
    void setApplicationGains(const std::vector<AudioBackendApplicationGain>& gains);
    // Restarts the master from silence over `duration` seconds, beginning with the first audible
    // buffer. Ignored on a restarting or standby bridge and for a duration that is not positive.
    void beginDeviceSwitchFade(double duration);
    void setDefaultOutputProcessing(const OutputProcessingConfiguration& configuration);
    // Gives each routed child its share of `configuration` (the default output's, with its maps).
    void setRoutedOutputProcessing(const OutputProcessingConfiguration& configuration);
    void setTransitionProtectionEnabled(bool enabled);

    // Spectrum taps for the equaliser editor: absent when disabled (or no such routed output).
    std::optional<EqualizerAnalysis> globalEqualizerAnalysis(bool enabled);
    std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t deviceID, bool enabled);
    std::optional<double> independentEqualizerSampleRate(std::uint32_t deviceID);

    // The quit and restart hooks: the handoff clock the render cycle reads while armed.
    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> clock);
    void disarmQuitHandoff();

    // Uptime (ns) of each captured application's last audible buffer (0 = never).
    std::map<std::string, std::uint64_t> lastApplicationSignal();

    // Runs `read` on the state under the lock, for the bridge's own hooks and diagnostics.
    template <typename Read>
    auto withState(Read&& read) {
        std::lock_guard lock(mutex_);
        return read(state_);
    }

private:
    ProcessTapMixer* routedMixer(std::uint32_t deviceID) const;

    const HostClock& hostClock_;
    const Clock& uptime_;
    const bool restarting_;
    const bool quitStandby_;
    const std::optional<double> fadeInDuration_;
    const std::vector<ApplicationTapConfiguration> configurations_;
    std::vector<RoutedMixer> routed_;
    std::mutex mutex_;
    MixerState state_;
};

}  // namespace tessaly
