/*
 * Runs the cleanup of audio protection folders against real marker files, a manual clock and a
 * fake process table, so owners can exit, hang or be killed on cue. A test lays out a guardian or
 * transition folder, runs a pass, and then reads back the markers, the number of sleeps, the kills
 * and the restored devices. Each sleep advances the shared clock and then calls a hook, which is
 * where a test changes things in the middle of a wait. Further tests put the work under deadlines,
 * and a second fixture drives the handshake with earlier guardians directly.
 */
#include "FakeProcessProbe.h"

#include "handoff/core/KillPoints.h"
#include "handoff/core/terminal/LegacyAudioProtectionCleanup.h"
#include "handoff/core/quit/QuitAudioHandoff.h"
#include "handoff/core/quit/QuitAudioSnapshot.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSnapshot.h"
#include "handoff/core/terminal/TerminalAudioProtection.h"

#include "foundation/concurrency/Executor.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Kind = TerminalAudioProtection::OwnerState::Kind;
using StartTime = ProcessIdentityProbe::StartTime;

// The leading letters differ so that sorting by path gives a predictable order within a root. The
// same token may be used under either root.
constexpr const char* tokenA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* tokenB = "BBBBBBBB-0000-4000-8000-000000000002";
constexpr const char* tokenC = "CCCCCCCC-0000-4000-8000-000000000003";

// A missing file and a file whose content is not the Boolean true both count as false.
bool isTrue(const fs::path& folder, const char* name) { return RestartAudioFiles::readTrue(folder / name); }
void mark(const fs::path& folder, const char* name) { RestartAudioFiles::write(true, folder / name); }

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Shared setup for the pass, preservation and deadline tests. Member order matters: protection is
// built with references to members around it, and queue comes last so that it is destroyed first.
class ProtectionTest : public ::testing::Test {
public:
    // Files on disk carry real timestamps. Starting the manual clock at the present moment keeps
    // an age worked out from both near zero until a test advances the clock.
    ProtectionTest() { clock.setWallTime(std::chrono::system_clock::now()); }

    fs::path guardian(const char* token) { return RestartAudioFiles::root() / token; }
    fs::path transition(const char* token) { return RestartAudioFiles::quitRoot() / token; }

    // A folder as its owner leaves it: its identity, and the owner running with that start time.
    void owner(const fs::path& folder, pid_t pid, std::optional<int> cleanupVersion = 2) {
        // The start time is derived from the pid, so pid 60 started at 1700000000 s and 60 µs.
        // Tests that set the probe by hand repeat these numbers to match the record, or change one
        // to break the match.
        const StartTime start{1700000000, static_cast<std::uint64_t>(pid)};
        RestartAudioFiles::write(QuitAudioProcessIdentity{pid, start.seconds, start.microseconds}, folder / "owner.json");
        // Passing nullopt leaves the version file out, which is how the tests build an owner from
        // before the current protocol.
        if (cleanupVersion) RestartAudioFiles::write(*cleanupVersion, folder / "cleanup-version.json");
        probe.set(pid, {0, start});
    }
    // The active name lies in the root and not in the folder, so each root has at most one active
    // folder, and a second call under the same root replaces the first.
    void makeActive(const fs::path& folder) {
        RestartAudioFiles::write(folder.filename().string(), folder.parent_path() / "active.json");
    }
    void backup(const fs::path& folder, const char* uid) {
        RestartNativeVolumeBackup::save(uid, {{selector::volumeScalar, scope::output, 0}}, {0.5f}, folder);
    }
    // Each pass gets a fresh gate. The result tells whether the pass was allowed to run, not
    // whether it finished any folder: it is true even when every folder is left as it was, and
    // false when another pass is under way.
    bool pass(bool pendingOnly = false) {
        auto gate = protection.makeGate();
        return protection.abandonBlocking(*gate, pendingOnly);
    }

    test::ScopedXdgHome home;
    ManualClock clock;
    test::FakeProcessProbe probe;
    int sleeps = 0;
    std::function<void(int)> onSleep;
    std::vector<std::string> restored;
    // queue is declared further down and is not yet constructed at this point, so the constructor
    // may bind the reference but must not post work to it.
    TerminalAudioProtection protection{{clock, probe, queue,
                                        [this](Duration d) {
                                            // Time moves before the hook runs, and the hook gets
                                            // the number of the sleep just made, starting at 1.
                                            clock.advance(d);
                                            ++sleeps;
                                            if (onSleep) onSleep(sleeps);
                                        },
                                        nullptr,
                                        [this](const RestartNativeVolumeBackup& one) {
                                            restored.push_back(one.uid);
                                            return true;
                                        }}};
    // Destroyed first, so that queued work ends while the protection still exists.
    SerialExecutor queue{"test.protection-cleanup"};
};

// A folder is pending if cleanup was requested and not completed. An abandoned marker alone counts
// as a request only while the folder is the active one of its root.
TEST_F(ProtectionTest, PendingFoldersAreRequestedAndNotCompletedAcrossBothRootsSortedByPath) {
    mark(guardian(tokenB), "abandoned.json");           // only abandoned: pending while active
    mark(guardian(tokenC), "cleanup-pending.json");
    mark(guardian(tokenC), "cleanup-completed.json");   // finished
    mark(transition(tokenA), "cleanup-pending.json");
    test::writeText(transition(tokenA) / "cleanup-completed.json", "\"yes\"");  // not a Boolean
    // A directory whose name is not a token is skipped, even with a cleanup marker in it.
    mark(RestartAudioFiles::root() / "not-a-token", "cleanup-pending.json");
    EXPECT_EQ(TerminalAudioProtection::pendingFolders(), (std::vector<fs::path>{transition(tokenA)}));

    makeActive(guardian(tokenB));
    // Whole paths are compared, not tokens: the guardian root sorts ahead of the transition root,
    // so tokenB comes before tokenA here.
    EXPECT_EQ(TerminalAudioProtection::pendingFolders(), (std::vector<fs::path>{guardian(tokenB), transition(tokenA)}));

    // The system termination marker overrides abandonment, yet the request for cleanup stays on
    // record so that a later launch can take it up.
    mark(guardian(tokenB), "system-termination.json");
    EXPECT_FALSE(TerminalAudioProtection::isAbandoned(guardian(tokenB)));
    EXPECT_TRUE(TerminalAudioProtection::hasCleanupRequest(guardian(tokenB)));
}

TEST_F(ProtectionTest, PreservingTellsEachOwnerGenerationInItsOwnWay) {
    // An owner of the current protocol reads the marker itself.
    owner(guardian(tokenA), 50, 2);
    protection.preserve(guardian(tokenA));
    // The exact set matters: an owner of version 2 gets the marker and the preserver's identity,
    // but no command file.
    EXPECT_EQ(entries(guardian(tokenA)), (std::set<std::string>{"cleanup-version.json", "owner.json",
                                                                "system-termination-owner.json",
                                                                "system-termination.json"}));
    // The identity written here is that of the process doing the preserving, not of the folder's
    // owner, pid 50. A later launch uses it to see whether the preserver still runs.
    EXPECT_EQ(RestartAudioFiles::read<QuitAudioProcessIdentity>(guardian(tokenA) / "system-termination-owner.json")->pid,
              probe.own);

    // A command guardian is told to hold.
    RestartAudioFiles::write(3, guardian(tokenB) / "protocol.json");
    // With protocol.json present and no cleanup version, the folder is treated as one whose
    // guardian takes commands, so the marker alone would not reach it.
    protection.preserve(guardian(tokenB));
    auto hold = RestartAudioFiles::read<RestartAudioFiles::Command>(guardian(tokenB) / "command.json");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->action, "hold");
    EXPECT_EQ(hold->pid, probe.own);
    EXPECT_FALSE(hold->rollback);
    EXPECT_TRUE(hold->outputs.empty());

    // An earlier guardian must not be released.
    RestartAudioFiles::write(std::string(tokenC), guardian(tokenC) / "release.json");
    protection.preserve(guardian(tokenC));
    EXPECT_FALSE(fs::exists(guardian(tokenC) / "release.json"));
    EXPECT_TRUE(isTrue(guardian(tokenC), "system-termination.json"));

    // A transition's clock learns of the system termination, whatever intent it had.
    fs::create_directories(transition(tokenA));
    // The handoff is opened and given the release intent first, so the check below shows that
    // preserving replaces an intent already made.
    QuitAudioHandoff handoff(transition(tokenA) / "handoff.clock", true, clock);
    handoff.request(QuitAudioHandoff::Intent::release);
    protection.preserve(transition(tokenA));
    EXPECT_EQ(handoff.intent(), QuitAudioHandoff::Intent::systemTermination);
}

TEST_F(ProtectionTest, GateCancelledWithoutPreservationAfterwardsPreservesNothingMore) {
    auto gate = protection.makeGate();
    // Reaching a folder registers it with the gate, and cancelling with true then preserves each
    // folder registered so far.
    gate->reach(guardian(tokenA));
    gate->cancel(true);
    EXPECT_TRUE(isTrue(guardian(tokenA), "system-termination.json"));
    // The marker is removed so that a second write by the later cancel would be noticed.
    fs::remove(guardian(tokenA) / "system-termination.json");
    gate->reach(guardian(tokenB));
    gate->cancel(false);
    // The first cancel settles the matter: a later cancel with false neither takes the decision
    // back nor preserves anything again.
    EXPECT_TRUE(gate->preservesProtection());
    EXPECT_FALSE(fs::exists(guardian(tokenA) / "system-termination.json"));
    EXPECT_FALSE(fs::exists(guardian(tokenB) / "system-termination.json"));
}

TEST_F(ProtectionTest, LaunchAfterSystemTerminationResumesFoldersWhosePreserverIsGone) {
    const pid_t preserver = 70;
    // The process under test takes on pid 70 for the setup, so preserve records an identity that
    // the test can end later as if the earlier app had exited.
    probe.own = preserver;
    probe.set(preserver, {0, StartTime{5, 5}});
    for (const char* token : {tokenA, tokenB, tokenC}) {
        RestartAudioFiles::write(RestartAudioSnapshot{}, guardian(token) / "snapshot.json");
        mark(guardian(token), "abandoned.json");
        protection.preserve(guardian(token));
    }
    // Without a recorded preserver there is no process to check, so only the age of this folder
    // can tell that its preserver is gone.
    fs::remove(guardian(tokenC) / "system-termination-owner.json");

    auto resume = [&] {
        protection.resumeAfterSystemTermination(
            {guardian(tokenA), guardian(tokenB), guardian(tokenC)},
            [&](const QuitAudioProcessIdentity& identity) { return identity.isAlive(probe); });
    };
    resume();
    EXPECT_TRUE(isTrue(guardian(tokenA), "system-termination.json")) << "its preserver still runs";
    EXPECT_TRUE(isTrue(guardian(tokenC), "system-termination.json")) << "no preserver, but recent";

    probe.end(preserver);
    // The two changes free different folders: the ended preserver releases tokenA and tokenB, and
    // the 11 s make tokenC old enough to be taken without one.
    clock.advance(std::chrono::seconds(11));
    LogCapture log;
    resume();
    for (const char* token : {tokenA, tokenB, tokenC}) {
        // Resuming turns the preserved state into an ordinary cleanup request. The abandoned and
        // termination markers have to go, since the latter would keep the folder from being
        // cleaned up.
        EXPECT_TRUE(isTrue(guardian(token), "cleanup-pending.json")) << token;
        EXPECT_FALSE(fs::exists(guardian(token) / "abandoned.json")) << token;
        EXPECT_FALSE(fs::exists(guardian(token) / "system-termination.json")) << token;
    }
    // The preserver's record stays behind, because only the termination marker itself holds
    // cleanup back.
    EXPECT_TRUE(fs::exists(guardian(tokenA) / "system-termination-owner.json"));
    EXPECT_TRUE(log.contains("has no readable preserver"));
    EXPECT_EQ(TerminalAudioProtection::pendingFolders().size(), 3u);
}

// The owner record is consulted first, with its start time compared to that of the running
// process. Only without a record does the armed pid count, and it cannot prove which process it
// names.
TEST_F(ProtectionTest, OwnerStateFollowsOwnerRecordThenArmedPid) {
    struct Case {
        const char* name;
        std::function<void(ProtectionTest&, const fs::path&)> setUp;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {"running owner", [](ProtectionTest& t, const fs::path& f) { t.owner(f, 60); }, Kind::alive},
        {"exited owner", [](ProtectionTest& t, const fs::path& f) { t.owner(f, 60); t.probe.end(60); }, Kind::gone},
        {"zombie owner", [](ProtectionTest& t, const fs::path& f) {
             // The pid and the start time still match, but a zombie has already exited and so
             // counts as gone.
             t.owner(f, 60);
             t.probe.set(60, {0, StartTime{1700000000, 60}, true});
         }, Kind::gone},
        {"reused pid", [](ProtectionTest& t, const fs::path& f) {
             // The start differs by one second from the recorded 1700000000, so the pid now
             // belongs to some other process and the owner is gone.
             t.owner(f, 60);
             t.probe.set(60, {0, StartTime{1700000001, 60}});
         }, Kind::gone},
        {"another user's owner", [](ProtectionTest& t, const fs::path& f) {
             // EPERM means that the process exists but may not be signalled. With a matching start
             // time that is enough to call it alive.
             t.owner(f, 60);
             t.probe.set(60, {EPERM, StartTime{1700000000, 60}});
         }, Kind::alive},
        {"odd signal error", [](ProtectionTest& t, const fs::path& f) {
             // Any other error proves neither presence nor absence, so the state stays open
             // instead of being taken for an exit.
             t.owner(f, 60);
             t.probe.set(60, {EINVAL});
         }, Kind::undetermined},
        {"armed only", [](ProtectionTest& t, const fs::path& f) {
             // armed.json holds a bare pid with no start time. The process runs, but it cannot be
             // told apart from a later one with the same number.
             RestartAudioFiles::write(61, f / "armed.json");
             t.probe.set(61, {});
         }, Kind::unidentified},
        {"owner pid 0", [](ProtectionTest&, const fs::path& f) {
             // Signalling pid 0 addresses the caller's whole process group, so such a record names
             // no single process that could be checked.
             RestartAudioFiles::write(QuitAudioProcessIdentity{0, std::nullopt, std::nullopt}, f / "owner.json");
         }, Kind::undetermined},
        {"nothing", [](ProtectionTest&, const fs::path& f) { fs::create_directories(f); }, Kind::undetermined},
    };
    for (const Case& c : cases) {
        const fs::path folder = guardian(tokenA);
        c.setUp(*this, folder);
        EXPECT_EQ(protection.ownerState(folder).kind, c.expected) << c.name;
        // The cases share one folder and the same pids, so both are cleared to keep one case from
        // deciding the next.
        fs::remove_all(folder);
        probe.end(60);
        probe.end(61);
    }
}

TEST_F(ProtectionTest, PassAbandonsAVersionTwoTransitionAndFinishesItOnceItsOwnerLeft) {
    const fs::path folder = transition(tokenA);
    owner(folder, 60, 2);
    makeActive(folder);
    QuitAudioHandoff handoff(folder / "handoff.clock", true, clock);
    backup(folder, "speakers");
    onSleep = [&](int count) {
        // The owner leaves during the second sleep, so the wait must stop there and not use up its
        // ten polls.
        if (count == 2) probe.end(60);  // the service lets go on its own
    };

    EXPECT_TRUE(pass());
    EXPECT_TRUE(isTrue(folder, "cleanup-pending.json"));
    EXPECT_TRUE(isTrue(folder, "abandoned.json"));
    // A transition's service learns through the handoff clock that it may let go; the marker files
    // alone are not what this checks.
    EXPECT_EQ(handoff.intent(), QuitAudioHandoff::Intent::release);
    EXPECT_EQ(sleeps, 2) << "the first wait ends once the owner is gone";
    EXPECT_TRUE(probe.kills().empty());
    EXPECT_TRUE(isTrue(folder, "cleanup-completed.json"));
    EXPECT_EQ(restored, (std::vector<std::string>{"speakers"}));
    // The active name must be released together with completion, or the next launch would still
    // find the finished folder as the current one.
    EXPECT_FALSE(fs::exists(RestartAudioFiles::quitRoot() / "active.json"));
    EXPECT_TRUE(TerminalAudioProtection::pendingFolders().empty());

    const fs::path lock = RestartAudioFiles::root() / "cleanup.lock";
    // The lock file carries no data, and it stays in place after the pass, readable and writable
    // by its user only.
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_EQ(files::permissions(lock), 0600u);
    EXPECT_EQ(files::permissions(RestartAudioFiles::root()), 0700u);
}

// Its finisher killed between marking the folder completed and letting its name go, or a launch
// that adopted its guardian just before the cleanup: a finished folder must not stay active.
TEST_F(ProtectionTest, PassLetsGoOfAnActiveNameLeftOnAFinishedFolder) {
    // One folder under each root, since each root keeps its own active.json and both have to be
    // cleared by a single pass.
    for (const fs::path& folder : {guardian(tokenA), transition(tokenB)}) {
        owner(folder, 61, 2);
        probe.end(61);
        mark(folder, "cleanup-pending.json");
        mark(folder, "cleanup-completed.json");
        makeActive(folder);
    }
    EXPECT_TRUE(pass());
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_FALSE(fs::exists(RestartAudioFiles::quitRoot() / "active.json"));
    EXPECT_TRUE(restored.empty()) << "a finished folder is not restored again";
}

TEST_F(ProtectionTest, PassKillsAnOwnerThatStaysOnlyWhenItIsProvablyTheRecordedProcess) {
    owner(guardian(tokenA), 60, 2);             // ignores abandoned.json
    makeActive(guardian(tokenA));
    owner(guardian(tokenB), 61, 2);
    mark(guardian(tokenB), "cleanup-pending.json");
    // A folder can name the cleaning process itself as its owner. The identity matches and is
    // alive, so the usual proof for a kill holds, and only the check against its own pid prevents
    // it.
    RestartAudioFiles::write(QuitAudioProcessIdentity{probe.own, 1, 1}, guardian(tokenC) / "owner.json");
    probe.set(probe.own, {0, StartTime{1, 1}});  // this very process
    mark(guardian(tokenC), "cleanup-pending.json");
    // Sleep 3 falls within the first wait of ten polls, before any kill is due, so the marker has
    // to be read again after that wait.
    onSleep = [&](int count) {
        // Becomes preserved during the first wait: never killed, never finished.
        if (count == 3) mark(guardian(tokenB), "system-termination.json");
    };

    EXPECT_TRUE(pass());
    // Only pid 60 may be killed: 61 became preserved in the meantime, and the third owner is this
    // process.
    EXPECT_EQ(probe.kills(), (std::vector<pid_t>{60}));
    // Ten polls before the kill and ten after it make 20. Both waits run to their end because
    // tokenB and tokenC still have owners that have not left.
    EXPECT_EQ(sleeps, 20) << "the preserved owner and this process hold both waits";
    EXPECT_TRUE(isTrue(guardian(tokenA), "cleanup-completed.json"));
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_FALSE(isTrue(guardian(tokenB), "cleanup-completed.json"));
    EXPECT_FALSE(isTrue(guardian(tokenC), "cleanup-completed.json"));
}

// With no owner record and no armed pid the state is undetermined. The pass must not take that for
// an exit at once, since the service may be about to write its record.
TEST_F(ProtectionTest, OwnerlessFolderHoldsBothWaitsThenCountsAsGoneOnceQuietForTenSeconds) {
    // The app wrote the snapshot and died before the service wrote owner.json.
    const fs::path folder = transition(tokenA);
    RestartAudioFiles::write(QuitAudioSnapshot{}, folder / "snapshot.json");
    makeActive(folder);
    mark(folder, "cleanup-pending.json");
    EXPECT_TRUE(pass());
    EXPECT_EQ(sleeps, 20);
    EXPECT_TRUE(probe.kills().empty());
    EXPECT_FALSE(isTrue(folder, "cleanup-completed.json"));

    // Cleanup markers rewritten by later passes do not count as the owner's activity.
    clock.advance(std::chrono::seconds(11));
    mark(folder, "cleanup-pending.json");
    LogCapture log;
    sleeps = 0;
    // Pending-only mode still covers this folder because it carries a cleanup request.
    EXPECT_TRUE(pass(true));
    EXPECT_TRUE(isTrue(folder, "cleanup-completed.json"));
    // The quiet period has already run out when the first wait looks, so one sleep is enough,
    // against 20 before.
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(log.contains("has no owner to check and no activity for 10 s"));
}

TEST_F(ProtectionTest, OnePassAtATimeEvenWithinOneProcess) {
    owner(guardian(tokenA), 60, 2);
    makeActive(guardian(tokenA));
    bool second = true;
    // The nested pass starts on the same thread while the outer one sleeps. It must return false
    // at once; waiting for the outer pass would hang both.
    onSleep = [&](int count) {
        if (count == 1) second = pass();
    };
    EXPECT_TRUE(pass());
    EXPECT_FALSE(second);
    // All ten sleeps are the outer pass's first wait. The kill then removes the owner, and nothing
    // is left to wait for.
    EXPECT_EQ(sleeps, 10) << "the skipped pass did nothing";
}

TEST_F(ProtectionTest, SystemTerminationMidPassStopsItAndPreservesEveryFolderReached) {
    owner(guardian(tokenA), 60, 2);
    makeActive(guardian(tokenA));
    // No cleanup version is given here, so the folders reached include one of each owner
    // generation.
    owner(transition(tokenB), 61, std::nullopt);
    mark(transition(tokenB), "cleanup-pending.json");
    onSleep = [&](int count) {
        if (count == 1) protection.noteSystemTermination();
    };
    EXPECT_TRUE(pass());
    // The termination is noted during the first sleep, so a count of 1 shows that the wait is cut
    // short and no kill follows.
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(probe.kills().empty());
    for (const fs::path& folder : {guardian(tokenA), transition(tokenB)}) {
        EXPECT_TRUE(isTrue(folder, "system-termination.json")) << folder;
        EXPECT_FALSE(isTrue(folder, "cleanup-completed.json")) << folder;
        // The abandoned marker may already have been written by the pass; the termination marker
        // must outrank it.
        EXPECT_FALSE(TerminalAudioProtection::isAbandoned(folder)) << folder;
    }
    // No later cleanup of this process acts.
    probe.end(60);
    sleeps = 0;
    // The owner is now gone, so the folder could otherwise be finished. The call still returns
    // true because the pass was free to run, though it does nothing.
    EXPECT_TRUE(pass());
    EXPECT_FALSE(isTrue(guardian(tokenA), "cleanup-completed.json"));
}

TEST_F(ProtectionTest, EarlierGuardianGetsOneHandshakePerPass) {
    const fs::path folder = guardian(tokenA);
    // Protocol 3 without a cleanup version selects the command handshake instead of the abandoned
    // marker, which is why abandoned.json must stay absent below.
    owner(folder, 60, std::nullopt);
    RestartAudioFiles::write(3, folder / "protocol.json");
    makeActive(folder);
    EXPECT_TRUE(pass());
    // 10 polls for "prepare", never acknowledged, then the first wait's 10 polls: the handshake is
    // not repeated while waiting.
    EXPECT_EQ(sleeps, 20);
    auto last = RestartAudioFiles::read<RestartAudioFiles::Command>(folder / "command.json");
    ASSERT_TRUE(last);
    // The unanswered "prepare" is replaced by "hold", so the guardian is not left with a half-made
    // release while the wait and the kill follow.
    EXPECT_EQ(last->action, "hold");
    EXPECT_FALSE(fs::exists(folder / "abandoned.json"));
    EXPECT_EQ(probe.kills(), (std::vector<pid_t>{60}));
}

TEST_F(ProtectionTest, BoundedWaitReturnsAtItsBoundAndStopsTheWorkWithoutPreserving) {
    // The work ends only once it is cancelled and the test lets it go: the wait cannot end with it.
    std::atomic<bool> letGo{false};
    QElapsedTimer timer;
    timer.start();
    // The work captures letGo by reference, so the test has to see the future finish before that
    // variable goes out of scope.
    std::shared_future<void> finished = protection.abandonWithBoundedWait(0.2, [&](TerminalAudioProtection::CleanupGate& gate) {
        // Registering a folder makes the last check meaningful: a cancel that preserved would
        // leave its marker there.
        gate.reach(guardian(tokenA));
        while (!gate.isCancelled() || !letGo.load()) std::this_thread::yield();
    });
    // The bound is 200 ms; 190 ms leaves room for the rounding of a timer that counts whole
    // milliseconds.
    EXPECT_GE(static_cast<double>(timer.elapsed()) / 1000.0, 0.19);
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "back before the work ended";
    letGo = true;
    // The 30 s only limit how long a failing test hangs. A working cancel ends the loop right
    // after letGo is set.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the work was never cancelled";
    EXPECT_FALSE(fs::exists(guardian(tokenA) / "system-termination.json"));
}

TEST_F(ProtectionTest, CancelledRunPreservesUnlessItsDeadlineRanOut) {
    ManualScheduler scheduler;
    ManualExecutor caller;
    for (bool deadlineRanOut : {false, true}) {
        const fs::path folder = guardian(deadlineRanOut ? tokenB : tokenA);
        // reached tells the test that the work is running on the queue, and release keeps it there
        // until the cancel has been made.
        std::promise<void> reached, release;
        std::shared_future<void> released = release.get_future().share();
        bool done = false;
        std::optional<TerminalAudioProtection::CleanupRun> run;
        // runCleanup is called inside a race so that it takes up the current one. On cancel it can
        // then tell a passed deadline, which must not preserve, from a system that is ending.
        TerminalAudioDeadline::run(scheduler, std::chrono::seconds(1), [&](TerminalAudioDeadline::Done) {
            run = protection.runCleanup(
                [&](TerminalAudioProtection::CleanupGate& gate) {
                    gate.reach(folder);
                    reached.set_value();
                    released.wait();
                },
                caller, [&] { done = true; });
        }, [](Outcome<bool>) {});
        // Without this wait the cancel could come before the folder is registered, and there would
        // be nothing to preserve.
        reached.get_future().wait();
        if (deadlineRanOut) scheduler.advance(std::chrono::seconds(1));
        run->cancel();
        release.set_value();
        // The queue is drained first because the finished work posts its completion to the
        // caller's executor, which runs only when told to.
        queue.drain();
        caller.runAll();
        EXPECT_TRUE(done);
        EXPECT_TRUE(run->gate->isCancelled());
        // Cancelled in time, tokenA is preserved; after the full second has passed, tokenB is not.
        EXPECT_EQ(isTrue(folder, "system-termination.json"), !deadlineRanOut) << deadlineRanOut;
    }
}

TEST_F(ProtectionTest, AttemptFallsBackToAbandoningWhenPreparationFails) {
    ManualScheduler scheduler;
    LogCapture log;
    bool abandoned = false;
    std::optional<Outcome<bool>> result;
    // The preparation fails at once, so no time has to pass. Its error is logged and turned into
    // the value false, so that the quit or restart goes on.
    TerminalAudioProtection::attempt(
        scheduler, 1.5, 0.2, [](TerminalAudioDeadline::Done done) { done(std::make_exception_ptr(std::runtime_error("no"))); },
        [&](TerminalAudioDeadline::Done done) {
            abandoned = true;
            done(nullptr);
        },
        [&](Outcome<bool> outcome) { result = outcome; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->value());
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(log.contains("Audio protection unavailable; continuing the requested quit/restart."));

    result.reset();
    TerminalAudioProtection::attempt(
        scheduler, 1.5, 0.2, [](TerminalAudioDeadline::Done done) { done(nullptr); },
        [](TerminalAudioDeadline::Done) { FAIL() << "nothing to abandon"; }, [&](Outcome<bool> outcome) { result = outcome; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->value());

    // A preparation that never ends is abandoned at 1.5 s; an abandonment that hangs at 0.2 s more.
    result.reset();
    // The limits add up: 1499 ms and 200 ms make 1699, still one short of 1500 + 200. The last
    // millisecond completes the attempt with false.
    TerminalAudioProtection::attempt(
        scheduler, 1.5, 0.2, [](TerminalAudioDeadline::Done) {}, [](TerminalAudioDeadline::Done) {},
        [&](Outcome<bool> outcome) { result = outcome; });
    scheduler.advance(std::chrono::milliseconds(1499));
    EXPECT_FALSE(result);
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(result);
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->value());
}

#if TESSALY_KILL_POINTS
// A deadline a test holds (a crash test keeps a slow machine's quit on its road that way) does
// not run out however long it is held; let go, it runs out at its next look. An operation that
// ends meanwhile still wins its race. Without the variables nothing is held.
TEST_F(ProtectionTest, HeldPreparationDeadlineRunsOutOnlyOnceLetGo) {
    ManualScheduler scheduler;
    test::TemporaryDirectory folder;
    const fs::path release = folder / "go-on";
    const fs::path marks = folder / "reached";
    const std::string point(killpoint::quitDeadline);
    // Passing the point's name is what lets the environment hold this deadline.
    auto attempt = [&](TerminalAudioDeadline::Operation prepare, std::optional<Outcome<bool>>& result) {
        TerminalAudioProtection::attempt(
            scheduler, 1.5, 0.2, std::move(prepare), [](TerminalAudioDeadline::Done done) { done(nullptr); },
            [&](Outcome<bool> outcome) { result = outcome; }, killpoint::quitDeadline);
    };
    auto hangs = [](TerminalAudioDeadline::Done) {};

    std::optional<Outcome<bool>> unheld;
    // This attempt runs before the variables are set, so it gives the usual 1.5 s as a baseline.
    attempt(hangs, unheld);
    scheduler.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(unheld) << "nothing names the deadline: it runs out as usual";
    EXPECT_FALSE(unheld->value());

    ::setenv(killpoint::pauseVariable, ("exit.deadline," + point).c_str(), 1);
    ::setenv(killpoint::pauseReleaseVariable, release.c_str(), 1);
    ::setenv(killpoint::markVariable, marks.c_str(), 1);
    std::optional<Outcome<bool>> held, finishedWhileHeld;
    // The completion is moved out of the operation so that the test can end the preparation by
    // hand while its deadline is held.
    TerminalAudioDeadline::Done finish;
    attempt(hangs, held);
    attempt([&](TerminalAudioDeadline::Done done) { finish = std::move(done); }, finishedWhileHeld);
    // Sixty seconds is far beyond 1.5 s plus 0.2 s, so only the hold can explain that there is no
    // result.
    scheduler.advance(std::chrono::seconds(60));
    EXPECT_FALSE(held) << "ran out while held";
    finish(nullptr);
    ASSERT_TRUE(finishedWhileHeld);
    EXPECT_TRUE(finishedWhileHeld->value());
    // Recorded when first held (once a process), not at every look.
    const std::string recorded = fs::exists(marks) ? test::readText(marks) : "";
    // An empty record is accepted too: the mark is made once a process, so an earlier hold in the
    // same run may have used it up.
    EXPECT_TRUE(recorded == point + "\n" || recorded.empty()) << recorded;

    // The existence of the file is the signal; the held deadline finds it at its next look, within
    // the 10 ms advanced below.
    test::writeText(release, "");
    scheduler.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(held) << "let go, the deadline runs out at its next look";
    EXPECT_FALSE(held->value());
    ::unsetenv(killpoint::pauseVariable);
    ::unsetenv(killpoint::pauseReleaseVariable);
    ::unsetenv(killpoint::markVariable);
}
#endif

// Calls the release of earlier guardians without a pass around it. The polling step only counts
// and calls a hook, so no time passes unless a test moves the clock.
class LegacyReleaseTest : public ::testing::Test {
public:
    LegacyReleaseTest() { fs::create_directories(folder); }

    bool release(const std::function<bool()>& go = [] { return true; }) {
        // 4000 stands for this process's own pid; a snapshot with the same source pid is one of
        // its own audio.
        return LegacyAudioProtectionCleanup::release(folder, go, {clock, 4000, [this] {
                                                                     ++polls;
                                                                     if (onPoll) onPoll(polls);
                                                                 }});
    }
    std::optional<RestartAudioFiles::Command> command() {
        return RestartAudioFiles::read<RestartAudioFiles::Command>(folder / "command.json");
    }

    test::TemporaryDirectory root;
    fs::path folder = root / tokenA;
    ManualClock clock;
    int polls = 0;
    std::function<void(int)> onPoll;
};

TEST_F(LegacyReleaseTest, CommandGuardianThatNeverAnswersIsToldToHold) {
    RestartAudioFiles::write(3, folder / "protocol.json");
    RestartAudioSnapshot own;
    // The match with pid 4000 makes the final hold ask for a rollback. Without such a snapshot, as
    // in the next test, rollback stays false.
    own.sourcePID = 4000;
    RestartAudioFiles::write(own, folder / "snapshot.json");
    EXPECT_FALSE(release());
    // The ten polls are all spent on "prepare"; a guardian that does not answer it is not sent
    // "commit".
    EXPECT_EQ(polls, 10);
    ASSERT_TRUE(command());
    EXPECT_EQ(command()->action, "hold");
    EXPECT_TRUE(command()->rollback) << "the guardian protects this process's own audio";
    EXPECT_TRUE(fs::exists(folder / "host-pulse.json"));
}

TEST_F(LegacyReleaseTest, CommandGuardianAcknowledgingPrepareAndCommitIsReleased) {
    RestartAudioFiles::write(3, folder / "protocol.json");
    // An acknowledgement counts only if it carries the id of the command just sent, so this
    // leftover must not pass for an answer.
    RestartAudioFiles::write(std::string("old id"), folder / "ack.json");
    bool stop = false;
    std::vector<std::string> actions;
    onPoll = [&](int) {
        auto sent = command();
        actions.push_back(sent->action);
        if (sent->action == "prepare") RestartAudioFiles::write(sent->id, folder / "ack.json");
        // ack.json still holds the id that answered "prepare", and go turns false from here on, so
        // the release gives up and falls back to "hold".
        if (sent->action == "commit") stop = true;  // commit never acknowledged: gives up
    };
    EXPECT_FALSE(release([&] { return !stop; }));
    EXPECT_EQ(actions.front(), "prepare");
    EXPECT_EQ(command()->action, "hold");
    EXPECT_FALSE(command()->rollback);

    stop = false;
    onPoll = [&](int) {
        auto sent = command();
        RestartAudioFiles::write(sent->id, folder / "ack.json");
    };
    // Each command is now acknowledged by its own id, so "commit" stays as the last command and no
    // hold replaces it.
    EXPECT_TRUE(release());
    EXPECT_EQ(command()->action, "commit");
}

// Without protocol.json the guardian is asked through release.json, but only if its heartbeat is
// there and reports version 2. A request that goes unanswered is removed so that it cannot take
// effect later.
TEST_F(LegacyReleaseTest, ReleaseFileGuardianAnswersOrTheRequestIsWithdrawn) {
    EXPECT_FALSE(release()) << "no heartbeat";
    EXPECT_FALSE(fs::exists(folder / "release.json"));
    RestartAudioFiles::write(RestartAudioFiles::Heartbeat{1, clock.wallNow(), 1}, folder / "heartbeat.json");
    EXPECT_FALSE(release());
    EXPECT_TRUE(entries(folder) == std::set<std::string>{"heartbeat.json"}) << "version 1: nothing written";

    RestartAudioFiles::write(RestartAudioFiles::Heartbeat{1, clock.wallNow(), 2}, folder / "heartbeat.json");
    EXPECT_FALSE(release());
    // All ten polls pass without released.json, and then the request is withdrawn.
    EXPECT_EQ(polls, 10);
    EXPECT_FALSE(fs::exists(folder / "release.json"));

    onPoll = [&](int count) {
        // The answer has to repeat the folder's token, which is also what the request contains.
        if (count == 2) RestartAudioFiles::write(std::string(tokenA), folder / "released.json");
    };
    polls = 0;
    EXPECT_TRUE(release());
    EXPECT_EQ(polls, 2);
    // After a successful release the request stays in place, unlike the withdrawn one above.
    EXPECT_EQ(RestartAudioFiles::read<std::string>(folder / "release.json"), tokenA);

    fs::remove(folder / "release.json");
    // A go that refuses from the start yields false and leaves no request behind.
    EXPECT_FALSE(release([] { return false; }));
    EXPECT_FALSE(fs::exists(folder / "release.json"));
}

}  // namespace
}  // namespace tessaly
