/*
 * Runs the real media key agent as a child process against a test X server and judges it by its
 * output, its exit code and the keys that other X clients still receive. AgentRun starts the
 * program and gathers its output while the event loop runs, so the tests wait on conditions
 * instead of reading directly. One test follows a successful run from the ready line to the end of
 * input. The other starts the agent in environments where it must give up at once.
 */
#include "X11TestServer.h"
#include "media/core/MediaKeyDecision.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using test::XClient;
// A media key that the agent leaves alone, used as the control beside the volume keys.
constexpr std::uint32_t playKeysym = 0x1008FF14;

// The agent program under the private X server, its output collected as it arrives.
struct AgentRun {
    QProcess process;
    QByteArray output;

    // The output handler is connected before the start so that it is in place for the first bytes.
    // Merged channels put error output into the same buffer, so the exact comparisons in the tests
    // also catch stray diagnostics.
    explicit AgentRun(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(QString::fromUtf8(TESSALY_MEDIA_KEY_AGENT), {});
    }
    // Searches everything collected so far, so text that arrived before the call counts too. Gives
    // up after 10 seconds with false.
    bool waitForOutput(const QByteArray& text) {
        return test::runEventLoopUntil([&] { return output.contains(text); }, 10000);
    }
    // A program that could not be started is also NotRunning, so true alone does not mean that it
    // ran; the tests check output and exit code as well.
    bool waitForEnd() {
        return test::runEventLoopUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
    }
};

// Starts from the real environment but drops the Wayland variables, so the agent takes the X11
// path even when the tests run inside a Wayland session.
QProcessEnvironment environmentWithDisplay(const std::string& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("XDG_SESSION_TYPE");
    environment.insert("DISPLAY", QString::fromStdString(display));
    return environment;
}

TEST(MediaKeyAgent, GrabsTheVolumeKeysReportsPressesAndEndsWithItsInput) {
    TESSALY_REQUIRE_X_SERVER();
    XClient other(test::sharedTestDisplay());
    ASSERT_TRUE(other.isConnected());
    other.createFocusedWindow();

    AgentRun agent(environmentWithDisplay(test::sharedTestDisplay()));
    ASSERT_TRUE(agent.waitForOutput("ready\n"));
    EXPECT_TRUE(agent.output.startsWith("ready\n"));

    // The grabbed key is tapped before the play key. Once the play key has reached the window, a
    // volume press that had leaked through would already be there before it.
    other.tapKey(MediaKeyDecision::raiseVolumeKeysym);
    other.tapKey(playKeysym);
    ASSERT_TRUE(agent.waitForOutput("up\n"));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !other.receivedPresses().empty(); }));
    // The play key reached the focused window; the grabbed key never did.
    EXPECT_EQ(other.receivedPresses(), std::vector<std::uint32_t>{playKeysym});
    EXPECT_EQ(agent.output.count("up\n"), 1);
    EXPECT_FALSE(agent.output.contains("down") || agent.output.contains("mute"));

    // Heartbeats follow about once a second; end of input right after one ends the agent quietly.
    ASSERT_TRUE(agent.waitForOutput("heartbeat\n"));
    // Waits for one more heartbeat, so the input is closed just after a beat. The next would be
    // about a second away, which lets the output be compared for equality after the end.
    const qsizetype heartbeats = agent.output.count("heartbeat\n");
    ASSERT_TRUE(test::runEventLoopUntil([&] { return agent.output.count("heartbeat\n") > heartbeats; }));
    const QByteArray before = agent.output;
    // Closing its standard input is how the agent is told to stop; no signal is sent.
    agent.process.closeWriteChannel();
    ASSERT_TRUE(agent.waitForEnd());
    EXPECT_EQ(agent.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.process.exitCode(), 0);
    EXPECT_EQ(agent.output, before);
    for (const QByteArray& line : agent.output.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line == "ready" || line == "heartbeat" || line == "up") << line.toStdString();
    }
}

// The mute key is grabbed first with any modifier, and X refuses a second client's conflicting
// grab. Losing that one key is enough for the agent to give up, although the other volume keys are
// free.
TEST(MediaKeyAgent, WithoutItsKeysItSaysUnavailableAndFails) {
    TESSALY_REQUIRE_X_SERVER();
    XClient holder(test::sharedTestDisplay());
    ASSERT_FALSE(holder.keycodes(MediaKeyDecision::muteKeysym).empty());
    ASSERT_TRUE(holder.grabKey(MediaKeyDecision::muteKeysym, XCB_MOD_MASK_ANY));

    struct Case {
        const char* name;
        QProcessEnvironment environment;
    };
    // Removing the variable afterwards gives an environment without DISPLAY, which is different
    // from one where it is empty.
    QProcessEnvironment noDisplay = environmentWithDisplay("");
    noDisplay.remove("DISPLAY");
    QProcessEnvironment wayland = environmentWithDisplay(test::sharedTestDisplay());
    wayland.insert("WAYLAND_DISPLAY", "wayland-0");
    QProcessEnvironment waylandSession = environmentWithDisplay(test::sharedTestDisplay());
    waylandSession.insert("XDG_SESSION_TYPE", "wayland");
    const Case cases[] = {
        {"a key held by another client", environmentWithDisplay(test::sharedTestDisplay())},
        {"no display", noDisplay},
        {"a display that does not answer", environmentWithDisplay(":9999")},
        {"a Wayland display", wayland},
        {"a Wayland session", waylandSession},
    };
    for (const Case& c : cases) {
        AgentRun agent(c.environment);
        ASSERT_TRUE(agent.waitForEnd()) << c.name << ": " << agent.output.toStdString();
        // The whole output must be this one line, so the agent may not say ready first and fail
        // later.
        EXPECT_EQ(agent.output, "unavailable\n") << c.name;
        EXPECT_EQ(agent.process.exitCode(), 1) << c.name;
    }
}

}  // namespace
}  // namespace tessaly
