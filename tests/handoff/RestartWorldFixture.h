/*
 * Sets up a small simulated audio world for the restart tests and offers helpers to read volumes,
 * run render cycles and read the call log. A test changes the hardware directly, calls renderAll
 * when it needs audio to flow, and compares what the helpers return. The hardware and the clock
 * belong to the fixture, so time moves only when a test advances it.
 */
#pragma once

#include "foundation/Identity.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tessaly::test {

// Two outputs a restart guardian silences (U1 with a main volume of 0.6, U2 with two channel
// volumes of 0.5), the product's own virtual output that it must leave alone, and a player on U1.
class RestartWorldTest : public ::testing::Test {
public:
    static constexpr PropertyAddress mainVolume{selector::volumeScalar, scope::output, element::main};

    static DeviceDefinition channelDevice(const std::string& uid, float value) {
        DeviceDefinition device;
        device.uid = uid;
        device.name = uid;
        device.transport = transport::usb;
        device.volume = {ControlElements::channels, value, true};
        return device;
    }

    // Static because it supplies the initial value of the hardware member, before the fixture is
    // complete.
    static WorldDefinition world() {
        DeviceDefinition u1;
        u1.uid = "U1";
        u1.name = "Speakers";
        u1.transport = transport::builtIn;
        u1.volume = {ControlElements::main, 0.6f, true};
        DeviceDefinition own;
        own.uid = identity::outputDriverBundleID;
        own.name = "Own output";
        own.transport = transport::virtualDevice;
        own.volume = {ControlElements::main, 0.8f, true};
        ApplicationDefinition player;
        player.name = "Player";
        player.process.bundleID = "test.player";
        player.process.pid = 5001;
        // A steady signal above zero, so a peak of 0 on U1 means that the player was muted and not
        // that it happened to be quiet.
        player.process.signal = SignalDefinition::constant(0.25f);
        WorldDefinition world;
        world.defaultOutputUID = "U1";
        world.devices = {u1, channelDevice("U2", 0.5f), own};
        world.applications = {player};
        return world;
    }

    float volume(const std::string& uid, AudioElement element = element::main) {
        AudioResult<float> value =
            hardware.property<float>(hardware.deviceID(uid), {selector::volumeScalar, scope::output, element});
        // A failed read is recorded with its UID and element but does not end the test, so the
        // value returned after it means nothing.
        EXPECT_EQ(value.status, status::ok) << uid << " " << element;
        return value.value;
    }

    void renderAll() {
        for (const char* uid : {"U1", "U2"}) {
            // A removed output has the ID 0 and is skipped, which lets tests call this after
            // taking a device away.
            if (AudioObjectID device = hardware.deviceID(uid)) hardware.renderCycle(device, 512, false);
        }
    }

    // The teardown calls in the log, in order ("stop,io,aggregate,tap,...").
    std::string teardownOrder() const {
        std::string order;
        for (const AudioCallRecord& record : hardware.callLog()) {
            const char* name = nullptr;
            if (record.call == AudioCall::stopDevice) name = "stop";
            if (record.call == AudioCall::destroyIOProc) name = "io";
            if (record.call == AudioCall::destroyAggregateDevice) name = "aggregate";
            if (record.call == AudioCall::destroyProcessTap) name = "tap";
            // Other calls, such as property reads, are left out, so the string depends only on the
            // teardown steps.
            if (name == nullptr) continue;
            if (!order.empty()) order += ",";
            order += name;
        }
        return order;
    }

    // The order of these members matters: folder is derived from home, and hardware is built with
    // clock. They are destroyed in reverse, so the temporary home goes last.
    ScopedXdgHome home;
    ManualClock clock;
    SimulatedAudioHardware hardware{world(), clock};
    // Only a path. The fixture does not create the directory, so code that saves there has to do
    // it.
    std::filesystem::path folder = home.root() / "guardian";
};

}  // namespace tessaly::test
