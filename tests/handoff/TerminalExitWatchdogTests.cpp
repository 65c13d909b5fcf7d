/*
 * Tests the watchdog from both sides. Where it ends a whole process, a peer program is run as a
 * child and judged by its exit status, code and running time. Arming and cancelling are checked in
 * this process, on a watchdog whose callback only counts.
 */
#include "handoff/core/terminal/TerminalExitWatchdog.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct Ending {
    QProcess::ExitStatus status;
    int code;
    // Measured from before the launch, so the peer's startup is included: good for a lower bound,
    // loose as an upper one.
    double seconds;
};

Ending runPeer(const QStringList& arguments) {
    QProcess peer;
    QElapsedTimer timer;
    timer.start();
    peer.start(QStringLiteral(TESSALY_HANDOFF_PROCESS_PEER), arguments);
    EXPECT_TRUE(peer.waitForStarted(10000));
    // ASSERT cannot be used in a function that returns a value. After a timeout, QProcess's
    // destructor kills the peer.
    EXPECT_TRUE(peer.waitForFinished(30000)) << "the watchdog never ended the process";
    return {peer.exitStatus(), peer.exitCode(), static_cast<double>(timer.elapsed()) / 1000.0};
}

TEST(TerminalExitWatchdog, EndsTheProcessAtTheEarlierDeadline) {
    // A later arming never postpones the exit: the later deadlines are an hour away, far past
    // the peer's 30 s to end, however slow the machine.
    const Ending ending = runPeer({"watchdog", "2", "3600"});
    EXPECT_EQ(ending.status, QProcess::NormalExit);
    EXPECT_EQ(ending.code, 0);
    EXPECT_GE(ending.seconds, 1.9);

    // With the arguments swapped, 0.3 s must win over the hour, or runPeer's 30 s wait fails.
    const Ending closer = runPeer({"watchdog", "3600", "0.3"});
    EXPECT_EQ(closer.code, 0);
}

TEST(TerminalExitWatchdog, CancelledWatchdogLeavesTheProcessRunningAndTheInstallerOneAnswersThree) {
    // 7 differs from the 0 of a watchdog's exit above, so the two endings cannot be confused.
    EXPECT_EQ(runPeer({"watchdog-cancel", "0.3"}).code, 7);
    const Ending installer = runPeer({"installer", "0.1"});
    EXPECT_EQ(installer.status, QProcess::NormalExit);
    EXPECT_EQ(installer.code, 3);
}

TEST(TerminalExitWatchdog, ArmingKeepsTheEarlierDeadlineAndCancelDisarms) {
    int fired = 0;
    TerminalExitWatchdog watchdog([&] { ++fired; });
    EXPECT_FALSE(watchdog.isArmed());
    watchdog.arm(3600);
    watchdog.arm(7200);
    EXPECT_TRUE(watchdog.isArmed());
    watchdog.cancel();
    EXPECT_FALSE(watchdog.isArmed());
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace tessaly
