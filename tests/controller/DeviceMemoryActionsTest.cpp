// What the user asks of device memory: each action stores the memory's side and signals the live
// state's follow-ups at the point where they must run (the live settings saved while the memory is
// still on, the processing followed once the switch is stored), and a reset the rule refuses signals
// nothing.

#include "controller/components/memory/DeviceMemoryActions.h"

#include "controller/components/memory/DeviceMemory.h"
#include "controller/components/outputs/OutputPreferences.h"
#include "controller/components/outputs/OutputState.h"
#include "foundation/settings/SettingsStore.h"
#include "model/routing/OutputDeviceVisibilityStore.h"
#include "model/tone/ToneEqualizerStore.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

#include "ListedOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaly::test {
namespace {

// The component over an in-memory store, with "spk" (10) current and "usb" (20) listed; every
// signal is recorded with what the memory holds at that moment.
struct DeviceMemoryActionsFixture {
    InMemorySettingsStore settings;
    DeviceMemory memory{settings};
    OutputState outputs;
    OutputPreferences preferences{settings};
    OutputDeviceVisibilityStore visibility{&settings};
    bool heldSilent = false;
    ToneEqualizerStore globalTone{settings};
    std::vector<BluetoothAudioDevice> paired;
    DeviceMemoryActions actions{{.settings = settings,
                                 .memory = memory,
                                 .outputs = outputs,
                                 .preferences = preferences,
                                 .visibility = visibility,
                                 .bluetoothDevices = paired,
                                 .globalTone = globalTone,
                                 .heldSilent = [this] { return heldSilent; },
                                 .locale = QLocale()}};
    std::vector<std::string> events;

    DeviceMemoryActionsFixture() {
        outputs.setOutputDevices({listedOutput(10, "spk"), listedOutput(20, "usb")});
        outputs.setDeviceID(10);
        outputs.setSupportsNativeVolume(true);
        auto on = [](bool value) { return std::string(value ? "on" : "off"); };
        QObject::connect(&actions, &DeviceMemoryActions::volumeMemorySwitching, [this, on](bool enabled) {
            events.push_back("volume " + on(enabled) + " while " + on(memory.deviceMemoryMasterEnabled()));
        });
        QObject::connect(&actions, &DeviceMemoryActions::audioSettingsMemoryLeaving, [this, on] {
            events.push_back("leaving while " + on(memory.audioSettingsMemoryEnabled()));
        });
        QObject::connect(&actions, &DeviceMemoryActions::audioSettingsMemorySwitched, [this, on](bool enabled) {
            events.push_back("switched " + on(enabled) + " stored " + on(memory.audioSettingsMemoryEnabled()) +
                             (memory.activeSettingsDevice() ? " active" : ""));
        });
        QObject::connect(&actions, &DeviceMemoryActions::audioSettingsRestored,
                         [this](const std::string& uid, const DeviceSettingsSnapshot&) { events.push_back("restored " + uid); });
        QObject::connect(&actions, &DeviceMemoryActions::deviceMemoryResetting,
                         [this](const std::string& id) { events.push_back("reset " + id); });
        QObject::connect(&actions, &DeviceMemoryActions::objectWillChange, [this] { events.push_back("will"); });
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

TEST(DeviceMemoryActionsTest, SwitchesSignalTheirFollowUpsAroundTheStoredValue) {
    DeviceMemoryActionsFixture f;

    f.actions.setDeviceMemoryMasterEnabled(true);
    EXPECT_EQ(f.take(), (Events{"volume on while off", "will"}));
    f.actions.setDeviceMemoryMasterEnabled(true);
    EXPECT_EQ(f.take(), Events{});
    // Turning off: the last volume is kept while the memory is still on.
    f.actions.setDeviceMemoryMasterEnabled(false);
    EXPECT_EQ(f.take(), (Events{"volume off while on", "will"}));
    EXPECT_FALSE(f.memory.deviceMemoryMasterEnabled());

    // On: the template is stored, no output's settings are live until the controller takes them.
    f.memory.setActiveSettingsDevice("usb");
    f.actions.setAudioSettingsMemoryEnabled(true);
    EXPECT_EQ(f.take(), (Events{"switched on stored on", "will"}));
    EXPECT_FALSE(f.memory.needsAudioSettingsTemplate());
    // Off: the live settings are kept as the active output's while the memory is still on.
    f.memory.setActiveSettingsDevice("spk");
    f.actions.setAudioSettingsMemoryEnabled(false);
    EXPECT_EQ(f.take(), (Events{"leaving while on", "switched off stored off", "will"}));
}

TEST(DeviceMemoryActionsTest, RestoreAndTemplateActOnlyWhileTheSettingsMemoryIsOn) {
    DeviceMemoryActionsFixture f;
    f.actions.restoreDefaultAudioSettings("usb");
    f.actions.setCurrentAudioSettingsAsDefault();
    EXPECT_EQ(f.take(), Events{});

    f.actions.setAudioSettingsMemoryEnabled(true);
    f.take();
    f.actions.setCurrentAudioSettingsAsDefault();
    EXPECT_EQ(f.take(), Events{"will"});
    f.actions.restoreDefaultAudioSettings("usb");
    EXPECT_EQ(f.take(), (Events{"restored usb", "will"}));
}

TEST(DeviceMemoryActionsTest, ResetFollowsTheRuleForTheCurrentOutputAndAnyOther) {
    struct Case {
        const char* name;
        bool memoryOn;
        std::function<void(DeviceMemoryActionsFixture&)> arrange;
        std::string id;
        bool resets;
    };
    const std::vector<Case> cases{
        {"memory off", false, [](auto&) {}, "usb", false},
        {"another output", true, [](auto& f) { f.heldSilent = true; }, "usb", true},
        {"current output", true, [](auto&) {}, "spk", true},
        {"current output held silent", true, [](auto& f) { f.heldSilent = true; }, "spk", false},
        {"current output without control", true, [](auto& f) { f.outputs.setControlEnabled(false); }, "spk", false},
        {"current output without volume", true, [](auto& f) { f.outputs.setSupportsNativeVolume(false); }, "spk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceMemoryActionsFixture f;
        if (c.memoryOn) f.actions.setDeviceMemoryMasterEnabled(true);
        c.arrange(f);
        f.take();
        EXPECT_EQ(f.actions.canResetDeviceMemory(c.id), c.resets);
        f.actions.resetDeviceMemory(c.id);
        EXPECT_EQ(f.take(), c.resets ? (Events{"reset " + c.id, "will"}) : Events{});
    }
}

}  // namespace
}  // namespace tessaly::test
