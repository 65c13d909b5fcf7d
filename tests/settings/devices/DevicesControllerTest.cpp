// The Devices and Diagnostics tabs over the real controller on the simulated default world.

#include "controller/DefaultWorldController.h"
#include "controller/FakeDesktop.h"
#include "controller/bluetooth/BluetoothAudioController.h"
#include "platform/bluetooth/SimulatedBluetoothAudioTransport.h"

#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "settings/devices/SettingsDeviceAudio.h"
#include "settings/devices/DevicesPane.h"
#include "settings/devices/DevicesPaneCards.h"
#include "settings/devices/DiagnosticsPane.h"
#include "settings/kit/SettingsSliderRow.h"
#include "settings/ControllerSettingsAudio.h"
#include "settings/SettingsView.h"
#include "settings/kit/SettingsSection.h"

#include "SettingsFakes.h"


#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// UIDs in the simulated hardware. The speakers are the current output after start(); the headset
// is the one left out of the cycle.
constexpr const char* speakersUID = "tessaly:builtin-speakers";
constexpr const char* headsetUID = "tessaly:usb-headset";

// The Bluetooth reload the app hands the tab.
BluetoothRefreshLoop::Refresh refreshBluetooth(AudioDeviceController& controller) {
    // The controller is captured by reference and must outlive whatever holds this function. Its
    // Bluetooth controller is looked up at each refresh, not when the function is made.
    return [&controller](std::function<void()> done) { controller.bluetoothAudio().refresh(std::move(done)); };
}

// Runs the panes over a real controller on simulated hardware, with time moved by hand. A test
// writes its settings first, then calls start(), builds a pane on the result and uses advance() to
// let delayed work happen. Members are destroyed in reverse order, so audio goes before the world
// whose scheduler it was given.
class DevicesOverTheController : public ::testing::Test {
protected:
    // Declared before the world, which gets a pointer into it, so that it is destroyed after the
    // world.
    test::FakeDesktop desktop;
    test::DefaultWorldController world;
    // Empty until the controller has started, because it needs the controller's change signals. It
    // must be filled before a pane is built on *audio.
    std::unique_ptr<CoalescedDeviceAudio> audio;
    SettingsKit kit{world.scheduler.clock()};

    // Hands over the desktop before the controller starts, then lets one second of start-up work
    // finish. Only then is the change subscription made, so signals sent during start-up do not
    // reach it.
    AudioDeviceController& start() {
        world.desktop = &desktop.desktop;
        AudioDeviceController& controller = world.started();
        world.scheduler.advance(1s);
        world.settle();
        audio = std::make_unique<CoalescedDeviceAudio>(world.scheduler, controllerSettingsComponents(controller).followChanges);
        return controller;
    }
    // Settling after the time step finishes what the timers set off, so a check that follows sees
    // the result. Passing 0ms runs work that is already due without letting time pass.
    void advance(Duration duration) {
        world.scheduler.advance(duration);
        world.settle();
    }
    AudioObjectID device(const std::string& uid) const { return world.hardware.deviceID(uid); }
    // Reads the hardware's property rather than the controller's idea of it, so a test can tell a
    // stored setting from a change that reached the device.
    float deviceVolume(const std::string& uid) {
        return world.hardware.property<float>(device(uid), {selector::volumeScalar, scope::output, element::main}).value;
    }
    bool deviceMuted(const std::string& uid) {
        return world.hardware.property<std::uint32_t>(device(uid), {selector::mute, scope::output}).value != 0;
    }
};

// Choosing a default device and a default volume must only store preferences: the current output
// and the hardware volume stay as they were. The second half leaves one output out of the shortcut
// cycle and walks through the cycle to show that it is skipped.
TEST_F(DevicesOverTheController, DefaultDeviceAndDefaultVolumeChangeNoOutputAndQuickSwitchSkipsExcludedOutputs) {
    AudioDeviceController& controller = start();
    ASSERT_EQ(controller.outputState().currentOutputUID(), speakersUID);
    DevicesPane pane({kit, *audio, controller.outputState(), controller.deviceMemory(), controller.deviceMemoryActions(), controller.outputPreferences(), controller.hotKeyCycle(),
                      refreshBluetooth(controller), *world.settings, controller.outputDeviceVisibility(), world.scheduler,
                      {}});
    const float speakersBefore = deviceVolume(speakersUID);

    auto* picker = pane.switchingCard()->defaultDevicePicker();
    // One entry per output, and one for no chosen device. That one comes first, so the last action
    // belongs to the last listed output, as the stored UID below confirms.
    ASSERT_EQ(picker->actions().size(), controller.outputState().outputDevices().size() + 1);
    picker->actions().back()->trigger();
    advance(2s);
    EXPECT_EQ(world.settings->stringValue("preferredOutputDeviceUID"), controller.outputState().outputDevices().back().uid);
    EXPECT_EQ(controller.outputState().currentOutputUID(), speakersUID);

    auto* slider = pane.findChild<SettingsSliderRow*>();
    ASSERT_TRUE(slider);
    // Emptied so that the later check for no volume writes counts only what the slider causes.
    world.hardware.clearCallLog();
    // Pressing, moving and releasing imitates a drag. The slider counts in whole steps, so stepFor
    // turns 0.3 on the range 0 to 1 into a position.
    slider->slider()->setSliderDown(true);
    slider->slider()->setSliderPosition(SettingsSliderRow::stepFor(0.3, 0, 1));
    slider->slider()->setSliderDown(false);
    EXPECT_FLOAT_EQ(static_cast<float>(*world.settings->doubleValue("defaultDeviceVolume")), 0.3f);
    EXPECT_FLOAT_EQ(controller.outputPreferences().defaultDeviceVolume(), 0.3f);
    // Gives a delayed or ramped write time to appear; checking at once could miss it.
    advance(1s);
    EXPECT_TRUE(world.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar).empty());
    EXPECT_EQ(deviceVolume(speakersUID), speakersBefore);

    // The headset left out of the cycle: "next", pressed once per output, never lands on it.
    auto cycleRow = [&](const char* uid) {
        // The rows of this card are keyed by the device's object ID written as a decimal, not by
        // its UID.
        return static_cast<CycleRowView*>(pane.quickSwitchCard()->rows()->row(std::to_string(device(uid))));
    };
    ASSERT_TRUE(cycleRow(headsetUID));
    cycleRow(headsetUID)->toggle()->click();
    EXPECT_EQ(world.settings->stringArrayValue("excludedHotKeyOutputDeviceUIDs"), std::vector<std::string>{headsetUID});
    std::set<std::string> visited;
    // As many presses as there are outputs is enough to go all the way round the cycle. The two
    // seconds after each press let the switch finish before the current output is read.
    for (std::size_t press = 0; press < controller.outputState().outputDevices().size(); ++press) {
        controller.keyActions().performGlobalHotKeyAction(GlobalHotKeyAction::nextOutputDevice);
        advance(2s);
        visited.insert(controller.outputState().currentOutputUID().value_or(""));
    }
    EXPECT_FALSE(visited.contains(headsetUID));
    // Without this, the check above would also pass if the shortcut never switched at all.
    EXPECT_GT(visited.size(), 1u);

    // On again: nothing stays excluded.
    cycleRow(headsetUID)->toggle()->click();
    EXPECT_EQ(world.settings->stringArrayValue("excludedHotKeyOutputDeviceUIDs"), std::vector<std::string>{});
}

// The settings are written before start(), so the controller starts with them. The default volume
// of 1.0 lies above the limit of 0.6, so ending at 0.6 shows that the reset respects the limit.
TEST_F(DevicesOverTheController, ResetFromTheDiagnosticsTabUnmutesAndRampsToTheLimit) {
    write(*world.settings, keys::deviceMemoryMasterEnabled, true);
    write(*world.settings, keys::maximumVolumeEnabled, true);
    write(*world.settings, keys::maximumVolume, 0.6f);
    write(*world.settings, keys::defaultDeviceVolume, 1.0f);
    write(*world.settings, keys::suddenChangeProtectionEnabled, true);
    AudioDeviceController& controller = start();
    // Starting at 0.2 leaves a rise of 0.4 to the limit, enough to catch the ramp on its way.
    controller.masterVolume().setVolume(0.2f);
    advance(1s);
    controller.masterVolume().toggleMute();
    advance(1s);
    ASSERT_TRUE(controller.masterVolume().isMuted());
    ASSERT_TRUE(deviceMuted(speakersUID));
    ASSERT_NEAR(deviceVolume(speakersUID), 0.2f, 1e-4);

    DiagnosticsPane pane(kit, *audio, controller.outputState(), controller.deviceMemoryActions(), controller.diagnosticsReport());
    ASSERT_TRUE(pane.deviceMemorySection()->isVisibleTo(&pane));
    ASSERT_TRUE(pane.resetButton()->isEnabled());
    world.hardware.clearCallLog();
    pane.resetButton()->click();
    // Early in the ramp the output is already unmuted but has not yet reached the limit.
    advance(100ms);
    EXPECT_FALSE(deviceMuted(speakersUID));
    EXPECT_LT(deviceVolume(speakersUID), 0.6f);  // still rising
    advance(1s);
    std::vector<float> writes;
    for (const AudioCallRecord& call : world.hardware.calls(AudioCall::setPropertyData, selector::volumeScalar)) {
        // The log holds volume writes to any object, so only those to the speakers that carry a
        // value are kept. std::get throws if the value is not a float.
        if (call.object == device(speakersUID) && call.value) writes.push_back(std::get<float>(*call.value));
    }
    EXPECT_GT(writes.size(), 5u);  // a ramp, not one jump
    EXPECT_NEAR(deviceVolume(speakersUID), 0.6f, 1e-4);
    // The hardware and the controller must agree at the end; a tolerance is used because the ramp
    // is computed in floats.
    EXPECT_NEAR(controller.masterVolume().volume(), 0.6f, 1e-4);
    EXPECT_FALSE(controller.masterVolume().isMuted());

    pane.copyButton()->click();
    ASSERT_FALSE(desktop.pasteboard.texts.empty());
    EXPECT_EQ(desktop.pasteboard.texts.back(), controller.diagnosticsReport().text());
    EXPECT_EQ(controller.maintenance().maintenanceMessage(), "诊断信息已复制");
}

// The paired headphones of the world's own Bluetooth reach both memory lists through the tab's
// refresh, and stay listed, as not connected, once disconnected.
TEST_F(DevicesOverTheController, TheWorldsBluetoothHeadphonesAreRememberedAlsoWhenDisconnected) {
    // The transport is built over the same hardware and scheduler as the world, so a Bluetooth
    // disconnection acts on the devices the controller sees.
    const WorldDefinition definition = worldFile::defaultWorld();
    SimulatedBluetoothAudioTransport transport(world.hardware, definition, world.scheduler);
    // The fixture's fakes again, with the simulated transport in the Bluetooth place.
    ControllerDesktop worldDesktop{desktop.loginItem, desktop.trust,   desktop.urls, desktop.pasteboard,
                                   desktop.filePanels, desktop.mediaKeys, desktop.hotKeys, desktop.hud,
                                   transport,          desktop.desktop.bundle, desktop.desktop.operatingSystemVersion};
    write(*world.settings, keys::deviceMemoryMasterEnabled, true);
    write(*world.settings, keys::audioSettingsMemoryEnabled, true);
    // start() would install the fixture's own desktop, so this test sets another one and repeats
    // the remaining steps by hand.
    world.desktop = &worldDesktop;
    AudioDeviceController& controller = world.started();
    advance(1s);
    audio = std::make_unique<CoalescedDeviceAudio>(world.scheduler, controllerSettingsComponents(controller).followChanges);
    DevicesPane pane({kit, *audio, controller.outputState(), controller.deviceMemory(), controller.deviceMemoryActions(), controller.outputPreferences(), controller.hotKeyCycle(),
                      refreshBluetooth(controller), *world.settings, controller.outputDeviceVisibility(), world.scheduler,
                      {}});
    pane.show();  // the tab's Bluetooth task starts
    advance(100ms);
    // The memory key holds the address in lower case without separators; the transport below takes
    // the same address in upper case with hyphens.
    const std::string key = "bluetooth:a4c3f0123456";
    // Looked up anew at each use, so the checks do not rely on the row surviving the refreshes in
    // between.
    auto volumeRow = [&] { return static_cast<VolumeMemoryRowView*>(pane.volumeMemoryCard()->rows()->row(key)); };
    ASSERT_TRUE(volumeRow());
    EXPECT_TRUE(pane.configurationMemoryCard()->rows()->row(key));

    bool disconnected = false;
    // The status passed to the completion is ignored; the test only needs to know that the
    // disconnection finished.
    transport.setConnected(false, "A4-C3-F0-12-34-56", [&](std::int32_t) { disconnected = true; });
    // 2.5 s, to the next refresh of the task. The output plays meanwhile, as a real one would: a
    // bridge that renders nothing for 3 s is taken for stopped and recovered, which is not what
    // this case is about (how soon that comes hangs on when the first bridge started).
    for (int cycle = 0; cycle < 5; ++cycle) {
        advance(500ms);
        // The device ID is read in each pass, because the disconnection may move the output to
        // another device.
        world.hardware.renderCycle(controller.outputState().deviceID(), 512, false);
    }
    ASSERT_TRUE(disconnected);
    ASSERT_TRUE(volumeRow());
    QStringList texts;
    for (auto* label : volumeRow()->findChildren<ProductLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("未连接")) << texts.join(",").toStdString();
    pane.hide();
}

// Through the settings window: the Devices tab asks the window's own dialog, whose "confirm"
// turns the controller's configuration memory on, and the switch follows; the Diagnostics tab's
// copy is toasted by the window.
TEST_F(DevicesOverTheController, TheWindowConfirmsTheConfigurationMemoryAndToastsTheCopy) {
    // Uses the real controller for everything the two tabs act on. The harness supplies only
    // navigation, the text copier and the factories for browser tabs and shortcut capture.
    AudioDeviceController& controller = start();
    test::SettingsRootHarness harness;
    ControllerSettingsAudio rootAudio(controller.keys());
    const SettingsAudioComponents components = controllerSettingsComponents(controller);
    SettingsViewServices services = harness.services();
    SettingsView view(SettingsViewServices{.audio = rootAudio,
                                           .keys = controller.keys(),
                                           .maintenance = controller.maintenance(),
                                           .equalizers = controller.equalizers(),
                                           .deviceMemory = controller.deviceMemoryActions(),
                                           .reviews = controller.reviews(),
                                           .navigation = services.navigation,
                                           .defaults = *world.settings,
                                           .scheduler = world.scheduler,
                                           .copyText = services.copyText,
                                           .makeBrowserTabs = services.makeBrowserTabs,
                                           .makeShortcutCapture = services.makeShortcutCapture},
                      SettingsPaneServices{*world.settings, world.scheduler, &components});
    view.show();
    view.state().choosePane(SettingsPane::devices);
    // The cast gives null if the view shows another pane, which the assertion catches before the
    // pointer is used.
    auto* pane = qobject_cast<DevicesPane*>(view.paneContent());
    ASSERT_TRUE(pane);
    ProductSwitch* toggle = pane->configurationMemoryCard()->section()->headerSwitch();
    toggle->click();
    // The click alone changes nothing: the dialog is up, the pane is blocked, the memory is still
    // off and the switch is back at off.
    ASSERT_TRUE(view.state().deviceSettingsDialog().isPresented());
    EXPECT_EQ(view.state().deviceSettingsDialog().item()->id, "device-settings-enable");
    EXPECT_TRUE(pane->isInteractionBlocked());
    EXPECT_FALSE(controller.deviceMemory().audioSettingsMemoryEnabled());
    EXPECT_FALSE(toggle->isChecked());

    view.state().deviceSettingsDialog().select("confirm");
    // Lets the change signal of the controller reach the pane, so that the switch can follow the
    // stored state.
    advance(0ms);
    EXPECT_TRUE(controller.deviceMemory().audioSettingsMemoryEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(pane->isInteractionBlocked());

    view.state().choosePane(SettingsPane::diagnostics);
    // The content is fetched again, because choosing another tab puts a different pane in the
    // view.
    auto* diagnostics = qobject_cast<DiagnosticsPane*>(view.paneContent());
    ASSERT_TRUE(diagnostics);
    diagnostics->copyButton()->click();
    advance(0ms);
    EXPECT_EQ(desktop.pasteboard.texts.back(), controller.diagnosticsReport().text());
    EXPECT_EQ(view.state().toastMessage(), "诊断信息已复制");
}

}  // namespace
}  // namespace tessaly
