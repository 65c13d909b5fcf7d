// The 1 s poll as a safety net: while the listeners are installed an idle tick rereads nothing
// they report, every 10 s it reads everything once, a report has the next tick keep the limits,
// and what has no listener is still read at every tick.

#include "ControllerHarness.h"

#include "controller/SettingsKeys.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::ControllerHarness;
using namespace std::chrono_literals;

const PropertyAddress mainVolume{selector::volumeScalar, scope::output, element::main};

class PollSafetyNetTest : public ::testing::Test {
protected:
    ControllerHarness harness;
    AudioObjectID speakers = harness.device("speakers");

    // Time passing while the speakers play, so that the engine stays healthy.
    void play(Duration total) {
        for (Duration passed{}; passed < total; passed += 10ms) {
            harness.hardware.renderCycle(speakers, 480, false);
            harness.scheduler.advance(10ms);
            harness.settle();
        }
    }
    // Reads of the values the listeners report: the default output and the master's controls.
    std::size_t listenedReads() const {
        std::size_t reads = 0;
        for (AudioSelector selector : {selector::defaultOutputDevice, selector::volumeScalar, selector::mute}) {
            reads += harness.hardware.calls(AudioCall::propertyData, selector).size();
        }
        return reads;
    }
};

TEST_F(PollSafetyNetTest, IdleTicksRereadWhatTheListenersReportOnlyEveryTenSeconds) {
    AudioDeviceController& controller = harness.started();
    ASSERT_TRUE(controller.outputState().supportsNativeVolume());
    play(1s);  // the first tick reads everything
    harness.hardware.clearCallLog();
    play(9s);
    EXPECT_EQ(listenedReads(), 0u);
    if (0) for (const AudioCallRecord& r : harness.hardware.callLog()) if (r.call == AudioCall::propertyData || r.call == AudioCall::setPropertyData || r.call==AudioCall::createAggregateDevice) std::printf("DBG %.3f call=%d obj=%u %s\n", toSeconds(r.time.time_since_epoch()), int(r.call), r.object, fourCCText(r.address.selector).c_str());
    play(1s);
    EXPECT_GT(harness.hardware.calls(AudioCall::propertyData, selector::defaultOutputDevice).size(), 0u);
    EXPECT_GT(harness.hardware.calls(AudioCall::propertyData, selector::volumeScalar).size(), 0u);
}

TEST_F(PollSafetyNetTest, AMasterRaisedElsewhereAboveTheLimitIsBroughtBackByTheNextTick) {
    write(*harness.settings, keys::maximumVolumeEnabled, true);
    write(*harness.settings, keys::maximumVolume, 0.6f);
    AudioDeviceController& controller = harness.started();
    harness.advance(1500ms);  // past the tick that reads everything

    harness.hardware.setExternalPropertyData(speakers, mainVolume, PropertyValue(0.9f));
    harness.settle();  // the report only shows what is allowed
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
    harness.advance(1s);
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.6f);
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.6f);
}

TEST_F(PollSafetyNetTest, AnOutputWithoutItsListenersIsReadAtEveryTick) {
    harness.hardware.failNextCalls({AudioCall::addPropertyListener, speakers, selector::volumeScalar}, 1'000'000,
                                   status::unspecified);
    AudioDeviceController& controller = harness.started();
    harness.advance(1500ms);

    harness.hardware.setExternalPropertyData(speakers, mainVolume, PropertyValue(0.7f));
    harness.settle();
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f) << "nothing reported it";
    harness.advance(1s);
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.7f);
}

}  // namespace
}  // namespace tessaly
