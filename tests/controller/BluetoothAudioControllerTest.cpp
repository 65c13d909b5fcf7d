// The Bluetooth controller over a scripted stack and the audio controller on manual time.

#include "ControllerHarness.h"
#include "FakeDesktop.h"

#include "controller/bluetooth/BluetoothAudioController.h"
#include "controller/bluetooth/BluetoothAudioReadiness.h"
#include "platform/bluetooth/SimulatedBluetoothAudioTransport.h"

#include <gtest/gtest.h>

namespace tessaly::test {
namespace {

using namespace std::chrono_literals;

// The speakers' world with a Bluetooth headset whose output the test adds or leaves out.
WorldDefinition worldWithHeadset(bool headsetListed) {
    WorldDefinition world = controllerWorld();
    if (headsetListed) {
        // The uid spells the address with dashes and an ":output" suffix, while the stack's device
        // uses colons, so a test that finds this output for the headset also covers the match
        // between the two spellings.
        world.devices.insert(world.devices.begin(),
                             mainControlOutput("AA-BB-CC-DD-EE-01:output", "Phones", transport::bluetooth, 0.5f));
    }
    return world;
}

// Starts a controller over the fake desktop, with the headset paired but not connected. The fakes
// have to be in place before started(), and bluetooth() goes through the controller, so it can be
// used only after that. The closing refresh gives the controller its first device list, so each
// test begins with the headset already known.
struct BluetoothHarness : ControllerHarness {
    explicit BluetoothHarness(bool headsetListed = false) : ControllerHarness(worldWithHeadset(headsetListed)) {
        desktop = &fakes.desktop;
        fakes.bluetooth.paired = {headset};
        started();
        bluetooth().refresh();
    }
    // The fakes belong to this class and the controller to the base, so the fakes would be
    // destroyed first. Resetting the controller here ends it while the desktop it refers to still
    // exists; settle() then runs while both the harness and the fakes are alive.
    ~BluetoothHarness() {
        controller.reset();
        settle();
    }
    BluetoothAudioController& bluetooth() { return controller->bluetoothAudio(); }

    FakeDesktop fakes;
    BluetoothAudioDevice headset{"AA:BB:CC:DD:EE:01", "Phones", false};
};

TEST(BluetoothAudioController, AConnectWhoseOutputNeverAppearsGivesUpAfterTwentyFourPauses) {
    BluetoothHarness harness;
    AudioDeviceController& audio = *harness.controller;
    BluetoothAudioController& bluetooth = harness.bluetooth();
    bluetooth.connectAndSelect(harness.headset);
    // The connect call reaches the stack before any time has passed; only the wait for the output
    // depends on the scheduler.
    EXPECT_EQ(harness.fakes.bluetooth.calls, (std::vector<std::pair<bool, std::string>>{{true, "AA:BB:CC:DD:EE:01"}}));
    EXPECT_EQ(bluetooth.pendingAddress(), "AA:BB:CC:DD:EE:01");
    EXPECT_TRUE(bluetooth.waitingForAudio());
    EXPECT_TRUE(audio.outputSwitch().pendingBluetoothOutputSwitch());

    // A pause lasts 500 ms, so 23 of them make 11.5 s and the whole wait is 24 × 500 ms = 12 s.
    // Stopping one pause short pins the limit from both sides.
    harness.scheduler.advance(11500ms);  // 23 pauses
    EXPECT_TRUE(bluetooth.waitingForAudio());
    EXPECT_EQ(audio.errorMessage(), std::nullopt);
    harness.scheduler.advance(500ms);  // the 24th
    // The text says that the device is connected but its audio is not ready, which sets this
    // ending apart from a refused connect.
    EXPECT_EQ(audio.errorMessage(), "设备已连接，但音频尚未就绪。请在系统蓝牙设置中检查连接");
    EXPECT_EQ(bluetooth.pendingAddress(), std::nullopt);
    EXPECT_FALSE(bluetooth.waitingForAudio());
    EXPECT_FALSE(audio.outputSwitch().pendingBluetoothOutputSwitch());
    EXPECT_FALSE(bluetooth.isDisconnecting());
}

TEST(BluetoothAudioController, AnotherSelectionDuringTheWaitEndsItSilently) {
    BluetoothHarness harness;
    AudioDeviceController& audio = *harness.controller;
    harness.bluetooth().connectAndSelect(harness.headset);
    harness.scheduler.advance(2s);
    // The device is copied out of the list, so the selection below does not depend on an element
    // of a list it may change. The lookup relies on the speakers' world containing "usb-dac".
    const AudioOutputDeviceInfo dac = *std::find_if(audio.outputState().outputDevices().begin(), audio.outputState().outputDevices().end(),
                                                    [](const auto& o) { return o.uid == "usb-dac"; });
    audio.outputSwitch().selectOutputDevice(dac, true, "quick_panel_device_picker");
    // Four pauses have passed at 2 s; by the fifth, at 2.5 s, the wait must have given way to the
    // new choice without reporting a timeout.
    harness.scheduler.advance(500ms);
    EXPECT_EQ(harness.bluetooth().pendingAddress(), std::nullopt);
    EXPECT_FALSE(audio.outputSwitch().pendingBluetoothOutputSwitch());
    EXPECT_EQ(audio.errorMessage(), std::nullopt);
}

TEST(BluetoothAudioController, AListedOutputIsSelectedAtOnceWithoutTheStack) {
    BluetoothHarness harness(true);
    AudioDeviceController& audio = *harness.controller;
    // Access is withdrawn after the harness's first refresh, and the next refresh lets the
    // controller see it. The selection still has to work, because an output that is already listed
    // needs no connect call.
    harness.fakes.bluetooth.access = BluetoothAuthorization::denied;
    harness.bluetooth().refresh();
    harness.bluetooth().connectAndSelect(harness.headset);
    harness.settle();
    EXPECT_TRUE(harness.fakes.bluetooth.calls.empty());
    EXPECT_EQ(audio.outputState().deviceName(), "Phones");
    std::vector<std::string> sources;
    // Keeps only the requests for a selection. Comparing the whole list with one entry proves both
    // where the request came from and that it was made once.
    for (const nlohmann::json& line : harness.routeLog()) {
        if (line.at("phase") == "selection_requested") sources.push_back(line.at("source").get<std::string>());
    }
    EXPECT_EQ(sources, std::vector<std::string>{"connectAndSelect(_:audio:)"});
}

TEST(BluetoothAudioController, RequestsThatDoNotQualifyDoNothing) {
    struct Case {
        const char* name;
        std::function<void(BluetoothHarness&)> setUp;
        bool disconnect;
    };
    // Each setup changes a controller that is already running: the radio state arrives through the
    // stack's change notice, the denial through a refresh. The last row needs no setup, since the
    // harness's headset starts out not connected.
    const std::vector<Case> cases{
        {"radio off", [](BluetoothHarness& h) { h.fakes.bluetooth.poweredOff = true; h.fakes.bluetooth.changed(); }, false},
        {"permission denied", [](BluetoothHarness& h) { h.fakes.bluetooth.access = BluetoothAuthorization::denied; h.bluetooth().refresh(); }, false},
        {"control disabled", [](BluetoothHarness& h) { h.controller->setControlEnabled(false); }, false},
        {"disconnecting a device listed as not connected", [](BluetoothHarness&) {}, true},
    };
    for (const Case& row : cases) {
        // A fresh harness for each row keeps one row's denial or disabled control from making the
        // next row pass.
        BluetoothHarness harness;
        row.setUp(harness);
        if (row.disconnect) harness.bluetooth().disconnect(harness.headset);
        else harness.bluetooth().connectAndSelect(harness.headset);
        EXPECT_TRUE(harness.fakes.bluetooth.calls.empty()) << row.name;
        EXPECT_EQ(harness.bluetooth().pendingAddress(), std::nullopt) << row.name;
        EXPECT_EQ(harness.controller->errorMessage(), std::nullopt) << row.name;
    }
}

TEST(BluetoothAudioController, AFailedConnectThatTheStackStillListsGoesOnToWait) {
    BluetoothHarness harness;
    // The error status alone does not decide the outcome. Here the fake still applies the connect,
    // so the wait begins; below, applies is false, the headset stays unconnected, and the same
    // status ends in the connection error with nothing pending.
    harness.fakes.bluetooth.status = kIOReturnError;
    harness.bluetooth().connectAndSelect(harness.headset);
    EXPECT_TRUE(harness.bluetooth().waitingForAudio());

    BluetoothHarness refused;
    refused.fakes.bluetooth.status = kIOReturnError;
    refused.fakes.bluetooth.applies = false;
    refused.bluetooth().connectAndSelect(refused.headset);
    EXPECT_EQ(refused.controller->errorMessage(), "连接失败，请确认设备已开机并在附近");
    EXPECT_EQ(refused.bluetooth().pendingAddress(), std::nullopt);
}

// How many refreshes after the disconnect call the stack keeps listing the device as connected:
// it is confirmed at the check after that many pauses, and the check after the 10th counts too.
class DisconnectConfirmation : public ::testing::TestWithParam<int> {};

TEST_P(DisconnectConfirmation, ConfirmedAtAnyCheckUpToTheTenthRefresh) {
    const int stillConnectedRefreshes = GetParam();
    BluetoothHarness harness;
    // The headset must be connected both in the stack's list and in the value passed to
    // disconnect(), because a device listed as not connected is ignored.
    harness.headset.isConnected = true;
    harness.fakes.bluetooth.paired = {harness.headset};
    // The disconnect call itself changes nothing in the list, so only the hook below decides when
    // the headset drops off.
    harness.fakes.bluetooth.applies = false;
    harness.bluetooth().refresh();
    // Listings made during setup are subtracted, so the parameter counts only those that follow
    // the disconnect.
    const int first = harness.fakes.bluetooth.listings;
    harness.fakes.bluetooth.beforeListing = [&](int listing) {
        if (listing - first >= stillConnectedRefreshes) harness.fakes.bluetooth.paired[0].isConnected = false;
    };
    harness.bluetooth().disconnect(harness.headset);
    EXPECT_TRUE(harness.bluetooth().isDisconnecting());
    harness.scheduler.advance(6s);
    // With 0, 1 or 10 the headset is seen as gone in time and no error appears; with 11 the checks
    // run out first and the failure message is shown.
    const bool confirmed = stillConnectedRefreshes <= 10;
    EXPECT_EQ(harness.controller->errorMessage(),
              confirmed ? std::nullopt : std::optional<std::string>("未能断开蓝牙设备，请重试"));
    EXPECT_EQ(harness.bluetooth().pendingAddress(), std::nullopt);
    // The flag keeps the direction of the last request after it has ended; the empty pending
    // address is what shows that nothing is running.
    EXPECT_TRUE(harness.bluetooth().isDisconnecting());
    EXPECT_FALSE(harness.controller->outputSwitch().pendingBluetoothOutputSwitch());
}

INSTANTIATE_TEST_SUITE_P(Bluetooth, DisconnectConfirmation, ::testing::Values(0, 1, 10, 11),
                         [](const auto& info) { return "StillConnectedFor" + std::to_string(info.param); });

TEST(BluetoothAudioController, OverlappingRefreshesAndSettingsPanes) {
    BluetoothHarness harness;
    // A stack that answers later: the second refresh returns at once and leaves the list to the first.
    struct SlowBluetooth final : BluetoothAudioTransport {
        // Holds one callback only. If the second refresh also asked the stack, it would overwrite
        // the first one's callback, and firstDone would stay false after the answer.
        std::function<void(std::vector<BluetoothAudioDevice>)> pending;
        void pairedAudioDevices(std::function<void(std::vector<BluetoothAudioDevice>)> done) override { pending = done; }
        void setConnected(bool, const std::string&, std::function<void(std::int32_t)> done) override { done(0); }
        BluetoothAuthorization authorization() const override { return BluetoothAuthorization::allowedAlways; }
        bool isPoweredOff() const override { return false; }
        void requestAccess(std::function<void()>) override {}
    } slow;
    // A second controller over the slow stack shares the harness's URL opener, which is why two
    // opened pages are expected further down.
    BluetoothAudioController controller(slow, harness.scheduler, harness.fakes.urls);
    bool firstDone = false, secondDone = false;
    controller.refresh([&] { firstDone = true; });
    controller.refresh([&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(firstDone);
    slow.pending({harness.headset});
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(controller.devices(), std::vector<BluetoothAudioDevice>{harness.headset});

    controller.openSettings();
    harness.fakes.bluetooth.access = BluetoothAuthorization::denied;
    harness.bluetooth().refresh();
    harness.bluetooth().openSettings();
    EXPECT_EQ(harness.fakes.urls.opened,
              (std::vector<std::string>{DesktopSettingsPage::bluetooth, DesktopSettingsPage::bluetooth}))
        << "Bluetooth's own settings, refused or not: there is no permission page";
    // The fake still has the headset paired, yet a refresh without permission leaves the
    // controller's list empty.
    EXPECT_TRUE(harness.bluetooth().devices().empty());
}

TEST(BluetoothAudioReadiness, CountsAttemptsAndHonoursItsStops) {
    AudioOutputDeviceInfo phones;
    // The address passed to wait() is in lower case with colons, so finding this output requires a
    // match that ignores both case and separators.
    phones.uid = "AA-BB-CC-DD-EE-01:output";
    phones.isBluetooth = true;
    struct Run {
        int looks = 0, pauses = 0;
        std::optional<BluetoothAudioReadinessResult> result;
    };
    // Runs one wait to its end without a scheduler: the pause calls its continuation at once, so
    // the result is set before run returns. A readyAtLook of -1 means the output never appears, as
    // looks are counted from 1.
    auto run = [&](int attempts, bool mayContinue, bool pauseFails, int readyAtLook) {
        // The callbacks capture by value, so they share the counters through this pointer, and the
        // caller can read them after the wait.
        auto state = std::make_shared<Run>();
        BluetoothAudioReadiness::wait(
            "aa:bb:cc:dd:ee:01", attempts, [] { return false; }, [=] { return mayContinue; },
            [=] {
                ++state->looks;
                return state->looks == readyAtLook ? std::vector<AudioOutputDeviceInfo>{phones} : std::vector<AudioOutputDeviceInfo>{};
            },
            [=](std::function<void(bool)> then) {
                ++state->pauses;
                then(!pauseFails);
            },
            [=](BluetoothAudioReadinessResult result) { state->result = result; });
        return state;
    };
    using K = BluetoothAudioReadinessResult::Kind;
    auto timedOut = run(24, true, false, -1);
    EXPECT_EQ(timedOut->result->kind, K::timedOut);
    EXPECT_EQ(timedOut->looks, 24);
    // The last look is followed by a pause too, so 24 attempts cost 24 pauses and not 23.
    EXPECT_EQ(timedOut->pauses, 24);
    // With no attempts left to make, the wait times out even though the output would have been
    // there at the first look.
    EXPECT_EQ(run(0, true, false, 1)->result->kind, K::timedOut);
    EXPECT_EQ(run(-3, true, false, 1)->result->kind, K::timedOut);
    EXPECT_EQ(*run(24, true, false, 3)->result, BluetoothAudioReadinessResult::ready(phones));
    // Permission to continue is checked before a ready output is accepted: the output is there at
    // look 1, but the result is cancelled.
    EXPECT_EQ(run(24, false, false, 1)->result->kind, K::cancelled);
    // A pause that reports failure ends the wait as cancelled, not as timed out.
    EXPECT_EQ(run(24, true, true, -1)->result->kind, K::cancelled);
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// The whole road over the simulated world's own Bluetooth: disconnect the headset (its output
// goes), connect it again (its output comes back after the world's delay), and the controller
// waits for it and selects it.
TEST(SimulatedBluetooth, DisconnectThenConnectAndSelectRunsTheWholeRoad) {
    WorldDefinition world = worldWithHeadset(true);
    world.bluetoothConnectDelay = 1.5;
    ControllerHarness harness(world);
    FakeDesktop fakes;
    SimulatedBluetoothAudioTransport transport(harness.hardware, world, harness.scheduler);
    // Everything comes from the fakes except Bluetooth, where the simulated transport acts on the
    // same hardware the controller sees.
    ControllerDesktop desktop{fakes.loginItem, fakes.trust, fakes.urls, fakes.pasteboard, fakes.filePanels,
                              fakes.mediaKeys, fakes.hotKeys, fakes.hud, transport, {}, {}};
    harness.desktop = &desktop;
    AudioDeviceController& audio = harness.started();
    BluetoothAudioController& bluetooth = audio.bluetoothAudio();
    bluetooth.refresh();
    ASSERT_EQ(bluetooth.devices(), (std::vector<BluetoothAudioDevice>{{"AA:BB:CC:DD:EE:01", "Phones", true}}));

    bluetooth.disconnect(bluetooth.devices().front());
    harness.advance(100ms);
    EXPECT_EQ(bluetooth.pendingAddress(), std::nullopt);
    EXPECT_EQ(audio.errorMessage(), std::nullopt);
    EXPECT_FALSE(bluetooth.devices().front().isConnected);
    // An ID of 0 means the hardware no longer knows the uid, so the output is gone from the world
    // and not just from the controller's list.
    EXPECT_EQ(harness.hardware.deviceID("AA-BB-CC-DD-EE-01:output"), 0u);
    for (const AudioOutputDeviceInfo& output : audio.outputState().outputDevices()) EXPECT_NE(output.name, "Phones");

    bluetooth.connectAndSelect(bluetooth.devices().front());
    EXPECT_TRUE(bluetooth.waitingForAudio());
    // At 1.4 s the output is still 100 ms away. The next 700 ms lead to 2.1 s, past its return at
    // 1.5 s and past the 500 ms checks at 1.5 s and 2 s.
    harness.advance(1400ms);
    EXPECT_TRUE(bluetooth.waitingForAudio());
    harness.advance(700ms);
    EXPECT_FALSE(bluetooth.waitingForAudio());
    EXPECT_EQ(bluetooth.pendingAddress(), std::nullopt);
    EXPECT_EQ(audio.errorMessage(), std::nullopt);
    EXPECT_EQ(audio.outputState().deviceName(), "Phones");
    EXPECT_EQ(audio.outputState().deviceID(), harness.hardware.deviceID("AA-BB-CC-DD-EE-01:output"));
    // The transport, the desktop and the fakes were declared after the harness and are destroyed
    // before it, so the controller has to go first.
    harness.controller.reset();
    harness.settle();
}

}  // namespace
}  // namespace tessaly::test
