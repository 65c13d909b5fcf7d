#pragma once

#include "engine/dsp/EqualizerAnalysis.h"
#include "engine/render/MixerState.h"
#include "engine/render/RenderBuffers.h"
#include "foundation/concurrency/Clock.h"
#include "foundation/concurrency/TripleBuffer.h"
#include "model/backend/AudioBackend.h"
#include "platform/audio/HostClock.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace tessaly {

// What the render thread reports at the end of every cycle. Fixed in size once the mixer is built
// (one signal time per captured application), so that publishing it never allocates.
struct RenderStatus {
    RenderCallbacks callbacks;
    bool hasOutputTimestamp = false;
    std::int64_t bufferFrameCount = 0;
    std::uint64_t protectedTransitionCount = 0;
    std::uint64_t outputLeadNanoseconds = 0;  // largest lead of the output time stamps over the host time
    bool quitHandoffRendered = false;         // a standby bridge has switched to its quit blend
    // Uptime (ns) of each captured application's last audible buffer (0 = never), in the order of
    // the mixer's applications.
    std::vector<std::uint64_t> lastSignal;  // room for applications joining; the first signalCount hold
    std::size_t signalCount = 0;
};

// The mixer of one bridge: its MixerState, the render entry its IO callback calls, and the
// setters the main thread uses while the bridge runs. A bridge that serves routed outputs
// registers the mixers of its routed child bridges, so that application gains and output
// processing reach them.
//
// Threads: `render` is the render thread's; it takes no lock, allocates nothing and never waits.
// Every change of the state from another thread runs between two cycles (the render gate, which
// the bridge sets to its hardware's performBetweenCycles once an IO block renders this mixer), so
// the render thread never waits for a control thread: the control thread waits for the render
// thread instead, for at most the rest of one cycle. Control threads take the control lock among
// themselves, which the render thread never touches. At the end of each cycle the render thread
// publishes a RenderStatus (and, while the spectrum tap is on, the tap's last frames) through
// wait-free hand-offs. Tone banks are built before the change and handed over inside it;
// replaced banks, processors and configurations are freed after it, on the calling thread. Never
// two mixers' changes at once.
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
    // Marks the bridge as freshly prepared: the callback counters start again and no callbacks
    // are expected.
    void resetCallbackHealth();
    // Callbacks are expected from now on (kept from an earlier call), or no longer expected.
    void setCallbacksExpected(bool expected);
    // Reserves room for the delayed buffer of transition protection, so that priming at this
    // shape does not allocate on the render thread.
    void reserveRenderCapacity(std::size_t bufferCount, std::size_t samplesPerBuffer);

    // One render cycle: the body of the bridge's IO block (render thread).
    void render(const AudioBufferList& input, AudioBufferList& output, const AudioTimeStamp& outputTime);

    // Master volume 0 ... 1 (stored squared) with an optional ramp duration in seconds (15 ms when
    // absent). A target within 0.000001 of the current one changes nothing.
    void setVolume(float volume, std::optional<double> rampDuration = std::nullopt);
    // A routed child's master, from the first gain routed to its output: with protection on, a
    // rise by more than 0.2 ramps over 0.45 s; otherwise as setVolume.
    void setRoutedOutputVolume(float volume);
    // Per-application gains and tones; routed children first take their output volume from the
    // first gain routed to them, then the whole list. Never creates entries.
    void setApplicationGains(const std::vector<AudioBackendApplicationGain>& gains);
    // Restarts the master from silence over `duration` seconds, beginning with the first audible
    // buffer. Ignored on a restarting or standby bridge and for a duration that is not positive.
    void beginDeviceSwitchFade(double duration);
    // Before a suspend (the bridge owner): fades the whole output to silence over `duration`
    // seconds from the next cycle on and holds it there. Refused (false) on a restarting or
    // standby bridge, one armed for a handoff (the handoff clock shapes those), and when no
    // callback has rendered since `renderedSince` (uptime, ns): nothing would play the fade.
    bool beginDeparture(double duration, std::uint64_t renderedSince);
    // The output plays on after all: it comes back over the departure's length (owner).
    void endDeparture();
    // The render thread has played the departure to silence (owner, under the lock).
    bool hasDeparted();
    void setDefaultOutputProcessing(const OutputProcessingConfiguration& configuration);
    // Gives each routed child its share of `configuration` (the default output's, with its maps).
    void setRoutedOutputProcessing(const OutputProcessingConfiguration& configuration);
    void setTransitionProtectionEnabled(bool enabled);
    // Before streams it plays are given back to their own outputs (owner): transition protection
    // stops playing a cycle late from the next cycle on, so that no stream is heard twice once
    // its own output plays it; `forGood` where the bridge ends with the give-back. Where a cycle
    // must play caught up first, the callback count it comes after (see status()).
    std::optional<std::uint64_t> catchUpBeforeGivingBack(bool forGood);

    // Spectrum taps for the equaliser editor: turn the tap on or off from the next cycle on; absent
    // when disabled (or no such routed output). The frames are those of the last cycle published.
    std::optional<EqualizerAnalysis> globalEqualizerAnalysis(bool enabled);
    std::optional<EqualizerAnalysis> independentEqualizerAnalysis(std::uint32_t deviceID, bool enabled);
    // The rate of the routed child serving `deviceID`; absent when none does. Wait-free.
    std::optional<double> independentEqualizerSampleRate(std::uint32_t deviceID) const;

    // ---- The hand-over between two bridges on one output. Both read the same inputs and the
    // graph's sample time in the same cycles, so a crossfade timed in samples is exact: one rises
    // by what the other falls, sample by sample, and what is heard stays the same. Set before the
    // IO starts or between cycles (inside the hardware's performBetweenCycles); read wait-free.
    // Silent until a crossfade in is set.
    void holdForCrossfade();
    // From graph sample `startSample` on, over `frames`, the output rises from silence (`rising`)
    // or falls to it and stays silent.
    void setCrossfade(double startSample, std::int64_t frames, bool rising);
    // One past the last sample of the last cycle rendered with a sample time, and that cycle's
    // frames; absent before the first.
    struct RenderedCycle {
        double end = 0;
        std::int64_t frames = 0;
    };
    std::optional<RenderedCycle> lastRenderedCycle() const;

    // ---- Applications joining or leaving while the bridge runs: its aggregate takes their taps
    // in and lets them go in place. `applications` are the bridge's own after the change, in tap
    // order (after the other-applications input where the mixer has one). Owner thread.
    // Whether the render side has room for them (it never grows while it renders).
    bool canTakeApplications(const std::vector<ApplicationTapConfiguration>& applications) const;
    // Prepares their layout beside the one in force: applications new to the mixer join with
    // their gain and tone, those that left keep their entry without an input. Every cycle whose
    // input count is the new layout's is mixed by it, so the new layout's count must differ from
    // the current one's.
    void beginApplicationChange(const std::vector<ApplicationTapConfiguration>& applications);
    // The aggregate delivers the new layout from now on; or it never took it.
    void commitApplicationChange();
    void abandonApplicationChange();
    // The applications the mixer mixes now, in tap order.
    std::vector<ApplicationTapConfiguration> applications() const;

    // The quit and restart hooks: the handoff clock the render cycle reads while armed.
    void armQuitHandoff(std::shared_ptr<const QuitAudioHandoff> clock);
    void disarmQuitHandoff();

    // ---- Reads without the mixer lock (wait-free against the render thread)
    // The status of the last cycle published (the initial one before the first cycle).
    RenderStatus status() const;
    ProcessTapCallbackHealth callbackHealth() const;
    // The rate of the last prepare (48 kHz before).
    double sampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
    // Uptime (ns) of each captured application's last audible buffer (0 = never).
    std::map<std::string, std::uint64_t> lastApplicationSignal() const;

    // How changes reach the state between two cycles: runs its argument where no cycle of this
    // mixer runs and returns once it has. Absent (the start): nothing renders this mixer yet, so
    // changes run at once.
    using RenderGate = std::function<void(const std::function<void()>&)>;
    void setRenderGate(RenderGate gate);

    // Runs `read` on the state between two cycles: for the bridge owner's hooks and for tests.
    // Never for the main thread's reads.
    template <typename Read>
    auto withState(Read&& read) {
        return betweenCycles(std::forward<Read>(read));
    }

private:
    friend struct ProcessTapMixerTestAccess;

    ProcessTapMixer* routedMixer(std::uint32_t deviceID) const;
    // End of a cycle (render thread).
    void publishStatus();
    void applyCrossfade(AudioBufferList& output, const AudioTimeStamp& outputTime);
    // Between cycles.
    void retargetMaster(float target, std::optional<double> rampDuration);

    // Runs `change(state_)` between two cycles (under the control lock) and returns its result.
    template <typename Change>
    auto betweenCycles(Change&& change) {
        std::lock_guard control(controlMutex_);
        using Result = std::invoke_result_t<Change&, MixerState&>;
        if (!renderGate_) return change(state_);
        if constexpr (std::is_void_v<Result>) {
            renderGate_([&] { change(state_); });
        } else {
            std::optional<Result> result;
            renderGate_([&] { result.emplace(change(state_)); });
            return std::move(*result);
        }
    }

    const HostClock& hostClock_;
    const Clock& uptime_;
    const bool restarting_;
    const bool quitStandby_;
    const std::optional<double> fadeInDuration_;
    const bool includesOtherAudio_;
    // The owner's: changed only by an application change.
    std::vector<ApplicationTapConfiguration> configurations_;
    // A change prepared, until committed or abandoned.
    std::vector<ApplicationTapConfiguration> nextConfigurations_;
    std::vector<RoutedMixer> routed_;
    std::mutex controlMutex_;  // control threads among themselves; never the render thread
    RenderGate renderGate_;    // under the control lock
    MixerState state_;         // the render thread's, and between its cycles the control threads'
    // Each application's bundle identifier in the order of the mixer's entries (append only), for
    // the readers of the signal times; and how many the status has room for.
    std::vector<std::string> signalBundleIDs_;  // under readers_
    std::size_t signalCapacity_ = 0;

    // Written by the owner or the main thread, read by anyone.
    std::atomic<double> sampleRate_;
    std::atomic<double> analysisRate_;
    std::atomic<std::uint64_t> startedAt_;
    std::atomic<std::uint64_t> expectedSince_;  // notExpected while none
    std::atomic<std::uint64_t> callbackEpoch_{0};
    std::atomic<bool> analysisWanted_{false};
    enum class Crossfade { none, held, rising, falling };
    std::atomic<Crossfade> crossfade_{Crossfade::none};
    std::atomic<double> crossfadeStart_{0};
    std::atomic<std::int64_t> crossfadeFrames_{1};
    std::atomic<double> renderedEnd_{-1};  // -1: none yet
    std::atomic<std::int64_t> renderedFrames_{0};
    // The largest spectrum-tap output sample not yet reported: raised by the render thread,
    // taken by the reader.
    std::atomic<float> analysisPeak_{0};
    // The render thread's hand-offs; their reading side is guarded by `readers_`, so that any
    // thread may read.
    mutable std::mutex readers_;
    mutable TripleBuffer<RenderStatus> status_;
    const std::unique_ptr<TripleBuffer<EqualizerAnalysisFrames>> analysis_;
};

}  // namespace tessaly
