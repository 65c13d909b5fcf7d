// Native volume and mute writes leave the main thread: a sound server that holds a write keeps
// neither the main thread nor the panel waiting, the panel shows only what the device holds, a
// drag collapses into its last value, and the restart road's writes land in turn, after every one
// asked for before them, and answer on the main thread.

#include "ControllerHarness.h"

#include "controller/components/outputs/NativeLevelWrites.h"
#include "controller/outputs/OutputDeviceCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

using test::ControllerHarness;
using namespace std::chrono_literals;

const PropertyAddress mainVolume{selector::volumeScalar, scope::output, element::main};

// Holds the next write of `selector` on `device` inside the sound server until released (at the
// latest when it goes out of scope, so that a failed test never leaves the queue waiting).
class HeldWrite {
public:
    HeldWrite(SimulatedAudioHardware& hardware, AudioObjectID device, AudioSelector selector) {
        hardware.beforeNextCall({AudioCall::setPropertyData, device, selector}, [hold = hold_] {
            hold->entered.set_value();
            // Bounded, so that a write made on the main thread after all fails the test instead of
            // hanging it.
            hold->released.wait_for(std::chrono::seconds(60));
        });
    }
    ~HeldWrite() { release(); }
    // Whether the write reached the server (the wait is generous; it ends as soon as it does).
    bool reached() { return entered_.wait_for(30s) == std::future_status::ready; }
    void release() {
        if (released_) return;
        released_ = true;
        hold_->release.set_value();
    }

private:
    struct Hold {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
    std::future<void> entered_ = hold_->entered.get_future();
    bool released_ = false;
};

std::vector<float> writesSince(const ControllerHarness& harness, AudioObjectID device, std::size_t first) {
    const std::vector<float> all = harness.volumeWrites(device);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// Starts the controller with its level writes on `queue`, and lets the start's own writes land:
// they run on the queue's thread, which the harness's settle() does not wait for, so a write of
// the start could otherwise still come after what a case counts as "before".
AudioDeviceController& startedOn(ControllerHarness& harness, SerialExecutor& queue) {
    harness.levelWrites = &queue;
    AudioDeviceController& controller = harness.started();
    queue.drain();
    harness.settle();
    queue.drain();
    return controller;
}

// The output the controller lists under `uid` (an empty one when it lists none).
AudioOutputDeviceInfo listedOutput(const AudioDeviceController& controller, const std::string& uid) {
    const std::vector<AudioOutputDeviceInfo> devices = controller.outputState().outputDevices();
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) { return device.uid == uid; });
    return found != devices.end() ? *found : AudioOutputDeviceInfo{};
}

TEST(LevelWrites, AHeldWriteLeavesTheMainThreadFreeAndThePanelAtWhatTheDeviceHolds) {
    ControllerHarness harness;
    SerialExecutor queue{"test.level-writes"};
    AudioDeviceController& controller = startedOn(harness, queue);
    const AudioObjectID speakers = harness.device("speakers");
    ASSERT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f);
    const std::size_t before = harness.volumeWrites(speakers).size();
    {
        HeldWrite held(harness.hardware, speakers, selector::volumeScalar);
        controller.masterVolume().setVolume(0.1f);  // returns while the server holds the write
        ASSERT_TRUE(held.reached());
        for (float step : {0.15f, 0.12f, 0.08f}) controller.masterVolume().setVolume(step);  // the drag goes on
        harness.settle();
        EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.2f) << "the device still holds its former volume";
        EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.2f);
        held.release();
        queue.drain();
    }
    harness.settle();
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.08f);
    EXPECT_EQ(writesSince(harness, speakers, before), (std::vector<float>{0.1f, 0.08f}))
        << "the drag's steps collapse into its last";

    // A refused write shows an error and leaves the volume where the device has it.
    harness.hardware.failNextCalls({AudioCall::setPropertyData, speakers, selector::volumeScalar}, 1, status::badObject);
    controller.masterVolume().setVolume(0.05f);
    queue.drain();
    harness.settle();
    EXPECT_FLOAT_EQ(controller.masterVolume().volume(), 0.08f);
    EXPECT_TRUE(controller.errorMessage().has_value());
}

// An output switch is a write the server answers once its session manager followed it: held
// there, the main thread goes on and the panel keeps the output until the switch has landed.
TEST(LevelWrites, AHeldOutputSwitchLeavesTheMainThreadFreeAndLandsOnceAnswered) {
    ControllerHarness harness;
    SerialExecutor queue{"test.level-writes"};
    AudioDeviceController& controller = startedOn(harness, queue);
    auto listed = [&](const std::string& uid) { return listedOutput(controller, uid); };
    const AudioObjectID dac = harness.device("usb-dac");
    ASSERT_EQ(listed("usb-dac").id, dac);
    {
        HeldWrite held(harness.hardware, systemObject, selector::defaultOutputDevice);
        controller.outputSwitch().selectOutputDevice(listed("usb-dac"), true, "quick_panel_device_picker");  // returns while held
        ASSERT_TRUE(held.reached());
        harness.settle();
        EXPECT_NE(controller.outputState().deviceID(), dac) << "switched before the server answered";
        held.release();
        queue.drain();
    }
    harness.settle();
    EXPECT_EQ(controller.outputState().deviceID(), dac);
    EXPECT_FALSE(controller.errorMessage().has_value());

    // A refused switch still says so, once answered (the refresh after it sets the output up again).
    std::vector<std::string> errors;
    QObject::connect(&controller, &AudioDeviceController::errorMessageChanged, [&](const std::optional<std::string>& error) {
        if (error) errors.push_back(*error);
    });
    harness.hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector::defaultOutputDevice}, 1, status::notReady);
    controller.outputSwitch().selectOutputDevice(listed("speakers"), true, "quick_panel_device_picker");
    EXPECT_TRUE(errors.empty()) << "the outcome came before the server's answer";
    queue.drain();
    harness.settle();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(controller.outputState().deviceID(), dac);
}

// While the server holds a switch (stopped, say), the panel's further switches are not replayed
// one after another once it answers: only the last asked for is written, and it is where the
// controller ends, also when it goes back to the output the system is still on.
TEST(LevelWrites, SwitchesAskedWhileOneIsHeldCollapseIntoTheLast) {
    struct Case {
        const char* name;
        std::vector<std::string> thenAsked;  // after a switch to the USB DAC, held
        std::string endsOn;
    };
    const std::vector<Case> cases{
        {"to and fro, ending on a third output", {"speakers", "usb-dac", "speakers", "display"}, "display"},
        {"back to the output the system is on", {"speakers"}, "speakers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness harness;
        SerialExecutor queue{"test.level-writes"};
        AudioDeviceController& controller = startedOn(harness, queue);
        auto listed = [&](const std::string& uid) { return listedOutput(controller, uid); };
        harness.hardware.clearCallLog();
        {
            HeldWrite held(harness.hardware, systemObject, selector::defaultOutputDevice);
            controller.outputSwitch().selectOutputDevice(listed("usb-dac"), true, "quick_panel_device_picker");
            ASSERT_TRUE(held.reached());
            for (const std::string& uid : c.thenAsked) {
                controller.outputSwitch().selectOutputDevice(listed(uid), true, "quick_panel_device_picker");
                harness.settle();
            }
            held.release();
            queue.drain();
        }
        harness.settle();
        queue.drain();
        harness.settle();
        std::vector<AudioObjectID> written;
        for (const AudioCallRecord& call : harness.hardware.calls(AudioCall::setPropertyData, selector::defaultOutputDevice)) {
            if (call.value) written.push_back(std::get<std::uint32_t>(*call.value));
        }
        EXPECT_EQ(written, (std::vector<AudioObjectID>{harness.device("usb-dac"), harness.device(c.endsOn)}))
            << "every switch asked meanwhile was replayed";
        EXPECT_EQ(OutputDeviceCatalogue::defaultOutputDevice(harness.hardware), std::optional(harness.device(c.endsOn)));
        EXPECT_EQ(controller.outputState().deviceID(), harness.device(c.endsOn));
        EXPECT_FALSE(controller.errorMessage().has_value());
    }
}

// The restart road's writes in turn, against requests of the queue.
class WriteInTurn : public ::testing::Test {
protected:
    ControllerHarness harness;  // its sound system and main thread only
    AudioObjectID speakers = harness.device("speakers");
    std::size_t before = harness.volumeWrites(speakers).size();
    std::vector<float> answered;

    NativeLevelWrites::Request volume(float value) const {
        NativeLevelWrites::Request request;
        request.device = speakers;
        request.writes = {{mainVolume, PropertyValue(value)}};
        request.volumeReadBack = {mainVolume};
        return request;
    }
    NativeLevelWrites::Request mute(bool muted) const {
        NativeLevelWrites::Request request;
        request.device = speakers;
        request.writes = {{muteAddress, PropertyValue(std::uint32_t{muted ? 1u : 0u})}};
        request.muteReadBack = muteAddress;
        return request;
    }
    NativeLevelWrites::Answered record() {
        return [this](const NativeLevelWrites::Answer& answer) { answered.push_back(answer.volume.value_or(-1)); };
    }
    // The speakers' mute and volume writes as the server received them, in order.
    std::vector<std::string> writesInOrder() const {
        std::vector<std::string> order;
        for (const auto& call : harness.hardware.calls(AudioCall::setPropertyData)) {
            if (call.object != speakers) continue;
            if (call.address.selector == selector::mute) order.push_back("mute");
            if (call.address.selector == selector::volumeScalar) order.push_back("volume");
        }
        return order;
    }
    static constexpr PropertyAddress muteAddress{selector::mute, scope::output, element::main};
};

TEST_F(WriteInTurn, DropsTheRequestStillWaitingAndAnswersOnTheMainThread) {
    ManualExecutor queue;
    NativeLevelWrites writes(harness.hardware, &queue, harness.mainThread);
    writes.request("volume", volume(0.5f), record());
    writes.request("volume", volume(0.6f), record());  // collapses into the first's place
    EXPECT_EQ(queue.pendingCount(), 1u);
    std::optional<NativeLevelWrites::Answer> inTurn;
    writes.writeInTurn("volume", volume(0.7f), [&](const NativeLevelWrites::Answer& answer) { inTurn = answer; });
    EXPECT_FALSE(inTurn) << "answered before the queue wrote it";
    queue.runAll();
    EXPECT_FALSE(inTurn) << "answered off the main thread";
    harness.mainThread.runAll();
    ASSERT_TRUE(inTurn);
    EXPECT_TRUE(inTurn->written);
    EXPECT_FLOAT_EQ(inTurn->volume.value_or(-1), 0.7f);
    EXPECT_EQ(writesSince(harness, speakers, before), std::vector<float>{0.7f});
    EXPECT_TRUE(answered.empty()) << "a request the write in turn replaced never answers";
}

// A write in turn lands after every write asked for before it, of whatever target, and never in
// the place of a request still waiting: a muted master's "mute, then its old level" keeps its order.
TEST_F(WriteInTurn, LandsAfterEveryEarlierWriteAndKeepsItsOwnOrder) {
    ManualExecutor queue;
    NativeLevelWrites writes(harness.hardware, &queue, harness.mainThread);
    writes.request("volume", volume(0.3f), record());  // waiting, ahead of everything below
    harness.hardware.clearCallLog();
    std::vector<std::string> landed;
    writes.writeInTurn("mute", mute(true), [&](const NativeLevelWrites::Answer& answer) {
        landed.push_back(answer.muted.value_or(false) ? "muted" : "not muted");
    });
    writes.writeInTurn("volume", volume(0.8f), [&](const NativeLevelWrites::Answer& answer) {
        landed.push_back(std::to_string(answer.volume.value_or(-1)).substr(0, 3));
    });
    queue.runAll();
    harness.mainThread.runAll();
    EXPECT_EQ(writesInOrder(), (std::vector<std::string>{"mute", "volume"}));
    EXPECT_EQ(landed, (std::vector<std::string>{"muted", "0.8"}));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.8f);
    EXPECT_TRUE(answered.empty());
}

// Held in the server, the write in turn leaves the main thread free; it lands after the write
// under way and answers once it has.
TEST_F(WriteInTurn, AHeldWriteUnderWayHoldsItButNotTheMainThread) {
    SerialExecutor queue{"test.level-writes"};
    NativeLevelWrites writes(harness.hardware, &queue, harness.mainThread);
    std::optional<NativeLevelWrites::Answer> inTurn;
    {
        HeldWrite held(harness.hardware, speakers, selector::volumeScalar);
        writes.request("volume", volume(0.5f), record());
        ASSERT_TRUE(held.reached());
        writes.writeInTurn("volume", volume(0.7f), [&](const NativeLevelWrites::Answer& answer) { inTurn = answer; });
        harness.mainThread.runAll();
        EXPECT_FALSE(inTurn) << "answered while the write before it is still held";
        held.release();
        queue.drain();
    }
    harness.mainThread.runAll();
    ASSERT_TRUE(inTurn);
    EXPECT_FLOAT_EQ(inTurn->volume.value_or(-1), 0.7f);
    EXPECT_EQ(writesSince(harness, speakers, before), (std::vector<float>{0.5f, 0.7f}));
    EXPECT_FLOAT_EQ(harness.deviceVolume(speakers), 0.7f);
    EXPECT_EQ(answered, std::vector<float>{0.5f});
}


// At the app's end no main loop may run again: settling runs, on the calling thread, the answer
// already handed to the main loop, waits for the write that answer asks for (held in the server
// meanwhile) and runs its answer too; each answer runs once, whoever runs it.
TEST_F(WriteInTurn, SettlingLandsEveryAnswerAndItsFollowUpWithoutTheMainLoop) {
    SerialExecutor queue{"test.level-writes"};
    NativeLevelWrites writes(harness.hardware, &queue, harness.mainThread);
    ASSERT_EQ(harness.hardware.setPropertyData(speakers, muteAddress, PropertyValue(std::uint32_t{1})), status::ok);
    std::vector<std::string> landed;
    HeldWrite held(harness.hardware, speakers, selector::mute);
    writes.writeInTurn("volume", volume(0.6f), [&](const NativeLevelWrites::Answer& answer) {
        landed.push_back(std::to_string(answer.volume.value_or(-1)).substr(0, 3));
        writes.writeInTurn("mute", mute(false), [&](const NativeLevelWrites::Answer& lifted) {
            landed.push_back(lifted.muted.value_or(true) ? "muted" : "lifted");
        });
    });
    queue.drain();
    ASSERT_TRUE(landed.empty()) << "answered off the main thread";
    std::thread releaser([&held] {
        if (held.reached()) held.release();
    });
    const bool settled = writes.settle(60s);
    releaser.join();
    EXPECT_TRUE(settled);
    EXPECT_EQ(landed, (std::vector<std::string>{"0.6", "lifted"}));
    EXPECT_EQ(harness.hardware.property<std::uint32_t>(speakers, muteAddress).value, 0u);
    harness.mainThread.runAll();
    EXPECT_EQ(landed.size(), 2u) << "an answer ran twice";
    EXPECT_TRUE(writes.settle(60s)) << "nothing is left under way";
}

}  // namespace
}  // namespace tessaly
