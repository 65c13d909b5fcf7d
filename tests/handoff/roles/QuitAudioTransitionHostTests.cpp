/*
 * Tests the quitting app's side of a quit transition: judging whether a service is alive and
 * ready, starting one, asking for protection, and waiting for the hand-over or for a guardian. The
 * two sides meet in the records of the transition folder and in the shared clock file, so the
 * tests play the service by writing those. prepareBlocking runs on a manual clock that moves when
 * it sleeps; the waits run on a manual scheduler with a clock of its own, and the records must be
 * dated by whichever clock the code under test reads. The last test starts a real shell.
 */
#include "HandoffRolesHarness.h"

#include "handoff/core/quit/QuitAudioTransitionError.h"
#include "handoff/core/terminal/TerminalAudioDeadline.h"
#include "handoff/roles/HelperLauncher.h"
#include "handoff/roles/QuitAudioTransition.h"

#include "foundation/concurrency/Scheduler.h"

#include <thread>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuitAudioTransitionHostTest : public HandoffRolesTest {};

TEST_F(QuitAudioTransitionHostTest, ReadinessNeedsAFreshHeartbeatOfTheOwner) {
    probe.set(servicePid, {});
    // Alive as well, so the last row fails because the heartbeat's pid is not the owner's, and not
    // because that process is missing.
    probe.set(servicePid + 1, {});
    struct Case {
        const char* name;
        Duration age;
        pid_t heartbeatPid;
        bool ready;
    };
    // A heartbeat counts from an age of zero up to, but not including, 2 s: 1900 ms passes and
    // 2000 ms does not. A negative age dates the record in the future, which is refused too. The
    // clock stands still here, so the age comes from the record alone.
    for (const Case& c : {Case{"1.9 s old", 1900ms, servicePid, true},
                          Case{"just written", 0ms, servicePid, true},
                          Case{"2.0 s old", 2000ms, servicePid, false},
                          Case{"0.1 s ahead", -100ms, servicePid, false},
                          Case{"another pid than the owner", 0ms, servicePid + 1, false}}) {
        writeOwner(servicePid);
        writeHeartbeat(c.heartbeatPid, c.age);
        EXPECT_EQ(QuitAudioTransition::ready(token, clock, probe), c.ready) << c.name;
    }
    probe.end(servicePid);
    // Written afresh, so that the ended process is the one thing left to make this false.
    writeHeartbeat(servicePid);
    EXPECT_FALSE(QuitAudioTransition::ready(token, clock, probe)) << "the owner has gone";
}

TEST_F(QuitAudioTransitionHostTest, LivenessFromTheOwnerElseTheHeartbeatElseAssumed) {
    makeFolder();
    // With nothing written, alive answers true and ready answers false: a transition whose service
    // has yet to write its records is not taken for dead, but nobody may rely on it either.
    EXPECT_TRUE(QuitAudioTransition::alive(token, probe)) << "nothing written yet";
    EXPECT_FALSE(QuitAudioTransition::ready(token, clock, probe));
    writeHeartbeat(servicePid);
    EXPECT_FALSE(QuitAudioTransition::alive(token, probe)) << "the heartbeat's pid is gone";
    // EPERM is what a signal check reports for a process that exists but belongs to another user,
    // so it counts as running.
    probe.set(servicePid, {EPERM});
    EXPECT_TRUE(QuitAudioTransition::alive(token, probe)) << "another user's process still runs";
    // The heartbeat's pid still runs and this one was never set, so a false answer shows that the
    // owner record overrides the heartbeat.
    writeOwner(servicePid + 1);
    EXPECT_FALSE(QuitAudioTransition::alive(token, probe)) << "the owner record decides";
}

TEST_F(QuitAudioTransitionHostTest, TheActiveRecordNamesOnlyALiveTransitionFolder) {
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    writeActive("not-a-uuid");
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    // The transition's folder does not exist yet. A UUID in the record is enough, as long as no
    // pending cleanup is marked in the folder it names.
    writeActive();
    EXPECT_EQ(QuitAudioTransition::active(), token);
    QuitAudioTransition::clearActive("0A1B2C3D-0000-4000-8000-000000000000");
    EXPECT_TRUE(activeExists()) << "another token clears nothing";
    // The marker hides the record without removing it: once the marker is deleted below, the same
    // file counts again and can be cleared.
    RestartAudioFiles::write(true, folder() / "cleanup-pending.json");
    EXPECT_EQ(QuitAudioTransition::active(), std::nullopt);
    QuitAudioTransition::clearActive(token);
    EXPECT_TRUE(activeExists()) << "a record that reads as none is left alone";
    fs::remove(folder() / "cleanup-pending.json");
    QuitAudioTransition::clearActive(token);
    EXPECT_FALSE(activeExists());
}

TEST_F(QuitAudioTransitionHostTest, ProtectionIsAskedThroughTheClockAndAFile) {
    // The request below is given only the token, so it reaches this object through the clock file
    // both have mapped.
    auto handoff = createClock();
    QuitAudioTransition::requestProtection(token, false, clock);
    EXPECT_EQ(handoff->intent(), QuitAudioHandoff::Intent::protect);
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "protect.json"));
    // The plain request is already in place, and the system termination must replace it.
    QuitAudioTransition::requestProtection(token, true, clock);
    EXPECT_EQ(handoff->intent(), QuitAudioHandoff::Intent::systemTermination);
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "system-termination.json"));
    QuitAudioTransition::requestProtection("9A1B2C3D-0000-4000-8000-00000000C10C", false, clock);  // no folder: ignored
}

// prepareBlocking with a launcher that only pretends to start the service.
class PrepareTest : public QuitAudioTransitionHostTest {
public:
    std::string prepare() {
        QuitAudioTransition::HostServices services{clock, probe, launcher, [this](Duration d) {
                                                       ++sleeps;
                                                       // The clock moves before onSleep runs, so a
                                                       // heartbeat written there carries the time after the
                                                       // sleep and is fresh at the next check.
                                                       clock.advance(d);
                                                       if (onSleep) onSleep();
                                                   },
                                                   [this] { return hostNow(); }};
        return QuitAudioTransition::prepareBlocking(snapshot, "/opt/tessaly/tessaly-handoff", services);
    }
    // The launched service beats once it is running.
    void serviceBeatsAtLaunch() {
        launcher.onLaunch = [this](pid_t pid) { probe.set(pid, {}); };
        onSleep = [this] {
            // beat reads the last launch, so it must not run before there is one. nextPid - 1 is
            // the pid handed out by that launch, 7001 for the first.
            if (!launcher.launches.empty()) beat(launcher.nextPid - 1);
        };
    }
    void beat(pid_t pid) {
        // The token is the last argument of the launch, and it names the transition's folder.
        const auto transition = RestartAudioFiles::quitRoot() / launcher.launches.back().back();
        RestartAudioFiles::write(RestartAudioFiles::Heartbeat{pid, clock.wallNow(), 2}, transition / "heartbeat.json");
    }
    std::size_t transitionFolders() const {
        std::size_t count = 0;
        std::error_code error;
        // With the error code a missing root gives an empty iteration and a count of 0 instead of
        // an exception. active.json lies beside the folders and is not counted.
        for (const auto& entry : fs::directory_iterator(RestartAudioFiles::quitRoot(), error)) count += entry.is_directory();
        return count;
    }

    QuitAudioSnapshot snapshot{.sourcePID = 4000, .outputUID = "speakers", .softwareVolume = 0.5f};
    int sleeps = 0;
    std::function<void()> onSleep;
};

TEST_F(PrepareTest, LaunchesTheServiceThroughBashAndReturnsOnceItIsReady) {
    serviceBeatsAtLaunch();
    const std::string started = prepare();

    ASSERT_EQ(launcher.launches.size(), 1u);
    // After bash -c and its command, the next word becomes $0, so the executable is $1 and the
    // token $2. The exec replaces the shell without changing its pid, which is why the owner
    // record can be right from the launch on.
    EXPECT_EQ(launcher.launches[0],
              (std::vector<std::string>{"-c", "exec -a TessalyQuitTransition \"$1\" --audio-quit-transition \"$2\"",
                                        "quit-transition", "/opt/tessaly/tessaly-handoff", started}));
    const fs::path transition = RestartAudioFiles::quitRoot() / started;
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioSnapshot>(transition / "snapshot.json"), snapshot);
    EXPECT_EQ(fs::file_size(transition / "handoff.clock"), QuitAudioHandoff::fileSize);
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(transition / "owner.json")->pid, 7001)
        << "the shell's pid, which the service keeps";
    EXPECT_EQ(QuitAudioTransition::active(), started);
    // The first check finds no heartbeat, the one sleep writes it, and the second check succeeds.
    EXPECT_EQ(sleeps, 1);
}

TEST_F(PrepareTest, ASecondTransitionBesideALiveServiceFailsWritingNothing) {
    serviceBeatsAtLaunch();
    const std::string first = prepare();
    EXPECT_THROW(prepare(), QuitAudioTransitionError);
    EXPECT_EQ(transitionFolders(), 1u);
    EXPECT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(QuitAudioTransition::active(), first);

    // The owner record names 7001, so ending that process makes the first transition count as dead
    // and opens the way for another.
    probe.end(7001);  // the first service has gone: its stale record is cleared
    const std::string second = prepare();
    EXPECT_NE(second, first);
    EXPECT_EQ(QuitAudioTransition::active(), second);
}

TEST_F(PrepareTest, AServiceThatEndsAtOnceFailsWithinOnePollThroughTheAbortPath) {
    launcher.startsRunning = false;
    EXPECT_THROW(prepare(), QuitAudioTransitionError);
    // The launched process is checked before the first sleep, so an immediate end costs no waiting
    // at all.
    EXPECT_EQ(sleeps, 0);
    const fs::path transition = RestartAudioFiles::quitRoot() / launcher.launches[0].back();
    EXPECT_TRUE(RestartAudioFiles::readTrue(transition / "abort.json"));
    EXPECT_FALSE(activeExists());
}

TEST_F(PrepareTest, AServiceThatNeverBecomesReadyIsAbortedButKeepsTheRecordWhileItRuns) {
    // Set before the launch: the service will run but never beat, so all 100 polls are used up.
    // Because it still runs, the active record has to stay.
    probe.set(7001, {});
    EXPECT_THROW(prepare(), QuitAudioTransitionError);
    EXPECT_EQ(sleeps, 100);
    const fs::path transition = RestartAudioFiles::quitRoot() / launcher.launches[0].back();
    EXPECT_TRUE(RestartAudioFiles::readTrue(transition / "abort.json"));
    EXPECT_TRUE(activeExists()) << "the running service reads abort.json and ends the transition";
}

TEST_F(PrepareTest, FailuresBeforeTheLaunchWriteNothingOrLeaveNoActiveRecord) {
    // A pending cleanup: nothing is written.
    const fs::path pending = RestartAudioFiles::quitRoot() / "9A1B2C3D-0000-4000-8000-00000000C10C";
    RestartAudioFiles::write(true, pending / "cleanup-pending.json");
    EXPECT_THROW(prepare(), QuitAudioTransitionError);
    EXPECT_EQ(transitionFolders(), 1u);
    // The completed mark lifts the block, so that the next call gets as far as the launch.
    RestartAudioFiles::write(true, pending / "cleanup-completed.json");

    // A launch error goes through the abort path.
    launcher.failLaunch = true;
    // The launcher's own error comes out unchanged, after the abort record has been written and
    // the active record cleared.
    EXPECT_THROW(prepare(), std::system_error);
    EXPECT_FALSE(activeExists());
    EXPECT_TRUE(RestartAudioFiles::readTrue(RestartAudioFiles::quitRoot() / launcher.launches[0].back() / "abort.json"));
}

// The host's waits, on a manual scheduler.
class HostWaitTest : public HandoffRolesTest {
public:
    // The waits read the scheduler's clock, not the fixture's. Both start at the same wall time,
    // and recordClock is pointed at the scheduler's; otherwise the heartbeats would keep one date
    // and look stale after 2 s.
    HostWaitTest() {
        scheduler.manualClock().setWallTime(clock.wallNow());
        recordClock = &scheduler.clock();
    }
    QuitAudioTransition::WaitServices services() {
        return {scheduler, probe, [this] { return monotonicNanoseconds(scheduler.clock().now()); }, launcher,
                std::filesystem::path("/opt/tessaly/tessaly-handoff")};
    }
    void serviceReady() {
        probe.set(servicePid, {});
        writeOwner(servicePid);
        beat();
    }
    void beat() { writeHeartbeat(servicePid); }
    // Advances in 10 ms steps, the service beating all along.
    void advance(Duration duration) {
        // A beat follows each step, so no check sees a heartbeat older than 10 ms.
        for (Duration done{}; done < duration; done += 10ms) {
            scheduler.advance(10ms);
            beat();
        }
    }
    std::uint64_t schedulerNow() const { return monotonicNanoseconds(scheduler.clock().now()); }

    ManualScheduler scheduler;
};

TEST_F(HostWaitTest, TheHandoffWaitEndsAtTheSwitchPointOnceStartedIsWritten) {
    serviceReady();
    makeFolder();
    auto handoff = std::make_shared<QuitAudioHandoff>(folder() / "handoff.clock", true, scheduler.clock());
    // The switch point is 250 ms ahead and the wait ends 40 ms after it, at 290 ms: still open
    // after 280 ms, done by 300 ms.
    const std::uint64_t commit = schedulerNow() + 250'000'000;
    handoff->commit(commit);
    std::optional<Outcome<bool>> result;
    std::optional<std::uint64_t> endedAt;
    auto wait = QuitAudioTransition::waitForHandoff(token, handoff, services(), [&](Outcome<bool> outcome) {
        result = std::move(outcome);
        endedAt = schedulerNow();
    });

    RestartAudioFiles::write(scheduler.clock().wallNow(), folder() / "started.json");
    advance(280ms);
    EXPECT_FALSE(result) << "before commit + 40 ms";
    advance(20ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_GE(*endedAt, commit + 40'000'000);

    // Without started.json the wait goes on past the switch point; an intent ends it.
    std::filesystem::remove(folder() / "started.json");
    result.reset();
    wait = QuitAudioTransition::waitForHandoff(token, handoff, services(), [&](Outcome<bool> outcome) { result = outcome; });
    advance(100ms);
    EXPECT_FALSE(result);
    handoff->request(QuitAudioHandoff::Intent::protect);
    advance(10ms);
    ASSERT_TRUE(result);
    EXPECT_THROW(result->value(), QuitAudioTransitionError);
}

TEST_F(HostWaitTest, TheHandoffWaitGivesUpAfterTwoHundredSleeps) {
    serviceReady();
    makeFolder();
    auto handoff = std::make_shared<QuitAudioHandoff>(folder() / "handoff.clock", true, scheduler.clock());
    std::optional<Outcome<bool>> result;
    auto wait = QuitAudioTransition::waitForHandoff(token, handoff, services(), [&](Outcome<bool> outcome) { result = outcome; });
    // 200 sleeps of 10 ms make 2000 ms, so at 1990 ms the wait must still be open.
    advance(1990ms);
    EXPECT_FALSE(result);
    advance(10ms);
    ASSERT_TRUE(result);
    EXPECT_THROW(result->value(), QuitAudioTransitionError);
}

TEST_F(HostWaitTest, TheProtectionWaitReadsNothingWhileTheServiceRuns) {
    serviceReady();
    makeFolder();
    auto handoff = std::make_shared<QuitAudioHandoff>(folder() / "handoff.clock", true, scheduler.clock());
    // The guardian and protected.json are there from the start, so the wait stays open only
    // because the service is alive.
    liveGuardian(token, guardianPid);
    RestartAudioFiles::write(std::string(token), folder() / "protected.json");
    std::optional<Outcome<std::string>> result;
    auto wait = QuitAudioTransition::waitForProtection(token, services(), [&](Outcome<std::string> outcome) { result = outcome; });
    // Asked as soon as the wait is created, before the scheduler has moved.
    EXPECT_EQ(handoff->intent(), QuitAudioHandoff::Intent::protect);
    EXPECT_TRUE(RestartAudioFiles::readTrue(folder() / "protect.json"));
    advance(500ms);
    EXPECT_FALSE(result);

    probe.end(servicePid);
    // Written again so that the guardian's heartbeat is dated now and not 500 ms ago.
    liveGuardian(token, guardianPid);
    advance(50ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(), token);
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

TEST(HelperLauncher, PassesPathsAsParametersAndCollectsEndedHelpers) {
    TemporaryDirectory directory;
    // The name holds a space, a semicolon and a variable. Pasted into the command text it would be
    // split and expanded; as a quoted parameter the shell takes it literally, as it does the $(id)
    // in the other argument.
    const fs::path written = directory / "a file; rm -rf $HOME";
    HelperLauncher& launcher = HelperLauncher::system();
    const pid_t pid = launcher.launch({"-c", "printf '%s' \"$1\" > \"$2\"", "test", "/opt/with space/$(id)", written.string()});
    // The limit turns a stuck child into a failed check instead of a test that hangs.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (launcher.isRunning(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(launcher.isRunning(pid));
    EXPECT_EQ(readText(written), "/opt/with space/$(id)");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "collected, not left a zombie";
}

}  // namespace
}  // namespace tessaly::test
