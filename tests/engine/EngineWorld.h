#pragma once

// A small simulated sound system for the engine's tests: three outputs, three applications, the
// engine's environment over it, and manual executors for the main thread and the lifecycle.

#include "engine/diagnostics/AudioLifecycleDiagnostics.h"
#include "engine/bridge/ProcessTapEnvironment.h"
#include "foundation/concurrency/Executor.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tessaly::test {

// Alto and bass are the applications the tests capture; chime is "all other audio".
inline constexpr const char* engineWorldText = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "sampleRate": 48000, "channels": 2,
     "volume": {"controls": "main", "value": 1.0}},
    {"uid": "headphones", "name": "Headphones", "sampleRate": 48000, "channels": 2, "layout": "perChannel",
     "volume": {"controls": "main", "value": 1.0}},
    {"uid": "display", "name": "Display", "sampleRate": 48000, "channels": 2,
     "volume": {"controls": "none"}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.alto", "name": "Alto", "pid": 6001, "signal": {"kind": "sine", "frequency": 440, "level": 0.3}},
    {"bundleID": "test.bass", "name": "Bass", "pid": 6002, "signal": {"kind": "sine", "frequency": 110, "level": 0.4}},
    {"bundleID": "test.chime", "name": "Chime", "pid": 6003, "signal": {"kind": "sine", "frequency": 880, "level": 0.1}}
  ]
})";

// A handoff clock in a folder of its own.
struct HandoffClockFile {
    explicit HandoffClockFile(const Clock& clock)
        : handoff(std::make_shared<QuitAudioHandoff>(folder / "handoff.clock", true, clock)) {}
    TemporaryDirectory folder;
    std::shared_ptr<QuitAudioHandoff> handoff;
};

class EngineWorldTest : public ::testing::Test {
public:
    static constexpr double rate = 48000;
    static constexpr std::uint32_t frames = 512;

    ManualClock clock;
    SimulatedAudioHardware hardware{worldFile::parseText(engineWorldText), clock};
    AudioLifecycleDiagnostics diagnostics{clock};
    SerialExecutor retirementQueue{identity::processTapRetirementQueue};
    ProcessTapEnvironment environment{hardware, clock, hardware.processLiveness(), diagnostics, retirementQueue};
    ManualExecutor mainThread;
    ManualExecutor lifecycleQueue;

    // The engine's tests see the platform that changes a running aggregate's taps in place.
    bool tapListSettable = (hardware.setAggregateTapListSettable(true), environment.changesApplicationsInPlace = true);
    AudioObjectID speakers = hardware.deviceID("speakers");
    AudioObjectID headphones = hardware.deviceID("headphones");
    AudioObjectID display = hardware.deviceID("display");
    AudioObjectID alto = hardware.processObject(6001);
    AudioObjectID bass = hardware.processObject(6002);
    AudioObjectID chime = hardware.processObject(6003);
    AudioObjectID own = hardware.clientProcessObject();

    static float sine(double frequency, double level, std::uint64_t frame) {
        return static_cast<float>(level * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
    }
    static float altoAt(std::uint64_t frame) { return sine(440, 0.3, frame); }
    static float bassAt(std::uint64_t frame) { return sine(110, 0.4, frame); }
    static float chimeAt(std::uint64_t frame) { return sine(880, 0.1, frame); }
    // The three players mixed at their own levels.
    static float fullMixAt(std::uint64_t frame) { return altoAt(frame) + bassAt(frame) + chimeAt(frame); }

    static ApplicationTapConfiguration tap(const std::string& bundleID, std::vector<std::uint32_t> objects,
                                           float gain = 1, std::optional<std::uint32_t> output = std::nullopt,
                                           float outputVolume = 1) {
        ApplicationTapConfiguration configuration;
        configuration.bundleID = bundleID;
        configuration.processObjectIDs = std::move(objects);
        configuration.gain = gain;
        configuration.outputDeviceID = output;
        configuration.outputVolume = outputVolume;
        return configuration;
    }

    static ProcessDefinition processDefinition(const std::string& bundleID) {
        ProcessDefinition process;
        process.bundleID = bundleID;
        return process;
    }

    // Runs the main thread and the lifecycle until neither has work left.
    void settle() {
        while (mainThread.runAll() + lifecycleQueue.runAll() > 0) {
        }
    }

    // Renders `cycles` buffers on `device` and returns what its speaker played, interleaved stereo.
    std::vector<float> render(AudioObjectID device, int cycles) {
        std::vector<float> played;
        for (int i = 0; i < cycles; ++i) {
            EXPECT_EQ(hardware.renderCycle(device, frames), status::ok);
            const SpeakerOutput speaker = hardware.speakerOutput(device);
            played.insert(played.end(), speaker.samples.begin(), speaker.samples.end());
        }
        return played;
    }

    // Every switch on one output builds a new bridge and hands over to it, as where the running
    // aggregate's tap list is fixed.
    void handOverEverySwitch() {
        hardware.failNextCalls({AudioCall::isPropertySettable, 0, selector::aggregateTapList}, 1000,
                               status::unsupportedOperation);
    }

    bool holdsNoAudioObjects() const {
        const SimulatedObjectCounts counts = hardware.objectCounts();
        return counts.taps == 0 && counts.aggregates == 0 && counts.ioProcs == 0;
    }

    std::int64_t outstanding(AudioResourceLedger::Kind kind) const { return diagnostics.counts(kind).outstanding(); }
};

}  // namespace tessaly::test
