// What the app holds of its independent outputs: shown volumes and per-device mutes.

#include "controller/components/outputs/IndependentOutputs.h"

#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/outputs/NativeLevelWrites.h"
#include "controller/components/outputs/OutputState.h"
#include "controller/components/sound/SoundOptions.h"
#include "foundation/concurrency/Executor.h"
#include "foundation/settings/SettingsStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

// Two spellings of one Bluetooth headset's output and a wired output.
constexpr const char* headsetOutput = "AA:BB:CC:DD:EE:FF:a2dp";
// Differs from the spelling above in case, separators and profile suffix, so only a normalised key
// can match the two.
constexpr const char* headsetHandsFree = "aa-bb-cc-dd-ee-ff:hfp";
// The key both spellings reduce to: the address in lower case without separators, the suffix
// dropped, behind a "bluetooth:" prefix.
constexpr const char* headsetKey = "bluetooth:aabbccddeeff";

// The component over an in-memory store and an empty simulated world, with nothing routed.
struct IndependentOutputsFixture {
    // Members are built in this order and destroyed in reverse, so the store, clock and hardware
    // must stand above the components built from them, and outputs, which takes nearly all of
    // them, stays last.
    InMemorySettingsStore settings;
    ManualClock clock;
    SimulatedAudioHardware hardware{WorldDefinition{}, clock};
    InlineExecutor mainThread;
    ManualScheduler scheduler;
    NativeLevelWrites levelWrites{hardware, nullptr, mainThread};
    OutputState outputState;
    DeviceMemory memory{settings};
    SoundOptions soundOptions{settings};
    ToneEqualizerStore globalTone{settings};
    IndependentOutputs outputs{{.settings = settings,
                                .hardware = hardware,
                                .levelWrites = levelWrites,
                                .scheduler = scheduler,
                                .mainThread = mainThread,
                                .outputs = outputState,
                                .memory = memory,
                                .soundOptions = soundOptions,
                                .globalTone = globalTone,
                                .playbackHeld = [] { return false; }}};
};

TEST(IndependentOutputsTest, MuteIsOnePerDeviceStoredUnderItsKeyAndAdoptedWithoutStoring) {
    IndependentOutputsFixture f;
    InMemorySettingsStore& settings = f.settings;
    IndependentOutputs& outputs = f.outputs;
    outputs.adoptMuted({{"usb-dac", true}});
    EXPECT_TRUE(outputs.isMuted("usb-dac"));
    EXPECT_FALSE(settings.contains("independentOutputMuted"));

    int changes = 0;
    QObject::connect(&outputs, &IndependentOutputs::mutedChanged, [&] { ++changes; });
    // Set under one spelling and read under the other: both resolve to headsetKey, so the map
    // holds one headset entry beside the adopted "usb-dac". This first real change also writes the
    // adopted entry to the store.
    outputs.setMuted(headsetOutput, true);
    EXPECT_TRUE(outputs.isMuted(headsetHandsFree));
    EXPECT_EQ(outputs.muted(), (std::map<std::string, bool>{{headsetKey, true}, {"usb-dac", true}}));
    EXPECT_EQ(settings.object("independentOutputMuted"),
              SettingsValue(SettingsValue::Dictionary{{headsetKey, true}, {"usb-dac", true}}));

    // The headset is already muted under the same key, so the count stays at 1; unmuting through
    // this spelling then clears the mute for the other one and raises it to 2.
    outputs.setMuted(headsetHandsFree, true);
    EXPECT_EQ(changes, 1);
    outputs.setMuted(headsetHandsFree, false);
    EXPECT_FALSE(outputs.isMuted(headsetOutput));
    EXPECT_EQ(changes, 2);
}

TEST(IndependentOutputsTest, VolumesSignalOnlyRealChanges) {
    IndependentOutputsFixture f;
    IndependentOutputs& outputs = f.outputs;
    std::vector<std::map<std::string, float>> published;
    QObject::connect(&outputs, &IndependentOutputs::volumesChanged, [&](const auto& value) { published.push_back(value); });

    outputs.setVolume("spk", 0.4f);
    outputs.setVolume("spk", 0.4f);
    outputs.setVolume(headsetOutput, 0.7f);
    EXPECT_EQ(outputs.volume("spk"), 0.4f);
    // An output whose volume was never set has no value at all, rather than a default level.
    EXPECT_EQ(outputs.volume("hdmi"), std::nullopt);

    // The predicate picks the uids to forget. The first call matches only "hdmi", which has no
    // volume, so nothing is published; the second matches everything but "spk" and drops the
    // headset. With the two distinct sets above, that makes three publications.
    outputs.forgetVolumes([](const std::string& uid) { return uid == "hdmi"; });
    outputs.forgetVolumes([](const std::string& uid) { return uid != "spk"; });
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back(), (std::map<std::string, float>{{"spk", 0.4f}}));
}

}  // namespace
}  // namespace tessaly::test
