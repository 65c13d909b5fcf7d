/*
 * Runs small real programs through BoundedProcessRunner::run and checks which ending is reported
 * and what output comes back. Most cases go through runShell, which hands a script to /bin/sh
 * under a time limit; those about argument passing and a missing program call run directly with
 * default limits. The children are real processes, so the tests need a POSIX shell and the usual
 * small tools.
 */
#include "platform/processes/BoundedProcessRunner.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using Ending = BoundedProcessRunner::Ending;

BoundedProcessRunner::Outcome runShell(const std::string& script, Duration timeLimit = std::chrono::seconds(10)) {
    BoundedProcessRunner::Limits limits;
    limits.timeLimit = timeLimit;
    return BoundedProcessRunner::run("/bin/sh", {"-c", script}, limits);
}

TEST(BoundedProcessRunner, CapturesStandardOutputOnly) {
    auto outcome = runShell("echo to-error >&2; printf 'line one\\nline two'");
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.output, "line one\nline two");
}

TEST(BoundedProcessRunner, PassesArgumentsWithoutAShell) {
    // printf repeats its format for each remaining argument, so every argument comes back followed
    // by a bar. A shell in between would have expanded or run some of them.
    auto outcome = BoundedProcessRunner::run("/usr/bin/printf", {"%s|", "a b", "; echo x", "$(id)", "*"}, {});
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.output, "a b|; echo x|$(id)|*|");
}

TEST(BoundedProcessRunner, ReportsTheExitStatus) {
    auto outcome = runShell("echo '\"pid\"=42'; exit 3");
    EXPECT_EQ(outcome.ending, Ending::exited);
    EXPECT_EQ(outcome.exitStatus, 3);
    EXPECT_FALSE(outcome.succeeded());
    // $$ is the shell's own pid, so the shell dies by a signal and has no exit status to report.
    EXPECT_EQ(runShell("kill -TERM $$").ending, Ending::signalled);
}

TEST(BoundedProcessRunner, KillsAChildThatRunsPastItsLimit) {
    // One child keeps its output open, the other closes it and lingers: both are bounded.
    for (const char* script : {"echo started; exec sleep 30", "exec >&-; exec sleep 30"}) {
        SCOPED_TRACE(script);
        // exec puts sleep in the shell's place, so the child itself would last 30 s against a
        // limit of 200 ms.
        auto outcome = runShell(script, std::chrono::milliseconds(200));
        EXPECT_EQ(outcome.ending, Ending::timedOut);
        EXPECT_FALSE(outcome.succeeded());
    }
}

TEST(BoundedProcessRunner, CapsTheOutput) {
    struct Case {
        int bytes;
        Ending ending;
    };
    // The default cap is inclusive: 65536 bytes still count as a normal exit, one byte more
    // changes the ending.
    for (const Case& c : {Case{65536, Ending::exited}, Case{65537, Ending::outputTooLarge}}) {
        SCOPED_TRACE(c.bytes);
        auto outcome = runShell("head -c " + std::to_string(c.bytes) + " /dev/zero");
        EXPECT_EQ(outcome.ending, c.ending);
        if (c.ending == Ending::exited) {
            EXPECT_EQ(outcome.output.size(), 65536u);
        }
    }
    // Killed at the cap even though it would have gone on much longer.
    EXPECT_EQ(runShell("cat /dev/zero").ending, Ending::outputTooLarge);
}

TEST(BoundedProcessRunner, AMissingProgramDoesNotStart) {
    auto outcome = BoundedProcessRunner::run("/nonexistent/tool", {"info"}, {});
    EXPECT_EQ(outcome.ending, Ending::notStarted);
}

}  // namespace
}  // namespace tessaly
