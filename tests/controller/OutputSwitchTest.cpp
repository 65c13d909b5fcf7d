// The switch of the system's output on its own: what it asks of the rest, in which order, and the
// wait for a switch the system accepted but makes later.

#include "ControllerHarness.h"

#include "controller/components/outputs/OutputState.h"
#include "controller/components/outputs/OutputSwitch.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "foundation/Identity.h"
#include "foundation/concurrency/Executor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Runs OutputSwitch against simulated hardware and writes each of its signals into calls, so that
// a switch is judged by what it asks of the rest and in which order. Nothing here answers the
// signals: no engine stops and no refresh runs, so OutputState shows only what the switch itself
// changed. The first test covers switches the system makes or refuses at once; the second covers
// one that is accepted but not yet made, which ends through a report, through the passing of time
// or through stopAwaiting().
class OutputSwitchTest : public ::testing::Test {
protected:
    // Fills OutputState with what a refresh would have left there: the listed outputs, the
    // speakers as the current one and software volume. The connections can be made here because
    // all members are built before the constructor body runs.
    OutputSwitchTest() {
        outputs.setOutputDevices(OutputDeviceCatalogue::availableOutputDevices(hardware));
        outputs.setDeviceID(speakers);
        outputs.setSupportsSoftwareVolume(true);
        // Generic because each signal is a member pointer that may have its own type. Only the
        // pointer to the text is captured, which holds for string literals because they live as
        // long as the program.
        const auto record = [this](auto signal, const char* call) {
            QObject::connect(&outputSwitch, signal, [this, call] { calls.push_back(call); });
        };
        record(&OutputSwitch::userChoseOutput, "user chose");
        record(&OutputSwitch::switchingAway, "engine stopped");
        record(&OutputSwitch::defaultOutputWritten, "reading dropped");
        record(&OutputSwitch::switchMade, "switch made");
        record(&OutputSwitch::refreshWanted, "refresh");
        QObject::connect(&outputSwitch, &OutputSwitch::errorReported, [this](const std::optional<std::string>& error) {
            calls.push_back(error ? "error: " + *error : "no error");
        });
    }

    RecordingAppAnalytics analytics;
    ManualScheduler scheduler;
    SimulatedAudioHardware hardware{test::controllerWorld(), scheduler.manualClock()};
    SerialExecutor files{identity::fileWritingQueue};
    const OutputRouteDiagnostics::Writer routeLog{files, scheduler.clock()};
    ManualExecutor mainThread;
    OutputState outputs;
    const AudioObjectID speakers = hardware.deviceID("speakers");
    const AudioObjectID dac = hardware.deviceID("usb-dac");
    Calls calls;
    // Without a write queue the switch is made within the call, which is why the tests can check
    // the outcome directly after selectOutputDevice(). It comes after the members it is built
    // from.
    OutputSwitch outputSwitch{{.hardware = hardware,
                               .routeLog = routeLog,
                               .writeQueue = nullptr,
                               .mainThread = mainThread,
                               .scheduler = scheduler,
                               .outputs = outputs,
                               .analytics = analytics}};

    // Returns a copy, so the entry stays valid when the outputs change. ADD_FAILURE does not end
    // the test, hence the empty device for an id that is not listed.
    AudioOutputDeviceInfo listed(AudioObjectID id) const {
        if (const AudioOutputDeviceInfo* device = outputs.listedOutput(id)) return *device;
        ADD_FAILURE() << id << " is not listed";
        return {};
    }
    std::optional<AudioObjectID> systemOutput() { return OutputDeviceCatalogue::defaultOutputDevice(hardware); }
    // The system accepts the next switch but makes it only when told.
    void acceptWithoutApplying() {
        // A forced answer of ok takes the place of the real write: the caller sees success while
        // the default output stays as it was. Both the output for programs and the one for system
        // sounds are covered.
        for (AudioSelector selector : {selector::defaultOutputDevice, selector::defaultSystemOutputDevice}) {
            hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector}, 1, status::ok);
        }
    }
};

// The engine leaves the old output before the write, and the refresh comes after the answer.
TEST_F(OutputSwitchTest, ASwitchAsksTheRestInOrder) {
    struct Case {
        const char* name;
        std::string target;
        bool user;
        AudioStatus answer;
        Calls expected;
    };
    const std::vector<Case> cases{
        {"the user's choice of another output", "usb-dac", true, status::ok,
         {"user chose", "engine stopped", "reading dropped", "no error", "refresh"}},
        {"an automatic switch", "usb-dac", false, status::ok, {"engine stopped", "reading dropped", "no error", "refresh"}},
        {"the output the system is on", "speakers", true, status::ok, {"user chose"}},
        {"a refused write", "usb-dac", true, -50,
         {"user chose", "engine stopped", "reading dropped", "error: 切换到“USB DAC”失败（声音服务器错误 -50）", "refresh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have moved the system, forgotten the device id or turned software
        // volume off, so each row puts all three back first.
        hardware.setDefaultOutputDevice(speakers);
        outputs.setDeviceID(speakers);
        outputs.setSupportsSoftwareVolume(true);
        calls.clear();
        const std::uint64_t revision = outputSwitch.outputSelectionRevision();
        if (c.answer != status::ok) {
            hardware.failNextCalls({AudioCall::setPropertyData, systemObject, selector::defaultOutputDevice}, 1, c.answer);
        }

        outputSwitch.selectOutputDevice(listed(hardware.deviceID(c.target)), c.user, "test");

        EXPECT_EQ(calls, c.expected);
        // Only the user's choices raise the revision, and they do so even when nothing is
        // switched: the "speakers" row raises it by 1 although the system is already there.
        EXPECT_EQ(outputSwitch.outputSelectionRevision(), revision + (c.user ? 1 : 0));
        const bool switched = c.target != "speakers" && c.answer == status::ok;
        EXPECT_EQ(systemOutput(), switched ? dac : speakers);
        // Software volume is dropped once the engine has been told to stop, whether or not the
        // write succeeds; only the row that stays on the speakers keeps it.
        EXPECT_EQ(outputs.supportsSoftwareVolume(), c.target == "speakers");
        // After an accepted switch the state still names the speakers, since moving it on is left
        // to the refresh. After the refusal it is 0, so the next refresh cannot take the speakers
        // for an output that is already set up.
        EXPECT_EQ(outputs.deviceID(), c.answer == status::ok ? speakers : 0u) << "a refused switch forgets the output";
        EXPECT_FALSE(outputSwitch.isUnderWay());
    }
}

TEST_F(OutputSwitchTest, AnAcceptedSwitchEndsAtTheSystemsReportOrAfterTheFade) {
    struct Case {
        const char* name;
        bool systemMakesIt;
        bool servicesStop;
        Calls expected;
        AudioObjectID deviceAfter;
    };
    const std::vector<Case> cases{
        {"the system makes it", true, false, {"switch made", "refresh"}, speakers},
        // The output the system kept had its engine stopped: it is set up again like a new one.
        {"the system keeps the old output", false, false, {"switch made", "refresh"}, 0},
        {"the audio services stop meanwhile", false, true, {}, speakers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.setDefaultOutputDevice(speakers);
        outputs.setDeviceID(speakers);
        // Has to be armed before the selection, because the write happens inside that call.
        acceptWithoutApplying();
        outputSwitch.selectOutputDevice(listed(dac), true, "test");
        ASSERT_EQ(systemOutput(), speakers);
        calls.clear();

        // A report of anything but the output asked for is no confirmation.
        EXPECT_FALSE(outputSwitch.takeDefaultOutputReport());
        if (c.servicesStop) outputSwitch.stopAwaiting();
        // The report of the first row comes at 39 ms, one short of the 40 ms by which every row
        // must have ended. In the second row no report comes and the wait ends by itself.
        scheduler.advance(39ms);
        if (c.systemMakesIt) {
            hardware.setDefaultOutputDevice(dac);
            EXPECT_TRUE(outputSwitch.takeDefaultOutputReport());
        }
        scheduler.advance(1ms);
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(outputs.deviceID(), c.deviceAfter);
        EXPECT_FALSE(outputSwitch.takeDefaultOutputReport()) << "the switch completes once";
        // A further second shows that no timer is left over which would announce the switch a
        // second time, or at all after stopAwaiting().
        scheduler.advance(1s);
        EXPECT_EQ(calls, c.expected);
    }
}

}  // namespace
}  // namespace tessaly
