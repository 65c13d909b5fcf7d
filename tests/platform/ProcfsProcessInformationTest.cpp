/*
 * Checks what ProcfsProcessInformation reports about a process, first against a fixture tree with
 * fixed identifiers, then against the running system. The fixture tests pin exact answers and the
 * empty ones for bad records. The live tests compare with what system calls say, and fork children
 * to bring a process into a known state. There the order counts: a child is a zombie from its exit
 * until waitpid collects it, and gone after that.
 */
#include "platform/processes/ProcfsProcessInformation.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

TEST(ProcfsProcessInformation, ReadsParentAndStartFromTheStatRecord) {
    ProcfsProcessInformation processes(test::fixture("platform/proc"));
    // The command name "Web (Content) Helper" holds spaces and parentheses.
    EXPECT_EQ(processes.parentPID(4242), 4000);
    EXPECT_EQ(processes.startToken(4242), "1700000000:0");
    EXPECT_EQ(processes.startToken(4242), processes.startToken(4242));
    // The vectors are compared in order, so the list must be ascending. It includes 4243 and 4244,
    // whose records answer nothing in the next test: being listed does not promise a readable
    // record.
    EXPECT_EQ(processes.processIdentifiers(), (std::vector<std::int32_t>{1, 4242, 4243, 4244}));
}

TEST(ProcfsProcessInformation, UnreadableOrMalformedRecordsAnswerNothing) {
    ProcfsProcessInformation processes(test::fixture("platform/proc"));
    for (std::int32_t pid : {4243, 4244, 5000, 0, -7}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(processes.startToken(pid), std::nullopt);
        EXPECT_EQ(processes.parentPID(pid), std::nullopt);
        EXPECT_EQ(processes.executablePath(pid), std::nullopt);
    }
    // A readable record of identifier 1 still gives no token: identifiers below 2 never name a helper.
    EXPECT_EQ(processes.parentPID(1), 0);
    EXPECT_EQ(processes.startToken(1), std::nullopt);
}

TEST(ProcfsProcessInformation, StartTokenIsSecondsAndMicroseconds) {
    struct Case {
        std::uint64_t boot, ticks, hz;
        const char* token;
    };
    // 12345 ticks at 100 per second are 123 whole seconds and 45 ticks, and 45 * 1000000 / 100
    // gives 450000. The microseconds are not padded (7 ticks at 1000 give 7000, not 007000) and
    // are cut, not rounded: 299 ticks at 300 come to 996666.67.
    for (const Case& c : {Case{1700000000, 0, 100, "1700000000:0"}, Case{1700000000, 12345, 100, "1700000123:450000"},
                          Case{0, 7, 1000, "0:7000"}, Case{10, 299, 300, "10:996666"}}) {
        EXPECT_EQ(ProcfsProcessInformation::formatStartToken(c.boot, c.ticks, c.hz), c.token);
    }
}

TEST(ProcfsProcessInformation, DescribesLiveProcessesOfTheSystem) {
    ProcfsProcessInformation processes;
    std::int32_t self = ::getpid();
    char executable[4096] = {};
    // readlink writes no terminating zero; the cleared buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    EXPECT_EQ(processes.executablePath(self), std::string(executable));
    EXPECT_EQ(processes.parentPID(self), ::getppid());
    EXPECT_EQ(processes.ownPid(), self);
    EXPECT_TRUE(processes.startToken(self).has_value());
    EXPECT_TRUE(processes.isAlive(self));
    EXPECT_TRUE(processes.isAlive(1));  // another user's process counts as alive
    // The command name, as the kernel keeps it (the executable's first 15 bytes).
    EXPECT_EQ(processes.processName(self), std::filesystem::path(executable).filename().string().substr(0, 15));
    EXPECT_EQ(processes.processName(0), std::nullopt);

    pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(processes.isAlive(child));
    EXPECT_EQ(processes.startToken(child), std::nullopt);
}

TEST(ProcfsProcessInformation, TellsAnExitedChildNotYetCollectedFromARunningOne) {
    ProcfsProcessInformation processes;
    EXPECT_FALSE(processes.isZombie(::getpid()));
    const auto start = processes.startTime(::getpid());
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(processes.startToken(::getpid()),
              std::to_string(start->seconds) + ":" + std::to_string(start->microseconds));

    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Waits for the exit without collecting it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(processes.isZombie(child));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(processes.isZombie(child));
}

TEST(ProcfsProcessInformation, TellsAStoppedChildFromARunningOne) {
    ProcfsProcessInformation processes;
    EXPECT_FALSE(processes.isStopped(::getpid()));
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed fork returns -1, and kill with -1 would signal every process this user may signal,
    // so the test must end here first.
    ASSERT_GT(child, 0);
    ::kill(child, SIGSTOP);
    siginfo_t info{};
    // kill only sends the signal; waiting until the stop is reported keeps the check below from
    // running too early.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOWAIT), 0);
    EXPECT_TRUE(processes.isStopped(child));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(processes.isStopped(child));
}

}  // namespace
}  // namespace tessaly
