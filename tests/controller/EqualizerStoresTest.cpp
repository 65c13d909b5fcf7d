// The equalisers of independent outputs: made from the memory on first use, one per device,
// written back as they change (or passed to the global equaliser with the memory off), restored
// without writing back, and retired without freeing what an open editor holds.

#include "controller/components/sound/EqualizerStores.h"

#include "controller/SettingsKeys.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/outputs/OutputState.h"
#include "foundation/settings/SettingsStore.h"
#include "model/devicememory/DeviceSettingsMemoryStore.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include "ListedOutput.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tessaly::test {
namespace {

// Two spellings of one Bluetooth headset's output.
constexpr const char* headsetOutput = "AA:BB:CC:DD:EE:FF:a2dp";
constexpr const char* headsetHandsFree = "aa-bb-cc-dd-ee-ff:hfp";

// The routes the outputs read, as set here.
struct StandInRoutes final : ApplicationRouteControls {
    std::map<std::string, std::string> routes;
    bool applicationOutputEnabled() const override { return true; }
    void setApplicationOutputEnabled(bool) override {}
    std::map<std::string, std::string> applicationOutputRoutes() const override { return routes; }
    void setApplicationOutputDevice(const std::string&, const std::optional<std::string>&) override {}
    void closeIndependentOutput(const std::string&) override {}
};

// "spk" (10) current, the headset (20) and "usb" (30) listed; a player routed to the headset.
struct EqualizerStoresFixture {
    InMemorySettingsStore settings;
    DeviceMemory memory{settings};
    StandInRoutes routes;
    OutputState outputs;
    EqualizerStores stores{settings, memory, outputs};
    int changes = 0;

    EqualizerStoresFixture() {
        outputs.setOutputDevices({listedOutput(10, "spk"), listedOutput(20, headsetOutput), listedOutput(30, "usb")});
        outputs.setDeviceID(10);
        routes.routes = {{"org.example.player", headsetOutput}};
        outputs.readRoutesFrom(&routes);
        QObject::connect(&stores, &EqualizerStores::independentEqualizerChanged, [this] { ++changes; });
    }

    void remember(const std::string& uid, bool equalizerEnabled) {
        write(settings, keys::audioSettingsMemoryEnabled, true);
        DeviceSettingsMemoryState state = DeviceSettingsMemoryStore::load(settings).value_or(DeviceSettingsMemoryState{});
        DeviceSettingsSnapshot snapshot = state.snapshot(uid);
        snapshot.tone.enabled = equalizerEnabled;
        state.devices.insert_or_assign(BluetoothAudioPolicy::deviceKey(uid), snapshot);
        ASSERT_TRUE(DeviceSettingsMemoryStore::save(settings, state));
    }
    bool rememberedEnabled(const std::string& uid) const {
        return DeviceSettingsMemoryStore::load(settings)->snapshot(BluetoothAudioPolicy::deviceKey(uid)).tone.enabled;
    }
};

TEST(EqualizerStoresTest, AnOutputsOwnEqualiserComesFromTheMemoryAndWritesBackWhileItIsRouted) {
    EqualizerStoresFixture f;
    EXPECT_EQ(&f.stores.independentEqualizer(listedOutput(20, headsetOutput)), &f.stores.toneEqualizer());

    f.remember(headsetOutput, true);
    ToneEqualizerStore& own = f.stores.independentEqualizer(listedOutput(20, headsetOutput));
    EXPECT_NE(&own, &f.stores.toneEqualizer());
    EXPECT_TRUE(own.enabled());
    EXPECT_EQ(&f.stores.independentEqualizer(listedOutput(21, headsetHandsFree)), &own);

    own.setEnabled(false);
    EXPECT_FALSE(f.rememberedEnabled(headsetOutput));
    EXPECT_EQ(f.changes, 1);

    // Restored from the memory: taken, neither written back nor announced.
    f.remember(headsetOutput, true);
    f.stores.restoreFromMemory();
    EXPECT_TRUE(own.enabled());
    EXPECT_EQ(f.changes, 1);

    // No longer routed: its edits are not the output's any more.
    f.routes.routes.clear();
    own.setEnabled(false);
    EXPECT_TRUE(f.rememberedEnabled(headsetOutput));
    EXPECT_EQ(f.changes, 1);
}

TEST(EqualizerStoresTest, WithTheMemoryOffAnOwnEqualisersEditReachesTheGlobalOne) {
    EqualizerStoresFixture f;
    f.remember(headsetOutput, true);
    ToneEqualizerStore& own = f.stores.independentEqualizer(listedOutput(20, headsetOutput));
    write(f.settings, keys::audioSettingsMemoryEnabled, false);
    ASSERT_FALSE(f.stores.toneEqualizer().enabled());

    own.setEnabled(false);
    own.setEnabled(true);
    EXPECT_TRUE(f.stores.toneEqualizer().enabled());
    EXPECT_EQ(f.changes, 2);
}

TEST(EqualizerStoresTest, ARetiredEqualiserStaysAliveForItsHolderAndIsMadeAfreshOnNextUse) {
    EqualizerStoresFixture f;
    f.remember(headsetOutput, false);
    ToneEqualizerStore& retired = f.stores.independentEqualizer(listedOutput(20, headsetOutput));
    f.stores.retireEqualizer(headsetHandsFree);

    // An editor still holding it may change it: nothing is stored or announced, nothing is freed.
    retired.setEnabled(true);
    EXPECT_TRUE(retired.enabled());
    EXPECT_FALSE(f.rememberedEnabled(headsetOutput));
    EXPECT_EQ(f.changes, 0);

    ToneEqualizerStore& fresh = f.stores.independentEqualizer(listedOutput(20, headsetOutput));
    EXPECT_NE(&fresh, &retired);
    EXPECT_FALSE(fresh.enabled());
    f.stores.retireEqualizer("usb");
}

}  // namespace
}  // namespace tessaly::test
