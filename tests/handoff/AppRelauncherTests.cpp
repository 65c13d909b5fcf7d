// The relauncher: its fixed script run for real, and the restart sequence over fakes.

#include "handoff/core/restart/AppRelauncher.h"
#include "handoff/core/quit/QuitConfirmationController.h"
#include "handoff/core/terminal/TerminalExitWatchdog.h"
#include "foundation/concurrency/Scheduler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

TEST(AppRelauncher, TheScriptIsTheFixedText) {
    // The script polls every 50 ms until the pid in $1 is gone, then tries the path in $2 up to
    // three times with half a second after each failure. The -x test matters because setsid -f
    // forks and reports success without waiting to see how the program fares.
    EXPECT_EQ(AppRelauncher::script,
              "while kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.05; done\n"
              "attempt=0\n"
              "while [ \"$attempt\" -lt 3 ]; do\n"
              "    [ -x \"$2\" ] && /usr/bin/setsid -f \"$2\" && exit 0\n"
              "    attempt=$((attempt + 1))\n"
              "    /bin/sleep 0.5\n"
              "done\n"
              "exit 1");
    // With sh -c, the first argument after the script becomes $0, so "tessaly-relaunch" is needed
    // to put the pid in $1 and the path in $2. The path stays one argument, spaces included.
    const auto arguments = AppRelauncher::scriptArguments(4321, "/opt/my app/tessaly");
    EXPECT_EQ(arguments, (std::vector<std::string>{"-c", std::string(AppRelauncher::script), "tessaly-relaunch",
                                                   "4321", "/opt/my app/tessaly"}));
}

// Reads one line from a FIFO that the started program writes, waiting at most `seconds`.
std::optional<std::string> readLine(const std::filesystem::path& fifo, int seconds) {
    // The reading end has to be opened first: a non-blocking open for writing fails with ENXIO
    // while a FIFO has no reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Our own writer keeps the FIFO from reporting a hang-up before the program opened it.
    const int keeper = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    std::string line;
    pollfd entry{reader, POLLIN, 0};
    // A read may bring only part of the line, so the pieces are gathered until a newline comes. A
    // poll that times out returns 0 and ends the loop too.
    while (line.find('\n') == std::string::npos && ::poll(&entry, 1, seconds * 1000) == 1) {
        char buffer[256];
        const ssize_t count = ::read(reader, buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(keeper);
    ::close(reader);
    // Text without a newline counts as no line at all, so a caller never compares half a message.
    if (line.find('\n') == std::string::npos) return std::nullopt;
    return line.substr(0, line.find('\n'));
}

TEST(AppRelauncher, AGonePidStartsTheExecutableAtOnceEvenWithSpacesInItsPath) {
    test::TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "my app");
    const auto program = folder / "my app" / "tessaly";
    const auto fifo = folder / "started";
    test::makeFifo(fifo);
    {
        // The inner scope closes the file before it is run: that flushes the text, and Linux can
        // refuse to execute a file that is still open for writing.
        std::ofstream out(program);
        // $0 is the path the program was started by, so the line proves both that it ran and that
        // the space in its path survived. Opening the FIFO for writing blocks until a reader is
        // there, so an early start loses nothing.
        out << "#!/bin/sh\nprintf 'started %s\\n' \"$0\" > '" << fifo.string() << "'\n";
    }
    ::chmod(program.c_str(), 0700);

    // A pid that has certainly ended: a child of ours, collected.
    const pid_t gone = AppRelauncher::spawnDetached("/bin/true", {});
    int status = 0;
    // Collecting the child is essential: an ended but uncollected child is a zombie that still
    // answers kill -0, and the script would wait for it forever.
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);

    const pid_t script = AppRelauncher::spawnDetached("/bin/sh", AppRelauncher::scriptArguments(gone, program));
    EXPECT_EQ(::getsid(script), script) << "the script leads a session of its own";
    const auto line = readLine(fifo, 30);
    ASSERT_TRUE(line.has_value()) << "the executable did not start";
    EXPECT_EQ(*line, "started " + program.string());
    // The script is this process's own child, so it can be collected here; the program it started
    // lives on apart from it.
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AppRelauncher, AnExecutableThatCannotRunEndsTheScriptWithOneAfterThreeTries) {
    test::TemporaryDirectory folder;
    const pid_t gone = AppRelauncher::spawnDetached("/bin/true", {});
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    // The missing file fails the -x test on each try, so the wait below lasts about 3 × 0.5 = 1.5
    // s.
    const pid_t script = AppRelauncher::spawnDetached("/bin/sh", AppRelauncher::scriptArguments(gone, folder / "missing"));
    ASSERT_EQ(::waitpid(script, &status, 0), script);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The restart sequence over recording fakes.
struct RelauncherHarness {
    // Runs a real AppRelauncher, quit controller and watchdog, with the other services replaced by
    // callbacks that append to calls, so a test can compare the exact order of steps. The
    // relauncher is declared last because its services are built from the members above it.
    explicit RelauncherHarness(std::filesystem::path executable = "/usr/bin/tessaly")
        : executable(std::move(executable)) {}
    std::filesystem::path executable;
    ManualScheduler scheduler;
    QuitConfirmationController quit{scheduler};
    int exits = 0;
    TerminalExitWatchdog watchdog{[this] { ++exits; }};
    std::vector<std::string> calls;
    // Holds the completion instead of calling it, so the test decides when preparation ends and
    // with what outcome, and can act while it is still under way.
    std::function<void(Outcome<bool>)> preparation;
    // Replaced by a throwing function to imitate a failed launch. It is called after "spawn" is
    // recorded, so the attempt still shows in calls.
    std::function<pid_t()> spawnResult = [] { return pid_t(99); };
    std::function<void()> noteResult = [] {};
    std::vector<std::string> spawned;
    AppRelauncher relauncher{AppRelauncher::Services{
        .prepareForRestart =
            [this](bool fullReset, std::function<void(Outcome<bool>)> completion) {
                calls.push_back(fullReset ? "prepare(full)" : "prepare");
                preparation = std::move(completion);
            },
        .cancelRestart =
            [this](std::function<void()> done) {
                calls.push_back("cancelRestart");
                done();
            },
        .noteRelaunchScheduled =
            [this] {
                calls.push_back("note");
                noteResult();
            },
        .quit = quit,
        .exitWatchdog = watchdog,
        .terminate = [this] { calls.push_back(quit.allowsTermination ? "terminate(allowed)" : "terminate"); },
        .presentError = [this](const std::string& message) { calls.push_back("error: " + message); },
        .executable = executable,
        .ownPid = 1234,
        .spawn =
            [this](const std::string& program, const std::vector<std::string>& arguments) {
                spawned = arguments;
                spawned.insert(spawned.begin(), program);
                calls.push_back("spawn");
                return spawnResult();
            },
    }};
    // A successful restart leaves the watchdog armed with a callback into this harness, so it is
    // called off before the members are destroyed.
    ~RelauncherHarness() { watchdog.cancel(); }
};

TEST(AppRelauncher, APreparedRestartSchedulesTheScriptArmsTheWatchdogAndTerminates) {
    // Either value inside a successful outcome must lead to the same steps; only a failed outcome
    // stops the restart.
    for (bool protectedAudio : {true, false}) {
        RelauncherHarness h;
        h.relauncher.restart();
        h.relauncher.restart();
        ASSERT_EQ(h.calls, std::vector<std::string>{"prepare"}) << "a second request while one runs is dropped";
        // "terminate(allowed)" is recorded only if allowsTermination was already set when
        // terminate was called, so this also checks that order.
        h.preparation(Outcome<bool>::success(protectedAudio));
        // The service hears of the relaunch before the script can start it.
        EXPECT_EQ(h.calls, (std::vector<std::string>{"prepare", "note", "spawn", "terminate(allowed)"}));
        // The program comes first, then its arguments: /bin/sh, -c, the script, its $0, the pid
        // and the path, which puts the pid at index 4 and the path at 5.
        ASSERT_EQ(h.spawned.size(), 6u);
        EXPECT_EQ(h.spawned[0], "/bin/sh");
        EXPECT_EQ(h.spawned[4], "1234");
        EXPECT_EQ(h.spawned[5], "/usr/bin/tessaly");
        EXPECT_TRUE(h.watchdog.isArmed()) << "the app ends within 2 s even if its termination stalls";
    }
}

TEST(AppRelauncher, AFailedPreparationOrLaunchRollsBackShowsTheErrorAndKeepsTheAppRunning) {
    {
        RelauncherHarness h;
        h.relauncher.restart();
        h.preparation(Outcome<bool>::failure(std::make_exception_ptr(std::runtime_error("no service"))));
        // Neither "note" nor "spawn" appears: a failed preparation stops the sequence before
        // anything is announced or started.
        EXPECT_EQ(h.calls, (std::vector<std::string>{"prepare", "cancelRestart", "error: no service"}));
        EXPECT_FALSE(h.quit.allowsTermination);
        EXPECT_FALSE(h.watchdog.isArmed());
    }
    {
        RelauncherHarness h;
        h.spawnResult = []() -> pid_t { throw std::system_error(ENOENT, std::generic_category(), "cannot start /bin/sh"); };
        h.relauncher.restart();
        h.preparation(Outcome<bool>::success(true));
        // The five calls are prepare, note, spawn, cancelRestart and the error, so the rollback
        // comes after the failed launch and before the message.
        ASSERT_EQ(h.calls.size(), 5u);
        EXPECT_EQ(h.calls[3], "cancelRestart");
        // Only the start is compared, because system_error appends the system's own description of
        // the code to the given text.
        EXPECT_EQ(h.calls[4].rfind("error: cannot start /bin/sh", 0), 0u) << h.calls[4];
        EXPECT_FALSE(h.quit.allowsTermination);
        EXPECT_FALSE(h.watchdog.isArmed());
        // The app keeps running and may try again.
        h.relauncher.restart();
        // A request made during a restart is dropped, so a new "prepare" proves that the failure
        // ended the earlier one.
        EXPECT_EQ(h.calls.back(), "prepare");
    }
    {
        // A relaunch the service could not be told of is not started: the service would give the
        // players up before it came.
        RelauncherHarness h;
        h.noteResult = [] { throw std::system_error(EACCES, std::generic_category(), "cannot note the relaunch"); };
        h.relauncher.restart();
        h.preparation(Outcome<bool>::success(true));
        ASSERT_EQ(h.calls.size(), 4u);
        EXPECT_EQ(h.calls[2], "cancelRestart");
        EXPECT_EQ(h.calls[3].rfind("error: cannot note the relaunch", 0), 0u) << h.calls[3];
        EXPECT_TRUE(h.spawned.empty());
        EXPECT_FALSE(h.watchdog.isArmed());
    }
    {
        // An unknown executable path: nothing is started that could only fail once the app is gone.
        RelauncherHarness h("");
        h.relauncher.restart();
        h.preparation(Outcome<bool>::success(true));
        // The calls are prepare, cancelRestart and the error. With no "note" among them, the path
        // must be checked before the relaunch is announced.
        ASSERT_EQ(h.calls.size(), 3u);
        EXPECT_EQ(h.calls[1], "cancelRestart");
        EXPECT_EQ(h.calls[2].rfind("error: ", 0), 0u);
        EXPECT_FALSE(h.watchdog.isArmed());
    }
}

}  // namespace
}  // namespace tessaly
