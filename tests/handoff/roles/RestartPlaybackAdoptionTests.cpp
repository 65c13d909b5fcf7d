/*
 * Runs a launching instance's side of a restart against a simulated clock, process probe and audio
 * hardware: adopting the service a previous instance left, and waiting for one that is still
 * fading out. A test edits the snapshot, has runningService() lay down the service's files, calls
 * the adoption with services(), then checks the session, the failure records and the files left
 * behind. The sleep handed over in services() advances the clock instead of blocking, so waits of
 * seconds finish at once and onSleep can change the world in the middle of one.
 */
#include "HandoffRolesHarness.h"

#include "foundation/concurrency/Executor.h"
#include "handoff/core/restart/RestartPlaybackDiagnostics.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"
#include "handoff/roles/RestartPlaybackAdoption.h"
#include "platform/audio/SimulatedAudioHardware.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* adoptionWorld = R"({
  "defaultOutput": "speakers",
  "devices": [{"uid": "speakers", "name": "Speakers", "sampleRate": 48000, "channels": 2}],
  "applications": [{"bundleID": "local.tessaly.service", "name": "Service", "pid": 5100, "signal": {"kind": "silence"}}]
})";

class AdoptionTest : public HandoffRolesTest {
public:
    static constexpr pid_t previousPid = 3900;

    // The starting snapshot is one that adoption accepts: marked as a restart and written by pid
    // 3900, not by this process. Tests spoil one of these at a time.
    AdoptionTest() {
        probe.set(servicePid, {});
        snapshot.sourcePID = previousPid;
        snapshot.outputUID = "speakers";
        snapshot.restartPlayback = true;
        snapshot.fullReset = false;
    }
    // A restart's running service as the previous instance left it: committed, beating.
    void runningService() {
        makeFolder();
        // Takes the snapshot member as it stands now, so a test changes it before this call or
        // writes the file again afterwards.
        RestartAudioFiles::write(snapshot, folder() / "snapshot.json");
        // Kept in a member so that a test can go on to change the committed clock, by setting a
        // return time or asking for protection.
        handoff = createClock();
        handoff->commit(hostNow() + 1);
        writeOwner(servicePid);
        writeHeartbeat(servicePid);
        writeActive();
    }
    RestartPlaybackAdoption::Services services() {
        return {hardware, clock, probe, protection, sessions, [this] { return hostNow(); }, [this](Duration d) {
                    // The clock moves before onSleep runs, so the hook sees the time at which the
                    // sleeper wakes.
                    clock.advance(d);
                    ++sleeps;
                    if (onSleep) onSleep();
                }};
    }

    SimulatedAudioHardware hardware{worldFile::parseText(adoptionWorld), clock};
    // Must stay above protection: members are built in declaration order, and protection is handed
    // this queue.
    SerialExecutor cleanupQueue{"test.protection-cleanup"};
    TerminalAudioProtection protection{TerminalAudioProtection::Services{clock, probe, cleanupQueue, [](Duration) {}}};
    RestartPlaybackSession::State sessions;
    QuitAudioSnapshot snapshot;
    std::shared_ptr<QuitAudioHandoff> handoff;
    int sleeps = 0;
    std::function<void()> onSleep;
};

TEST_F(AdoptionTest, AdoptsARunningRestartRegisteringThisInstance) {
    runningService();
    EXPECT_TRUE(RestartPlaybackAdoption::adopt(token, services()));
    const auto session = sessions.current();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->token(), token);
    EXPECT_EQ(session->snapshot(), snapshot);
    EXPECT_EQ(session->process(), hardware.processObject(servicePid));
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(folder() / "incoming.json")->pid, probe.own);
    EXPECT_TRUE(failureRecords().empty());

    // The snapshot names pid 3900 as its source, so the token is outgoing only for that process.
    // Setting probe.own to 3900 turns this process into the writer, and the same files then give
    // the token.
    EXPECT_EQ(RestartPlaybackAdoption::outgoingToken(probe), std::nullopt) << "another instance wrote it";
    probe.own = previousPid;
    EXPECT_EQ(RestartPlaybackAdoption::outgoingToken(probe), token);
}

TEST_F(AdoptionTest, NotARestartOfAnotherInstanceIsNoAdoption) {
    snapshot.restartPlayback.reset();
    runningService();
    EXPECT_FALSE(RestartPlaybackAdoption::adopt(token, services()));
    snapshot.restartPlayback = true;
    snapshot.sourcePID = probe.own;
    // runningService() has already written the earlier snapshot, so the changed one has to be
    // written over it.
    RestartAudioFiles::write(snapshot, folder() / "snapshot.json");
    EXPECT_FALSE(RestartPlaybackAdoption::adopt(token, services())) << "this very process wrote it";
    EXPECT_EQ(sessions.current(), nullptr);
    EXPECT_FALSE(fs::exists(folder() / "incoming.json"));
    // Declining is an ordinary outcome: no session, no incoming.json and no failure record.
    EXPECT_TRUE(failureRecords().empty());
}

// One way of putting the clock in a wrong state; the name becomes the suffix of the test's name.
struct ClockCase {
    const char* name;
    std::function<void(AdoptionTest&)> change;
};

class AdoptionClockTest : public AdoptionTest, public testing::WithParamInterface<ClockCase> {};

TEST_P(AdoptionClockTest, AClockInTheWrongStateFailsAtTheClockStage) {
    makeFolder();
    GetParam().change(*this);
    // True although no session follows: the restart was recognised, and what went wrong is told by
    // the single failure record. Compare the test above, where false leaves no record.
    EXPECT_TRUE(RestartPlaybackAdoption::adopt(token, services()));
    EXPECT_EQ(sessions.current(), nullptr);
    const auto records = failureRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stage, "adopt_handoff_clock");
    EXPECT_EQ(records[0].reason, "error");
    EXPECT_EQ(records[0].errorDomain, "Brivane.QuitAudioTransition");
    EXPECT_EQ(records[0].errorCode, 1);
    EXPECT_FALSE(fs::exists(folder() / "incoming.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdoptionClockTest,
    testing::Values(ClockCase{"ReturnTimeSet", [](auto& t) {
                                  t.runningService();
                                  t.handoff->setReturnTime(t.hostNow() + 10);
                              }},
                    ClockCase{"NeverCommitted",
                              [](auto& t) {
                                  // Lays the files by hand because runningService() would commit
                                  // the clock.
                                  RestartAudioFiles::write(t.snapshot, t.folder() / "snapshot.json");
                                  t.createClock();
                                  t.writeOwner(HandoffRolesTest::servicePid);
                                  t.writeHeartbeat(HandoffRolesTest::servicePid);
                              }},
                    ClockCase{"ProtectionAsked",
                              [](auto& t) {
                                  t.runningService();
                                  t.handoff->request(QuitAudioHandoff::Intent::protect);
                              }}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST_F(AdoptionTest, TheLaunchWaitReturnsSoonAfterThePreviousServiceEnds) {
    snapshot.restartPlayback.reset();  // an ordinary quit's service, fading out
    runningService();
    const std::uint64_t start = hostNow();
    onSleep = [&] {
        // Fires on the first sleep that ends 300,000,000 ticks or more after the start. The upper
        // bound below leaves the wait 50,000,000 ticks to notice that the process is gone.
        if (hostNow() - start >= 300'000'000) probe.end(servicePid);
    };
    RestartPlaybackAdoption::waitForPreviousTransition(services());
    const std::uint64_t waited = hostNow() - start;
    EXPECT_GE(waited, 300'000'000u);
    EXPECT_LE(waited, 350'000'000u);
    EXPECT_FALSE(activeExists());
    EXPECT_TRUE(failureRecords().empty());
}

TEST_F(AdoptionTest, TheLaunchWaitGivesUpOnAServiceThatStays) {
    snapshot.restartPlayback.reset();
    runningService();
    const std::uint64_t start = hostNow();
    RestartPlaybackAdoption::waitForPreviousTransition(services());
    const std::uint64_t waited = hostNow() - start;
    // The same as at least 2,000,000,000 ticks: with the service still alive, the wait must use
    // its whole limit before it records the timeout.
    EXPECT_GT(waited, 1'999'999'999u);
    EXPECT_LE(waited, 2'050'000'000u);
    const auto records = failureRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stage, "waiting_previous_transition");
    EXPECT_EQ(records[0].reason, "timeout");
    EXPECT_FALSE(records[0].errorDomain.has_value());
}

TEST_F(AdoptionTest, TheLaunchWaitClearsAnEndedTransitionAtOnceAndIgnoresNone) {
    // No service has been laid down yet, so there is nothing to wait for. The second call finds
    // one whose process has already ended and clears it, also without a sleep.
    RestartPlaybackAdoption::waitForPreviousTransition(services());
    EXPECT_EQ(sleeps, 0);
    snapshot.restartPlayback.reset();
    runningService();
    probe.end(servicePid);
    RestartPlaybackAdoption::waitForPreviousTransition(services());
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(activeExists());
}

}  // namespace
}  // namespace tessaly::test
