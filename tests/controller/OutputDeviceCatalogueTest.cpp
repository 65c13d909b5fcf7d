// The output catalogue read from a simulated sound system.

#include "controller/outputs/OutputDeviceCatalogue.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/WorldFile.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Feeds OutputDeviceCatalogue one simulated world and checks what comes out: which devices are
// listed and in what order, how each is described, which volume and mute controls can be written,
// and what a failed read does. The JSON below is the shared input; its entries differ in name,
// transport, manufacturer and volume controls so that a test can tell one rule from another. The
// fixture builds fresh hardware from it for every test, so a failure armed in one test cannot
// reach the next. The catalogue's functions are static and take the hardware as an argument, so no
// catalogue object has to be set up first.
constexpr const char* catalogueWorld = R"({
  "defaultOutput": "speaker-10",
  "devices": [
    {"uid": "speaker-10", "name": "Speaker 10", "transport": "bltn"},
    {"uid": "speaker-2b", "name": "Speaker 2", "transport": "usb ", "sampleRate": 44100},
    {"uid": "speaker-2a", "name": "speaker 2", "transport": "usb ", "volume": {"controls": "channels"}},
    {"uid": "headset", "name": "Headset", "transport": "blue", "volume": {"controls": "none"}},
    {"uid": "mystery", "name": "Mystery", "transport": "", "volume": {"controls": "main", "settable": false}},
    {"uid": "ToDeskOutputDriver2ch_UID", "name": "Remote Desktop", "transport": "virt"},
    {"uid": "own-virtual", "name": "Own Virtual", "manufacturer": "Tessaly", "transport": "virt"},
    {"uid": "own-usb", "name": "Own USB", "manufacturer": "Tessaly", "transport": "usb "},
    {"uid": "local.tessaly.aggregate.left-over", "name": "Left-over", "transport": "grup"},
    {"uid": "private", "name": "Tessaly Private Output", "transport": "virt"},
    {"uid": "com.kovrin.corvexa.audiodriverkit.output", "name": "Former Output", "transport": "virt"},
    {"uid": "com.kovrin.corvexa.dev.audiodriverkit.output", "name": "Former Dev Output", "transport": "virt"}
  ]
})";

class OutputDeviceCatalogueWorld : public ::testing::Test {
protected:
    ManualClock clock;
    // Members are initialised in the order they are declared, so the clock has to stay above the
    // hardware that is built with it.
    SimulatedAudioHardware hardware{worldFile::parseText(catalogueWorld), clock};
};

TEST_F(OutputDeviceCatalogueWorld, ListsUsableOutputsInFileBrowserOrder) {
    // Of the twelve entries seven remain. "Speaker 2" comes before "Speaker 10" because 2 < 10,
    // where a plain text comparison would put the 1 first. "speaker 2" and "Speaker 2" tie, so
    // speaker-2a precedes speaker-2b although the world lists them the other way round. The entry
    // named "Remote Desktop" is sorted by that name, not by its UID.
    std::vector<std::string> uids;
    for (const AudioOutputDeviceInfo& device : OutputDeviceCatalogue::availableOutputDevices(hardware)) {
        uids.push_back(device.uid);
    }
    // Names ignore case and compare digit runs by value; equal names fall back to the UID. The
    // program's own devices are left out, a device of its maker on another transport is not.
    EXPECT_EQ(uids, (std::vector<std::string>{"headset", "mystery", "own-usb", "ToDeskOutputDriver2ch_UID", "speaker-2a",
                                              "speaker-2b", "speaker-10"}));
}

TEST_F(OutputDeviceCatalogueWorld, DescribesEachOutput) {
    // Keyed by UID so that the checks do not depend on the list order. at() throws for a device
    // that was left out, where operator[] would quietly supply a default one.
    std::map<std::string, AudioOutputDeviceInfo> byUID;
    for (const AudioOutputDeviceInfo& device : OutputDeviceCatalogue::availableOutputDevices(hardware)) {
        byUID[device.uid] = device;
    }
    const AudioOutputDeviceInfo& builtIn = byUID.at("speaker-10");
    EXPECT_EQ(builtIn.connection, "内置");
    EXPECT_EQ(builtIn.systemImage, "laptopcomputer");
    EXPECT_TRUE(builtIn.supportsNativeVolume);
    EXPECT_EQ(builtIn.memoryConnectionKind, DeviceMemoryConnectionKind::builtIn);
    // The entry for speaker-10 states neither a sample rate nor a volume control, so 48.0 kHz and
    // the native volume come from the simulation's defaults.
    EXPECT_EQ(builtIn.detailText(), "内置 · 48.0 kHz · 原生音量");

    const AudioOutputDeviceInfo& headset = byUID.at("headset");
    EXPECT_TRUE(headset.isBluetooth);
    EXPECT_FALSE(headset.supportsNativeVolume);
    EXPECT_EQ(headset.connection, "蓝牙");

    const AudioOutputDeviceInfo& mystery = byUID.at("mystery");
    EXPECT_EQ(mystery.connection, "音频设备");
    EXPECT_EQ(mystery.systemImage, "speaker.wave.2");
    EXPECT_EQ(mystery.memoryConnectionKind, DeviceMemoryConnectionKind::other);
    EXPECT_FALSE(mystery.supportsNativeVolume) << "a volume control that cannot be set does not count";

    EXPECT_TRUE(byUID.at("ToDeskOutputDriver2ch_UID").isSoftwareOutput);
    EXPECT_FALSE(byUID.at("speaker-2b").isSoftwareOutput);
}

TEST_F(OutputDeviceCatalogueWorld, WritableControlsPreferTheMainElement) {
    const auto main = OutputDeviceCatalogue::writableVolumeAddresses(hardware, hardware.deviceID("speaker-10"));
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].element, element::main);
    // With controls on the channels only, there is one address for each channel, elements 1 and 2,
    // so a new level has to be written to both.
    const auto channels = OutputDeviceCatalogue::writableVolumeAddresses(hardware, hardware.deviceID("speaker-2a"));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].element, 1u);
    EXPECT_EQ(channels[1].element, 2u);
    // An empty list is how an output without a volume control is told; the same headset is
    // described with supportsNativeVolume false.
    EXPECT_TRUE(OutputDeviceCatalogue::writableVolumeAddresses(hardware, hardware.deviceID("headset")).empty());
    EXPECT_TRUE(OutputDeviceCatalogue::writableMuteAddress(hardware, hardware.deviceID("speaker-10")).has_value());
}

TEST_F(OutputDeviceCatalogueWorld, UnreadableDevicesAreLeftOutAndUnreadableDetailsDefault) {
    const AudioObjectID usb = hardware.deviceID("speaker-2b");
    // A stream configuration that cannot be read (an input-only device reads as 0 channels).
    hardware.failNextCalls({AudioCall::propertyDataSize, usb, selector::streamConfiguration}, 1, status::unspecified);
    // The name is needed, so a headset whose name cannot be read is dropped. The sample rate is a
    // mere detail: mystery stays listed, with a rate of 0. Each failure is armed for one call on
    // one device and property, so the other reads succeed.
    hardware.failNextCalls({AudioCall::propertyData, hardware.deviceID("headset"), selector::name}, 1, status::unspecified);
    hardware.failNextCalls({AudioCall::propertyData, hardware.deviceID("mystery"), selector::nominalSampleRate}, 1,
                           status::unspecified);
    std::vector<std::string> uids;
    // Starts at a value the catalogue is not expected to give, so that a missing mystery (-1)
    // cannot pass for an unreadable rate (0).
    double mysteryRate = -1;
    for (const AudioOutputDeviceInfo& device : OutputDeviceCatalogue::availableOutputDevices(hardware)) {
        uids.push_back(device.uid);
        if (device.uid == "mystery") mysteryRate = device.sampleRate;
    }
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "speaker-2b"), 0);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "headset"), 0);
    EXPECT_EQ(mysteryRate, 0);
    // Armed only after the first listing, which needed the device list. When the list itself
    // cannot be read the result is empty, not an exception.
    hardware.failNextCalls({AudioCall::propertyData, systemObject, selector::devices}, 1, status::unspecified);
    EXPECT_TRUE(OutputDeviceCatalogue::availableOutputDevices(hardware).empty());
}

}  // namespace
}  // namespace tessaly
