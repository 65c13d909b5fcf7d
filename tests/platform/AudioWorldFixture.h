/*
 * Gives tests a small simulated audio world with exactly predictable signals. The fixture parses
 * the world text into simulated hardware, looks up the devices and applications by UID and pid,
 * and offers helpers that follow the usual path: create taps, combine them with a main device into
 * an aggregate, then start an IO block on it. The expected samples come from the same frequencies,
 * levels and rate as the world text, so a change there has to be made in both places.
 */
#pragma once

#include "foundation/text/Uuid.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tessaly::test {

// Two outputs of different layouts and rates; two sines on the speakers, a constant on the headset.
inline constexpr const char* testWorldText = R"({
  "defaultOutput": "speakers",
  "devices": [
    {"uid": "speakers", "name": "Speakers", "transport": "bltn", "sampleRate": 48000, "channels": 2,
     "volume": {"controls": "main", "value": 1.0}, "mute": {"controls": "main"}},
    {"uid": "headset", "name": "Headset", "transport": "usb ", "sampleRate": 44100, "channels": 2,
     "layout": "perChannel", "volume": {"controls": "channels", "value": 0.5}, "mute": {"controls": "none"}}
  ],
  "applications": [
    {"bundleID": "test.low", "name": "Low", "pid": 5001, "executable": "/opt/low/low",
     "signal": {"kind": "sine", "frequency": 1000, "level": 0.25}},
    {"bundleID": "test.high", "name": "High", "pid": 5002, "signal": {"kind": "sine", "frequency": 3000, "level": 0.5}},
    {"bundleID": "test.headset", "name": "Headset app", "pid": 5003,
     "signal": {"kind": "constant", "level": 0.125}, "device": "headset"}
  ]
})";

inline DeviceDefinition deviceNamed(const std::string& uid) {
    DeviceDefinition device;
    device.uid = uid;
    device.name = uid;
    return device;
}

inline ProcessDefinition processOf(const std::string& bundleID) {
    ProcessDefinition process;
    process.bundleID = bundleID;
    return process;
}

// Computed in double and narrowed only at the end, so the phase stays exact enough at high frame
// numbers. For 1000 Hz at 48000 a period is 48 frames, so with level 0.25 frame 0 gives 0 and
// frame 12 gives 0.25.
inline float sineAt(double frequency, double level, double rate, std::uint64_t frame) {
    return static_cast<float>(level * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
}

// Members are public so that tables of cases can reach them from their lambdas.
class AudioWorldTest : public ::testing::Test {
public:
    // Must stay above the hardware, which is built with it, just as the IDs below need the
    // finished hardware for their lookup.
    ManualClock clock;
    SimulatedAudioHardware hardware{worldFile::parseText(testWorldText), clock};
    AudioObjectID speakers = hardware.deviceID("speakers");
    AudioObjectID headset = hardware.deviceID("headset");
    AudioObjectID low = hardware.processObject(5001);
    AudioObjectID high = hardware.processObject(5002);
    AudioObjectID headsetApp = hardware.processObject(5003);

    static float lowAt(std::uint64_t frame) { return sineAt(1000, 0.25, 48000, frame); }
    static float highAt(std::uint64_t frame) { return sineAt(3000, 0.5, 48000, frame); }

    AudioObjectID createTap(TapDescription description) {
        // The description is a copy, so the caller's stays untouched and can be used again, each
        // tap getting a UUID of its own.
        description.uuid = uuid::makeV4();
        AudioResult<AudioObjectID> tap = hardware.createProcessTap(description);
        // EXPECT_ and not ASSERT_, because gtest's ASSERT_ macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_EQ(tap.status, status::ok);
        return tap.value;
    }

    // Describes an aggregate whose main device is also its only subdevice. The UID ends in a new
    // UUID, so several aggregates can exist side by side in one test.
    static AudioDictionary aggregateDescription(const std::string& mainUID, const std::vector<std::string>& tapUUIDs) {
        AudioDictionary taps = AudioDictionary::array();
        for (const std::string& uuid : tapUUIDs) taps.push_back({{"uid", uuid}, {"drift", true}, {"drift quality", 127u}});
        return AudioDictionary{{"name", "Test Aggregate"},
                               {"uid", "test.aggregate." + uuid::makeV4()},
                               {"master", mainUID},
                               {"private", true},
                               {"stacked", false},
                               {"tapautostart", true},
                               {"subdevices", AudioDictionary::array({AudioDictionary{{"uid", mainUID}}})},
                               {"taps", taps}};
    }

    AudioObjectID createAggregate(const std::string& mainUID, const std::vector<AudioObjectID>& taps) {
        std::vector<std::string> uuids;
        // Taps are named in the description by UID and not by object ID, so each one is asked for
        // its own first.
        for (AudioObjectID tap : taps) uuids.push_back(hardware.property<std::string>(tap, {selector::tapUID}).value);
        AudioResult<AudioObjectID> aggregate = hardware.createAggregateDevice(aggregateDescription(mainUID, uuids));
        EXPECT_EQ(aggregate.status, status::ok);
        return aggregate.value;
    }

    // Registers the block, then starts the device with the ID this gave. That ID is returned
    // because it names the block in later calls on the device.
    AudioIOProcID startIO(AudioObjectID device, AudioIOBlock block) {
        AudioResult<AudioIOProcID> proc = hardware.createIOProc(device, std::move(block));
        EXPECT_EQ(proc.status, status::ok);
        EXPECT_EQ(hardware.startDevice(device, proc.value), status::ok);
        return proc.value;
    }
};

}  // namespace tessaly::test
