// The system object's listeners are removed once, and only those the server took: a refused one
// is never removed later, and a second stop removes nothing (a release without its acquisition
// would count as unmatched in the resource ledger).

#include "ControllerHarness.h"

#include "controller/outputs/SystemOutputListeners.h"
#include "engine/diagnostics/AudioLifecycleDiagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly {
namespace {

class SystemOutputListenersTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualExecutor notifications;
    ManualExecutor mainThread;
    SimulatedAudioHardware hardware{test::controllerWorld(), clock};
    AudioLifecycleDiagnostics diagnostics{clock};
    Logger logger{"SystemOutputListenersTest"};
    int outputReports = 0;
    int monitorStops = 0;
    SystemOutputListeners listeners{{.hardware = hardware,
                                     .diagnostics = diagnostics,
                                     .notifications = notifications,
                                     .mainThread = mainThread,
                                     .logger = logger,
                                     .outputsChanged = [this] { ++outputReports; },
                                     .monitorStopped = [this] { ++monitorStops; }}};

    std::vector<AudioSelector> removed() const {
        std::vector<AudioSelector> selectors;
        for (const AudioCallRecord& call : hardware.calls(AudioCall::removePropertyListener)) {
            selectors.push_back(call.address.selector);
        }
        std::sort(selectors.begin(), selectors.end());
        return selectors;
    }
    void settle() {
        while (notifications.runAll() + mainThread.runAll() > 0) {
        }
    }
};

TEST_F(SystemOutputListenersTest, StopRemovesOnceOnlyWhatWasInstalled) {
    struct Case {
        std::string name;
        AudioSelector refused;  // 0: none
        std::vector<AudioSelector> removed;
        bool reportsEveryChange;
        int monitorStops;
    };
    std::vector<AudioSelector> both{selector::defaultOutputDevice, selector::devices};
    std::sort(both.begin(), both.end());
    const std::vector<Case> cases{
        {"both installed", 0, both, true, 1},
        {"device list refused", selector::devices, {selector::defaultOutputDevice}, false, 1},
        {"default output refused", selector::defaultOutputDevice, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.clearCallLog();
        monitorStops = 0;
        if (c.refused != 0) hardware.failNextCalls({AudioCall::addPropertyListener, systemObject, c.refused}, 1, status::unspecified);
        listeners.startMonitor();
        EXPECT_EQ(listeners.reportsEveryChange(), c.reportsEveryChange);
        listeners.stopMonitor();
        listeners.stopMonitor();
        EXPECT_EQ(removed(), c.removed);
        EXPECT_EQ(monitorStops, c.monitorStops);
        const AudioResourceLedger::Counts counts = diagnostics.counts(AudioResourceLedger::Kind::listener);
        EXPECT_EQ(counts.outstanding(), 0);
        EXPECT_EQ(counts.unmatchedReleases, 0);
        EXPECT_EQ(counts.failedReleases, 0);
    }
}

// A first picture reported as the wait ends (the report on its way to the main thread) starts no
// second read; one reported during the wait does, once the main thread takes it.
TEST_F(SystemOutputListenersTest, AFirstPictureCountsOnlyWhileItIsAwaited) {
    int pictures = 0;
    ASSERT_TRUE(listeners.awaitFirstPicture([&] { ++pictures; }));
    EXPECT_FALSE(listeners.awaitFirstPicture([&] { ++pictures; })) << "one wait at a time";
    hardware.clearDefaultOutputDevice();
    settle();
    EXPECT_EQ(pictures, 1);

    hardware.setDefaultOutputDevice(hardware.deviceID("speakers"));
    notifications.runAll();
    listeners.stopAwaitingFirstPicture();
    listeners.stopAwaitingFirstPicture();
    settle();
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(hardware.calls(AudioCall::removePropertyListener).size(), 1u);
    EXPECT_EQ(diagnostics.counts(AudioResourceLedger::Kind::listener).outstanding(), 0);
    EXPECT_EQ(outputReports, 0) << "the monitor's reaction is not the wait's";
}

}  // namespace
}  // namespace tessaly
