/*
 * Covers how a recorded process is recognised, how guardian folders are judged alive, how a failed
 * recovery is recorded, and which volumes and settings a recovery brings back. The guardian tests
 * build a folder that passes every check and then spoil it, using a manual clock and a fake probe
 * so that heartbeat ages are exact. The process tests also use real children to cover zombies, and
 * the policy tests are plain input and output.
 */
#include "FakeProcessProbe.h"

#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartAudioSafetyPolicy.h"

#include "foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using StartTime = ProcessIdentityProbe::StartTime;

TEST(QuitAudioProcessIdentity, TellsTheRecordedProcessFromExitedReusedAndZombieOnes) {
    test::FakeProcessProbe probe;
    // An entry holds the result of signalling the pid, its start time and whether it is a zombie.
    // Pid 20 is left out on purpose and stands for an exited process.
    probe.set(10, {0, StartTime{100, 5}});
    probe.set(11, {EPERM, StartTime{100, 5}});
    probe.set(12, {0, StartTime{100, 5}, true});
    probe.set(13, {0, std::nullopt});
    probe.set(14, {EINVAL, StartTime{100, 5}});
    // A pid alone is not enough: recorded start 100 s and 6 µs against a probed 100 s and 5 µs
    // means the pid was reused. If either side lacks a start time, the signal decides. EPERM still
    // proves that a process exists, while EINVAL proves nothing and counts as dead.
    struct Case {
        const char* name;
        QuitAudioProcessIdentity identity;
        bool alive;
    };
    for (const Case& c : {
             Case{"same process", {10, 100, 5}, true},
             Case{"reused pid", {10, 100, 6}, false},
             Case{"no recorded start", {10, std::nullopt, std::nullopt}, true},
             Case{"another user's process", {11, 100, 5}, true},
             Case{"zombie", {12, 100, 5}, false},
             Case{"start time unreadable", {13, 100, 5}, true},
             Case{"exited", {20, 100, 5}, false},
             Case{"pid 0", {0, std::nullopt, std::nullopt}, false},
             Case{"negative pid", {-1, std::nullopt, std::nullopt}, false},
             Case{"signal fails otherwise", {14, 100, 5}, false},
         }) {
        EXPECT_EQ(c.identity.isAlive(probe), c.alive) << c.name;
    }
}

TEST(QuitAudioProcessIdentity, RealProcessesThroughProcfs) {
    const ProcessIdentityProbe& probe = ProcessIdentityProbe::system();
    const QuitAudioProcessIdentity self = QuitAudioProcessIdentity::current(probe);
    EXPECT_EQ(self.pid, ::getpid());
    // Fatal, because the optional is dereferenced below.
    ASSERT_TRUE(self.seconds && self.microseconds);
    EXPECT_TRUE(self.isAlive(probe));
    // The same live pid with a start one second earlier has to be taken for a different process.
    QuitAudioProcessIdentity reused = self;
    *reused.seconds -= 1;
    EXPECT_FALSE(reused.isAlive(probe));

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Captured before the child is reaped, while its start time can still be read.
    const QuitAudioProcessIdentity identity = QuitAudioProcessIdentity::capture(child, probe);
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child as a zombie, which the next check needs;
    // waitpid then removes it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(identity.isAlive(probe)) << "a zombie answers signal 0 but does not run";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(identity.isAlive(probe));
}

TEST(QuitAudioProcessIdentity, JsonKeepsBothStartFieldsOrNeither) {
    EXPECT_EQ(QuitAudioProcessIdentity({7, 1, 2}).toJson().dump(), R"({"pid":7,"seconds":1,"microseconds":2})");
    EXPECT_EQ(QuitAudioProcessIdentity({7, std::nullopt, std::nullopt}).toJson().dump(), R"({"pid":7})");
    // A null start field counts as absent, so older or partial records still load as a bare pid.
    EXPECT_EQ(QuitAudioProcessIdentity::fromJson(Json::parse(R"({"pid":7,"seconds":null})")),
              QuitAudioProcessIdentity({7, std::nullopt, std::nullopt}));
    // A pid of the wrong type is an error and is not converted.
    EXPECT_THROW(QuitAudioProcessIdentity::fromJson(Json::parse(R"({"pid":"7"})")), JsonReadError);
}

// A guardian folder as a live guardian leaves it.
class RootQueriesTest : public ::testing::Test {
public:
    static constexpr const char* older = "F0000000-0000-4000-8000-000000000001";
    static constexpr const char* newer = "A0000000-0000-4000-8000-000000000002";

    fs::path folder(const char* token) { return RestartAudioFiles::root() / token; }

    // The defaults describe a guardian that counts as alive, so a case has to name only what it
    // spoils. Passing nullopt leaves the protection version out of the heartbeat.
    void liveGuardian(const char* token, std::int32_t pid, double ageSeconds = 0.5, std::optional<int> version = 3) {
        RestartAudioFiles::write(pid, folder(token) / "armed.json");
        RestartAudioFiles::write(
            RestartAudioFiles::Heartbeat{pid, clock.wallNow() - fromSeconds(ageSeconds), version},
            folder(token) / "heartbeat.json");
        probe.set(pid, {});
    }

    // A command to the older guardian; its "ack.json" names the first example id.
    void command(const char* action, const char* id) {
        // The command counts as acknowledged when its id equals the one in ack.json, so callers
        // choose that through the last digit of the id.
        RestartAudioFiles::write(RestartAudioFiles::Command{id, action, 4000, clock.wallNow(), {}, false},
                                 folder(older) / "command.json");
        RestartAudioFiles::write(std::string("E0000000-0000-4000-8000-000000000001"), folder(older) / "ack.json");
    }

    test::ScopedXdgHome home;
    ManualClock clock;
    test::FakeProcessProbe probe;
};

// Versions 2 and 3 are accepted and the heartbeat's age must be at least 0 and below 2 s: 0.5 s
// passes, 2.0 s and -0.1 s do not. An acknowledged commit ends the guardian's protection, an
// acknowledged prepare does not.
TEST_F(RootQueriesTest, GuardianAliveNeedsAFreshHeartbeatOfTheArmedRunningProcess) {
    struct Case {
        const char* name;
        std::function<void(RootQueriesTest&)> change;
        bool alive;
    };
    const std::vector<Case> cases = {
        {"everything holds", [](RootQueriesTest&) {}, true},
        {"version 2", [](RootQueriesTest& t) { t.liveGuardian(older, 50, 0.5, 2); }, true},
        {"heartbeat exactly 2 s old", [](RootQueriesTest& t) { t.liveGuardian(older, 50, 2.0); }, false},
        {"heartbeat from the future", [](RootQueriesTest& t) { t.liveGuardian(older, 50, -0.1); }, false},
        {"dates counted from 1970", [](RootQueriesTest& t) {
             // Written as raw text because the normal writer would use its own time base; a count
             // from 1970 must not be taken for a current heartbeat.
             test::writeText(t.folder(older) / "heartbeat.json",
                             R"({"pid":50,"protectionVersion":3,"time":)" +
                                 std::to_string(secondsSince1970(t.clock.wallNow())) + "}");
         }, false},
        {"no version", [](RootQueriesTest& t) { t.liveGuardian(older, 50, 0.5, std::nullopt); }, false},
        {"version 1", [](RootQueriesTest& t) { t.liveGuardian(older, 50, 0.5, 1); }, false},
        {"version 4", [](RootQueriesTest& t) { t.liveGuardian(older, 50, 0.5, 4); }, false},
        {"armed names another pid", [](RootQueriesTest& t) { RestartAudioFiles::write(51, t.folder(older) / "armed.json"); }, false},
        {"process gone", [](RootQueriesTest& t) { t.probe.end(50); }, false},
        {"another user's process", [](RootQueriesTest& t) { t.probe.set(50, {EPERM}); }, true},
        {"abandoned", [](RootQueriesTest& t) { RestartAudioFiles::write(true, t.folder(older) / "abandoned.json"); }, false},
        {"abandoned but preserved still has a request", [](RootQueriesTest& t) {
             RestartAudioFiles::write(true, t.folder(older) / "abandoned.json");
             // The preserving marker does not bring an abandoned guardian back to life.
             RestartAudioFiles::write(true, t.folder(older) / "system-termination.json");
         }, false},
        {"cleanup pending", [](RootQueriesTest& t) { RestartAudioFiles::write(true, t.folder(older) / "cleanup-pending.json"); }, false},
        {"commit acknowledged", [](RootQueriesTest& t) { t.command("commit", "E0000000-0000-4000-8000-000000000001"); }, false},
        {"commit not yet acknowledged", [](RootQueriesTest& t) { t.command("commit", "E0000000-0000-4000-8000-000000000002"); }, true},
        {"prepare acknowledged", [](RootQueriesTest& t) { t.command("prepare", "E0000000-0000-4000-8000-000000000001"); }, true},
        {"armed unreadable", [](RootQueriesTest& t) { test::writeText(t.folder(older) / "armed.json", "\"50\""); }, false},
    };
    for (const Case& c : cases) {
        // Also sets pid 50 running again in the probe, which an earlier case may have ended or
        // changed.
        liveGuardian(older, 50);
        c.change(*this);
        EXPECT_EQ(RestartAudioFiles::guardianAlive(older, clock, probe), c.alive) << c.name;
        // Markers such as abandoned.json would otherwise carry over, since liveGuardian() does not
        // remove them.
        fs::remove_all(folder(older));
    }
    // A token that is not a UUID is refused; as a path this one would lead out of the root.
    EXPECT_FALSE(RestartAudioFiles::guardianAlive("../quit", clock, probe));
}

TEST_F(RootQueriesTest, LiveTokensListTheOlderGuardianFirstAndAdoptionNamesIt) {
    EXPECT_TRUE(RestartAudioFiles::liveTokens(clock, probe).empty()) << "no root yet";
    EXPECT_EQ(RestartAudioFiles::active(), std::nullopt);

    // The older folder's name sorts after the newer one's, so only creation time puts it first.
    liveGuardian(older, 50);
    liveGuardian(newer, 60);
    // This folder is not a guardian's and must not appear in the list.
    fs::create_directories(RestartAudioFiles::quitRoot());
    EXPECT_EQ(RestartAudioFiles::liveTokens(clock, probe), (std::vector<std::string>{older, newer}));

    // Starts with the wrong one of two live guardians, so adoption has to change the file.
    RestartAudioFiles::write(std::string(newer), RestartAudioFiles::root() / "active.json");
    RestartAudioFiles::adoptExistingProtection(clock, probe);
    EXPECT_EQ(RestartAudioFiles::active(), older);
    // An unchanged time after the second call shows that adoption does not rewrite a file that
    // already names the right guardian.
    const auto written = fs::last_write_time(RestartAudioFiles::root() / "active.json");
    RestartAudioFiles::adoptExistingProtection(clock, probe);
    EXPECT_EQ(fs::last_write_time(RestartAudioFiles::root() / "active.json"), written);

    // All three are valid JSON but no usable token: a plain word, a path around a UUID, and a
    // number.
    for (const char* stored : {"\"not-a-uuid\"", "\"../F0000000-0000-4000-8000-000000000001\"", "7"}) {
        test::writeText(RestartAudioFiles::root() / "active.json", stored);
        EXPECT_EQ(RestartAudioFiles::active(), std::nullopt) << stored;
    }
    // The token is well formed and its folder exists, so the marker written next is what makes
    // active() return nothing.
    RestartAudioFiles::write(std::string(older), RestartAudioFiles::root() / "active.json");
    RestartAudioFiles::write(true, folder(older) / "abandoned.json");
    EXPECT_EQ(RestartAudioFiles::active(), std::nullopt);
}

TEST(RestartAudioRecoveryFailure, RecordsTheStageAndLogsTheRetry) {
    test::TemporaryDirectory folder;
    // Has to exist before record() is called to catch its message.
    LogCapture log;
    RestartAudioRecoveryFailure::record(-50, RestartAudioRecoveryFailure::Stage::rollback, folder.path());
    // The stage is stored as a word, so the file does not depend on the numbering of the enum.
    EXPECT_EQ(test::readText(folder / "recovery-error.json"), R"({"stage":"rollback","code":-50})");
    EXPECT_TRUE(log.contains("Auxiliary audio recovery will retry (rollback, code -50); no restart or quit is blocked."));
}

// The result is target times step over steps, so 0.8 at 5 of 10 gives 0.4. Step 12 counts as 10
// and -3 as 0, and the target is held within 0 to 1. NaN and infinity give silence, not full
// volume, and a step count of 0 or below gives 0 without dividing.
TEST(RestartAudioSafetyPolicy, RampClampsTargetAndStep) {
    struct Case {
        float target;
        int step, steps;
        float expected;
    };
    for (const Case& c : {Case{0.8f, 5, 10, 0.4f}, Case{0.8f, 12, 10, 0.8f}, Case{0.8f, -3, 10, 0.0f},
                          Case{1.5f, 10, 10, 1.0f}, Case{-0.5f, 10, 10, 0.0f}, Case{NAN, 5, 10, 0.0f},
                          Case{INFINITY, 5, 10, 0.0f}, Case{0.8f, 5, 0, 0.0f}, Case{0.8f, 5, -1, 0.0f}}) {
        EXPECT_FLOAT_EQ(RestartAudioSafetyPolicy::ramp(c.target, c.step, c.steps), c.expected)
            << c.target << " " << c.step << "/" << c.steps;
    }
}

TEST(RestartAudioSafetyPolicy, RecoveryKeepsTheUsersStateOnlyOnTheSameOutput) {
    // The two snapshots differ in most fields, so that each result shows which one it came from.
    RestartAudioSnapshot original;
    original.sourcePID = 1;
    original.outputUID = "speakers";
    original.volume = 0.6f;
    original.muted = false;
    original.routes = {{"a", "dac"}};
    // "gone" is missing from the current state, and "usb" below is missing from this one, to test
    // both mismatches.
    original.independentVolumes = {{"dac", 0.3f}, {"gone", 0.9f}};
    original.applications = {{"a", {0.5f, true}}};
    original.processing.nightModeEnabled = true;
    original.applicationTones = {{"a", ToneParameters::withBassAndTreble(2, 0)}};
    original.independentMutes = std::map<std::string, bool>{{"dac", true}};

    RestartAudioSnapshot current;
    current.sourcePID = 2;
    current.outputUID = "speakers";
    current.volume = 0.1f;
    current.routes = {{"b", "usb"}};
    current.independentVolumes = {{"dac", 1.0f}, {"usb", 1.0f}};
    current.processing.monoOutputEnabled = true;

    // On the same output the user's original settings win, while the routes come from the current
    // state.
    RestartAudioSnapshot same = RestartAudioSafetyPolicy::recoverySnapshot(original, current, false);
    RestartAudioSnapshot expected = original;
    expected.routes = current.routes;
    // The current state decides which outputs are listed, the original their level: dac returns to
    // 0.3, gone is dropped, and usb has no known level, so it gets 0.0 and not its current 1.0.
    expected.independentVolumes = {{"dac", 0.3f}, {"usb", 0.0f}};
    expected.independentMutes = std::nullopt;
    EXPECT_EQ(same, expected);

    // With true as last argument, processing and tones stay as they are now, but the volume is
    // still restored.
    RestartAudioSnapshot reset = RestartAudioSafetyPolicy::recoverySnapshot(original, current, true);
    EXPECT_EQ(reset.volume, 0.6f);
    EXPECT_EQ(reset.processing, current.processing);
    EXPECT_EQ(reset.applicationTones, current.applicationTones);

    current.outputUID = "headphones";
    RestartAudioSnapshot moved = RestartAudioSafetyPolicy::recoverySnapshot(original, current, false);
    EXPECT_EQ(moved.outputUID, "headphones");
    // The 0.6 was chosen for the speakers and could be far too loud on headphones, so another
    // output starts silent and muted.
    EXPECT_EQ(moved.volume, 0.0f);
    EXPECT_TRUE(moved.muted);
    EXPECT_EQ(moved.processing, current.processing);
    // Settings per application do not depend on the output and survive the move.
    EXPECT_EQ(moved.applications, original.applications);
    EXPECT_EQ(moved.sourcePID, 1);

    // With no current independent outputs, the original's entries must not bring any back.
    current.independentVolumes.clear();
    EXPECT_TRUE(RestartAudioSafetyPolicy::recoverySnapshot(original, current, false).independentVolumes.empty());
}

}  // namespace
}  // namespace tessaly
