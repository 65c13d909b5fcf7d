/*
 * Checks the cleanup of an abandoned guardian with real processes, since locking, killing and
 * crash recovery cannot be shown inside one. A test plants the guardian's files under the root,
 * starts peer processes, releases them with go() and reads their verdict with finish(). The peers
 * share nothing but the files on disk, which must be enough to keep two passes apart and to let a
 * later pass complete a killed one.
 */
#include "handoff/core/KillPoints.h"
#include "handoff/core/quit/QuitAudioProcessIdentity.h"
#include "handoff/core/restart/RestartAudioFiles.h"
#include "handoff/core/restart/RestartNativeVolumeBackup.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
constexpr const char* token = "AAAAAAAA-0000-4000-8000-000000000001";

// A pass in another process; started at once, it begins its pass on go().
class CleanupPeer {
public:
    explicit CleanupPeer(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(TESSALY_HANDOFF_PROCESS_PEER), {"cleanup"});
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    void go() {
        process_.write("go\n");
        EXPECT_TRUE(process_.waitForBytesWritten(10000));
    }
    // "ran", "skipped", or "" when the process did not end normally.
    std::string finish() {
        EXPECT_TRUE(process_.waitForFinished(30000));
        // Qt reports death by a signal as CrashExit, so a peer stopped at a kill point comes back
        // as "".
        if (process_.exitStatus() != QProcess::NormalExit) return "";
        return process_.readAllStandardOutput().trimmed().toStdString();
    }

private:
    QProcess process_;
};

fs::path guardianFolder() { return RestartAudioFiles::root() / token; }

// Leaves the state a pass looks for: an owner, a cleanup version and an active.json that names
// this guardian.
void prepareAbandonedGuardian(const QuitAudioProcessIdentity& owner) {
    RestartAudioFiles::write(owner, guardianFolder() / "owner.json");
    RestartAudioFiles::write(2, guardianFolder() / "cleanup-version.json");
    RestartAudioFiles::write(std::string(token), RestartAudioFiles::root() / "active.json");
}

TEST(ProtectionProcesses, TwoPassesStartedTogetherRunOnceAndKillTheStayingOwnerOnce) {
    test::ScopedXdgHome home;
    // A real process that knows nothing of the guardian's files, so within the 60 s only a signal
    // can end it.
    QProcess owner;
    owner.start("/bin/sleep", {"60"});
    ASSERT_TRUE(owner.waitForStarted(10000));
    prepareAbandonedGuardian(
        QuitAudioProcessIdentity::capture(static_cast<pid_t>(owner.processId()), ProcessIdentityProbe::system()));

    // Both peers are up before either gets go(), so start-up time does not separate their passes.
    CleanupPeer first, second;
    first.go();
    second.go();
    std::vector<std::string> answers = {first.finish(), second.finish()};
    // Either peer may win, so the answers are compared in sorted order.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"ran", "skipped"}));

    ASSERT_TRUE(owner.waitForFinished(30000));
    EXPECT_EQ(owner.exitStatus(), QProcess::CrashExit) << "the owner that ignored abandoned.json was killed";
    EXPECT_TRUE(RestartAudioFiles::readTrue(guardianFolder() / "cleanup-completed.json"));
    EXPECT_FALSE(fs::exists(RestartAudioFiles::root() / "active.json"));
    EXPECT_EQ(test::readText(RestartAudioFiles::root() / "cleanup.lock"), "");
}

TEST(ProtectionProcesses, APassKilledAtAnyPointIsFinishedByTheNextRestoringEachControlOnce) {
    // An owner that has exited: start time recorded, pid gone.
    const pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Has to come before waitpid: until the child is reaped its pid cannot be reused and its start
    // time can still be read.
    const QuitAudioProcessIdentity gone = QuitAudioProcessIdentity::capture(child, ProcessIdentityProbe::system());
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    for (std::string_view point :
         {killpoint::cleanupAfterPending, killpoint::cleanupAfterKill, killpoint::cleanupBetweenControls}) {
        SCOPED_TRACE(std::string(point));
        // A new home for each kill point keeps files and log lines of the previous round out of
        // this one.
        test::ScopedXdgHome home;
        prepareAbandonedGuardian(gone);
        // Several controls are needed so that a kill between two of them leaves some restored and
        // some not.
        for (const char* uid : {"speakers", "dac", "hdmi"}) {
            RestartNativeVolumeBackup::save(uid, {{selector::volumeScalar, scope::output, 0}}, {0.5f}, guardianFolder());
        }
        const fs::path log = home.root() / "restored.log";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSALY_RESTORE_LOG", QString::fromStdString(log.string()));
        // Only the victim gets the kill point, while both peers append to one log, so their
        // restores add up.
        QProcessEnvironment killed = environment;
        killed.insert(killpoint::environmentVariable, QString::fromUtf8(point.data(), static_cast<int>(point.size())));

        CleanupPeer victim(killed);
        victim.go();
        EXPECT_EQ(victim.finish(), "") << "killed at the point";
        // Without this the second pass might have nothing left to do and the test would prove
        // little.
        EXPECT_FALSE(RestartAudioFiles::readTrue(guardianFolder() / "cleanup-completed.json"));

        CleanupPeer next(environment);
        next.go();
        EXPECT_EQ(next.finish(), "ran");
        EXPECT_TRUE(RestartAudioFiles::readTrue(guardianFolder() / "cleanup-completed.json"));
        std::vector<std::string> lines;
        std::istringstream restored(test::readText(log));
        for (std::string line; std::getline(restored, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        // The whole list is compared, so a control restored by both passes would show up twice and
        // one missed by both would be absent.
        EXPECT_EQ(lines, (std::vector<std::string>{"dac 0", "hdmi 0", "speakers 0"}));
    }
}

}  // namespace
}  // namespace tessaly
