// The Devices and Diagnostics tabs over the real controller on the simulated default world.

#include "controller/DefaultWorldController.h"
#include "controller/FakeDesktop.h"

#include "design/controls/ProductButton.h"
#include "design/controls/ProductSwitch.h"
#include "settings/devices/ControllerSettingsDeviceAudio.h"
#include "settings/devices/DevicesPane.h"
#include "settings/devices/DevicesPaneCards.h"
#include "settings/devices/DiagnosticsPane.h"
#include "settings/kit/SettingsSliderRow.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

constexpr const char* speakersUID = "tessaly:builtin-speakers";
constexpr const char* headsetUID = "tessaly:usb-headset";

class DevicesOverTheController : public ::testing::Test {
protected:
    test::FakeDesktop desktop;
    test::DefaultWorldController world;
    std::unique_ptr<ControllerSettingsDeviceAudio> audio;
    SettingsKit kit{world.scheduler.clock()};

    AudioDeviceController& start() {
        world.desktop = &desktop.desktop;
        AudioDeviceController& controller = world.started();
        world.scheduler.advance(1s);
        world.settle();
        audio = std::make_unique<ControllerSettingsDeviceAudio>(controller, world.scheduler);
        return controller;
    }
    void advance(Duration duration) {
        world.scheduler.advance(duration);
        world.settle();
    }
    AudioObjectID device(const std::string& uid) const { return world.hardware.deviceID(uid); }
    float deviceVolume(const std::string& uid) {
        return world.hardware.property<float>(device(uid), {selector::volumeScalar, scope::output, element::main}).value;
    }
    bool deviceMuted(const std::string& uid) {
        return world.hardware.property<std::uint32_t>(device(uid), {selector::mute, scope::output}).value != 0;
    }
};

TEST_F(DevicesOverTheController, DefaultDeviceAndDefaultVolumeChangeNoOutputAndQuickSwitchSkipsExcludedOutputs) {
    AudioDeviceController& controller = start();
    ASSERT_EQ(controller.currentOutputUID(), speakersUID);
    DevicesPane pane({kit, *audio, *world.settings, controller.outputDeviceVisibility(), world.scheduler, {}});
    const float speakersBefore = deviceVolume(speakersUID);

    auto* picker = pane.switchingCard()->defaultDevicePicker();
    ASSERT_EQ(picker->actions().size(), controller.outputDevices().size() + 1);
    picker->actions().back()->trigger();
    advance(2s);
    EXPECT_EQ(world.settings->stringValue("preferredOutputDeviceUID"), controller.outputDevices().back().uid);
    EXPECT_EQ(controller.currentOutputUID(), speakersUID);

    auto* slider = pane.findChild<SettingsSliderRow*>();
    ASSERT_TRUE(slider);
    world.hardware.clearCallLog();
    slider->slider()->setSliderDown(true);
    slider->slider()->setSliderPosition(SettingsSliderRow::stepFor(0.3, 0, 1));
    slider->slider()->setSliderDown(false);
    EXPECT_FLOAT_EQ(static_cast<float>(*world.settings->doubleValue("defaultDeviceVolume")), 0.3f);
    EXPECT_FLOAT_EQ(controller.defaultDeviceVolume(), 0.3f);
    advance(1s);
    EXPECT_TRUE(world.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar).empty());
    EXPECT_EQ(deviceVolume(speakersUID), speakersBefore);

    // The headset left out of the cycle: "next", pressed once per output, never lands on it.
    auto cycleRow = [&](const char* uid) {
        return static_cast<CycleRowView*>(pane.quickSwitchCard()->rows()->row(std::to_string(device(uid))));
    };
    ASSERT_TRUE(cycleRow(headsetUID));
    cycleRow(headsetUID)->toggle()->click();
    EXPECT_EQ(world.settings->stringArrayValue("excludedHotKeyOutputDeviceUIDs"), std::vector<std::string>{headsetUID});
    std::set<std::string> visited;
    for (std::size_t press = 0; press < controller.outputDevices().size(); ++press) {
        controller.performGlobalHotKeyAction(GlobalHotKeyAction::nextOutputDevice);
        advance(2s);
        visited.insert(controller.currentOutputUID().value_or(""));
    }
    EXPECT_FALSE(visited.contains(headsetUID));
    EXPECT_GT(visited.size(), 1u);

    // On again: nothing stays excluded.
    cycleRow(headsetUID)->toggle()->click();
    EXPECT_EQ(world.settings->stringArrayValue("excludedHotKeyOutputDeviceUIDs"), std::vector<std::string>{});
}

TEST_F(DevicesOverTheController, ResetFromTheDiagnosticsTabUnmutesAndRampsToTheLimit) {
    write(*world.settings, keys::deviceMemoryMasterEnabled, true);
    write(*world.settings, keys::maximumVolumeEnabled, true);
    write(*world.settings, keys::maximumVolume, 0.6f);
    write(*world.settings, keys::defaultDeviceVolume, 1.0f);
    write(*world.settings, keys::suddenChangeProtectionEnabled, true);
    AudioDeviceController& controller = start();
    controller.setVolume(0.2f);
    advance(1s);
    controller.toggleMute();
    advance(1s);
    ASSERT_TRUE(controller.isMuted());
    ASSERT_TRUE(deviceMuted(speakersUID));
    ASSERT_NEAR(deviceVolume(speakersUID), 0.2f, 1e-4);

    DiagnosticsPane pane(kit, *audio);
    ASSERT_TRUE(pane.deviceMemorySection()->isVisibleTo(&pane));
    ASSERT_TRUE(pane.resetButton()->isEnabled());
    world.hardware.clearCallLog();
    pane.resetButton()->click();
    advance(100ms);
    EXPECT_FALSE(deviceMuted(speakersUID));
    EXPECT_LT(deviceVolume(speakersUID), 0.6f);  // still rising
    advance(1s);
    std::vector<float> writes;
    for (const AudioCallRecord& call : world.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar)) {
        if (call.object == device(speakersUID) && call.value) writes.push_back(std::get<float>(*call.value));
    }
    EXPECT_GT(writes.size(), 5u);  // a ramp, not one jump
    EXPECT_NEAR(deviceVolume(speakersUID), 0.6f, 1e-4);
    EXPECT_NEAR(controller.volume(), 0.6f, 1e-4);
    EXPECT_FALSE(controller.isMuted());

    pane.copyButton()->click();
    ASSERT_FALSE(desktop.pasteboard.texts.empty());
    EXPECT_EQ(desktop.pasteboard.texts.back(), controller.diagnosticsReport());
    EXPECT_EQ(controller.maintenanceMessage(), "诊断信息已复制");
}

}  // namespace
}  // namespace tessaly
