#pragma once

#include "engine/bridge/ProcessTapMixer.h"
#include "foundation/concurrency/Clock.h"

#include "RenderTestBuffers.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace tessaly::test {

inline ApplicationTapConfiguration tapOf(const std::string& bundleID, float gain = 1,
                                         ToneParameters tone = ToneParameters::flat()) {
    ApplicationTapConfiguration tap;
    tap.bundleID = bundleID;
    tap.gain = gain;
    tap.tone = std::move(tone);
    return tap;
}

inline AudioBackendApplicationGain gainOf(const std::string& bundleID, float gain,
                                          ToneParameters tone = ToneParameters::flat()) {
    AudioBackendApplicationGain g;
    g.bundleID = bundleID;
    g.gain = gain;
    g.tone = std::move(tone);
    return g;
}

// A tone that multiplies by `factor` with no limiter: tells processed samples from raw ones.
inline ToneParameters gainTone(double factor) {
    ToneParameters tone;
    tone.preamp = 20 * std::log10(factor);
    tone.automaticHeadroom = false;
    return tone;
}

// One mixer at 48 kHz on a manual clock, rendered cycle by cycle with output time stamps that
// advance by one buffer per cycle.
class MixerHarness {
public:
    static constexpr double rate = 48000;

    explicit MixerHarness(MixerConfiguration configuration, bool settleMaster = true)
        : mixer(std::make_unique<ProcessTapMixer>(configuration, hostClock, clock)) {
        mixer->prepare(rate);
        if (settleMaster) {
            mixer->withState([](MixerState& s) {
                s.master.current = s.master.target;
                s.master.remainingFrames = 0;
            });
        }
    }

    // Renders one cycle: `inputs` are concatenated into the input list; the output is returned.
    TestBuffers render(std::initializer_list<TestBuffers*> inputs, TestBuffers output, bool withTimeStamp = true) {
        return render(std::vector<TestBuffers*>(inputs), std::move(output), withTimeStamp);
    }
    TestBuffers render(const std::vector<TestBuffers*>& inputs, TestBuffers output, bool withTimeStamp = true) {
        std::vector<AudioBuffer> list;
        for (TestBuffers* input : inputs) {
            for (const AudioBuffer& buffer : input->list()) list.push_back(buffer);
        }
        AudioTimeStamp stamp;
        stamp.hostTime = outputTime;
        stamp.flags = withTimeStamp ? std::uint32_t{AudioTimeStamp::hostTimeValid} : 0u;
        AudioBufferList outputList = output.audioList();
        mixer->render(AudioBufferList{list.data(), static_cast<std::uint32_t>(list.size())}, outputList, stamp);
        const std::size_t frames = output.frames();
        outputTime += static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / rate);
        clock.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate)));
        return output;
    }

    std::uint64_t hostNow() const { return monotonicNanoseconds(clock.now()); }

    ManualClock clock;
    // Host ticks are nanoseconds here, so that expected frame times are exact.
    HostClock hostClock{clock, HostTickRatio{1, 1}};
    // Output time stamps run 20 ms ahead of the host clock, as a device's output does.
    std::uint64_t outputTime = monotonicNanoseconds(clock.now()) + 20'000'000;
    std::unique_ptr<ProcessTapMixer> mixer;
};

inline TestBuffers constantStereo(float value, std::size_t frames = 512) {
    return std::move(TestBuffers::interleaved(2, frames).fillConstant(value));
}

}  // namespace tessaly::test
