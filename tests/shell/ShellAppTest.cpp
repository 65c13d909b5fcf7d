// The built app, started as a user starts it (its own process and folders, offscreen): the status
// item it shows, the demonstration switch, a second launch and SIGTERM.

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Every test gets its own set of folders, while the runs started within one test share them, so a
// second launch finds the same settings and runtime folder as the first.
class ShellApp : public ::testing::Test {
protected:
    // Collects one process and what it has logged so far. Destroying a QProcess kills a process
    // that is still running, so a test that stops early at an ASSERT leaves no app behind.
    struct Run {
        QProcess process;
        std::string output;

        // Waits (generously) until the app has logged `text`.
        bool waitForLog(const std::string& text) {
            while (output.find(text) == std::string::npos) {
                // The 30 s apply to each wait for new output and start afresh whenever some
                // arrives. The wait also fails when the process ends, so a crash is noticed
                // without sitting out the limit. Text logged earlier is found at once, without
                // waiting.
                if (!process.waitForReadyRead(30000)) return false;
                output += process.readAll().toStdString();
            }
            return true;
        }
        // When the app logged the first line with `text`, in seconds since it started (by its own
        // clock: the message pattern below puts it first on each line).
        std::optional<double> loggedAt(const std::string& text) const {
            const std::size_t found = output.find(text);
            if (found == std::string::npos) return std::nullopt;
            const std::size_t line = output.rfind('\n', found);
            try {
                // stod reads the number at the start of the line and stops at the first character
                // that does not belong to it: "0.9 Quick panel shown" gives 0.9. The line begins
                // after the preceding newline, or at 0 for the first one. A line without a leading
                // number throws, which becomes nullopt.
                return std::stod(output.substr(line == std::string::npos ? 0 : line + 1));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    };

    void SetUp() override {
        for (const char* name : {"config", "data", "cache", "runtime"}) fs::create_directories(folders / name);
        // The XDG base directory specification requires the runtime folder to be accessible to its
        // owner alone.
        fs::permissions(folders / "runtime", fs::perms::owner_all);
    }

    // Must run before start(), so that the app finds the introduction already completed when it
    // reads its settings.
    void completeIntroduction() {
        const fs::path settings = folders / "config" / "tessaly" / "settings.json";
        fs::create_directories(settings.parent_path());
        test::writeText(settings, R"({"hasCompletedPermissionIntroduction": true})");
    }

    void start(Run& run, const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child would otherwise inherit these from the test process and not run as it does for
        // a user.
        environment.remove("TESSALY_UNDER_TEST");
        environment.remove("TESSALY_WORLD");
        environment.remove("TESSALY_SHARED_WORLD");
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folders / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folders / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folders / "cache").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folders / "runtime").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_MESSAGE_PATTERN", "%{time process} %{if-category}%{category}: %{endif}%{message}");
        run.process.setProcessEnvironment(environment);
        // Qt writes its messages to standard error by default; merged, they arrive through the
        // same readAll() that waitForLog searches.
        run.process.setProcessChannelMode(QProcess::MergedChannels);
        run.process.start(TESSALY_APP_PROGRAM, arguments);
        ASSERT_TRUE(run.process.waitForStarted(30000));
    }

    // SIGTERM; the exit status, -1 when it did not end normally; `elapsed` the time it took.
    static int terminate(Run& run, qint64& elapsed) {
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(run.process.processId()), SIGTERM);
        const bool finished = run.process.waitForFinished(30000);
        elapsed = timer.elapsed();
        // Picks up what was logged during the shutdown, so callers can still look for lines such
        // as "SIGTERM received".
        run.output += run.process.readAll().toStdString();
        if (!finished) {
            run.process.kill();
            run.process.waitForFinished();
            return -1;
        }
        // A process ended by the signal itself counts as a crash for QProcess and yields -1, so a
        // result of 0 shows that the app handled SIGTERM and left by its normal way out.
        return run.process.exitStatus() == QProcess::NormalExit ? run.process.exitCode() : -1;
    }

    test::TemporaryDirectory folders;
};

TEST_F(ShellApp, ShowsTheFallbackWindowAndOpensThePanelOnTheDemonstrationSwitch) {
    Run run;
    // The unknown switch is passed along to show that it does not keep the app from starting or
    // from obeying the known one.
    start(run, {"--demo-open-menu", "--an-unknown-switch"});
    ASSERT_TRUE(run.waitForLog("Quick panel shown")) << run.output;
    const std::optional<double> statusItem = run.loggedAt("Status item: fallback window");
    const std::optional<double> panel = run.loggedAt("Quick panel shown");
    ASSERT_TRUE(statusItem && panel) << run.output;
    // Both times come from the app's own clock, so delays in reading the output do not matter.
    // There is a lower bound only, as a busy machine may take longer: 0.3 and 1.1 give 0.8 and
    // pass.
    EXPECT_GE(*panel - *statusItem, 0.5) << "about 0.8 s after the status item\n" << run.output;
    // No settings were written in this test, and the next one shows that the onboarding window
    // appears in that state; here the demonstration switch has to suppress it.
    EXPECT_EQ(run.output.find("Onboarding window shown"), std::string::npos) << "the first window is skipped";
    qint64 elapsed = 0;
    EXPECT_EQ(terminate(run, elapsed), 0) << run.output;
}

TEST_F(ShellApp, ASecondLaunchHandsOverToTheRunningApp) {
    // The order of the two cases matters. They share the folders, and the settings file written
    // for the second would make the introduction complete for the first as well.
    for (bool introductionComplete : {false, true}) {
        SCOPED_TRACE(introductionComplete ? "introduction complete" : "introduction incomplete");
        if (introductionComplete) completeIntroduction();
        Run first;
        start(first);
        ASSERT_TRUE(first.waitForLog("Status item: fallback window")) << first.output;
        if (!introductionComplete) {
            ASSERT_TRUE(first.waitForLog("Onboarding window shown")) << first.output;
        }

        Run second;
        start(second);
        // The second process must end by itself, with no signal sent, and with exit code 0.
        ASSERT_TRUE(second.process.waitForFinished(30000));
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0);
        second.output += second.process.readAll().toStdString();
        EXPECT_EQ(second.output.find("Tessaly started"), std::string::npos) << second.output;

        // The hand-over shows in the first app's log: it opens the panel, or brings the onboarding
        // window forward while the introduction is incomplete.
        ASSERT_TRUE(first.waitForLog(introductionComplete ? "Quick panel shown" : "Onboarding window brought forward"))
            << first.output;
        qint64 elapsed = 0;
        EXPECT_EQ(terminate(first, elapsed), 0) << first.output;
        EXPECT_EQ(first.output.find("quitConfirmation"), std::string::npos);
    }
}

// SIGTERM is usually the session logging out: no question, even with the sound muted. (Its 2 s exit
// deadline is the app's own watchdog; how long the end takes on a loaded machine says nothing.)
TEST_F(ShellApp, SigtermEndsItWithoutAQuestion) {
    const fs::path settings = folders / "config" / "tessaly" / "settings.json";
    fs::create_directories(settings.parent_path());
    // Writes the file directly instead of calling completeIntroduction(), because the muted
    // application has to be in the same JSON object.
    test::writeText(settings, R"({"hasCompletedPermissionIntroduction": true, "applicationMuted": {"org.example": true}})");
    Run run;
    start(run);
    ASSERT_TRUE(run.waitForLog("Status item: fallback window")) << run.output;
    qint64 elapsed = 0;
    EXPECT_EQ(terminate(run, elapsed), 0) << run.output;
    EXPECT_NE(run.output.find("SIGTERM received"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
