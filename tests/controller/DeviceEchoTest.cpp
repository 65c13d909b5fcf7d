// The controller shows what the outputs report: another program's change arrives through the
// listeners without waiting for the poll, a write the device applies later is shown only once it
// holds it, and an output switch the system makes later gets its engine at the confirmation.

#include "ControllerHarness.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::ControllerHarness;
using namespace std::chrono_literals;

const PropertyAddress mainVolume{selector::volumeScalar, scope::output, element::main};
const PropertyAddress mainMute{selector::mute, scope::output, element::main};

class DeviceEcho : public ::testing::Test {
protected:
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    AudioObjectID speakers = harness.device("speakers");

    AudioOutputDeviceInfo listed(const std::string& uid) {
        for (const AudioOutputDeviceInfo& device : controller.outputState().outputDevices()) {
            if (device.uid == uid) return device;
        }
        ADD_FAILURE() << uid << " is not listed";
        return {};
    }
    // The device accepts the next write of `selector` on `object` but applies nothing yet.
    void acceptWithoutApplying(AudioObjectID object, AudioSelector selector) {
        harness.hardware.failNextCalls({AudioCall::setPropertyData, object, selector}, 1, status::ok);
    }
};

TEST_F(DeviceEcho, AnotherProgramsChangeReachesThePublishedStateBeforeThePoll) {
    ASSERT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
    harness.hardware.setExternalPropertyData(speakers, mainVolume, PropertyValue(0.7f));
    harness.hardware.setExternalPropertyData(speakers, mainMute, PropertyValue(std::uint32_t{1}));
    harness.settle();  // the listeners' reports only; no time passes, so no poll runs
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.7f);
    EXPECT_TRUE(controller.masterVolume().isMuted());
}

TEST_F(DeviceEcho, ADelayedWriteNeverShowsAValueTheDeviceDoesNotHold) {
    acceptWithoutApplying(speakers, selector::volumeScalar);
    controller.masterVolume().setVolume(0.1f);  // a fall: written at once
    harness.settle();
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f) << "the device still holds its former volume";
    harness.advance(1500ms);
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f) << "nor does a poll show the request";

    // The device applies it: the listener's report shows it.
    harness.hardware.setExternalPropertyData(speakers, mainVolume, PropertyValue(0.1f));
    harness.settle();
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.1f);

    acceptWithoutApplying(speakers, selector::mute);
    controller.masterVolume().toggleMute();
    harness.settle();
    EXPECT_FALSE(controller.masterVolume().isMuted());
    harness.hardware.setExternalPropertyData(speakers, mainMute, PropertyValue(std::uint32_t{1}));
    harness.settle();
    EXPECT_TRUE(controller.masterVolume().isMuted());
}

// The system accepts the switch and makes it a few milliseconds later (as a sound server does).
class DelayedOutputSwitch : public DeviceEcho {
protected:
    void selectLater(const std::string& uid) {
        acceptWithoutApplying(systemObject, selector::defaultOutputDevice);
        acceptWithoutApplying(systemObject, selector::defaultSystemOutputDevice);
        controller.outputSwitch().selectOutputDevice(listed(uid), true, "quick_panel_device_picker");
        harness.settle();
    }
    AudioObjectID bridgeOutput() {
        const auto bridge = harness.bridge();
        return bridge ? bridge->outputDeviceID() : 0;
    }
};

TEST_F(DelayedOutputSwitch, TheEngineStartsOnTheNewOutputAtTheSystemsConfirmation) {
    const AudioObjectID dac = harness.device("usb-dac");
    selectLater("usb-dac");
    EXPECT_NE(bridgeOutput(), dac);
    harness.scheduler.advance(5ms);
    harness.hardware.setDefaultOutputDevice(dac);
    harness.settle();  // no debounce: the confirmation refreshes at once
    EXPECT_EQ(controller.outputState().deviceID(), dac);
    EXPECT_EQ(bridgeOutput(), dac);
}

TEST_F(DelayedOutputSwitch, AnUnconfirmedSwitchGivesTheEngineBackWithinTheFade) {
    selectLater("usb-dac");
    harness.advance(40ms);
    EXPECT_EQ(controller.outputState().deviceID(), speakers);
    EXPECT_EQ(bridgeOutput(), speakers) << "the output the system kept has its engine again";
}

}  // namespace
}  // namespace tessaly
