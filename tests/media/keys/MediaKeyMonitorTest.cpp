/*
 * Drives the media key monitor through the life of its agent: launch, ready, heartbeats, failure,
 * restart and stop. A key observer covers the time when no agent is ready, and the monitor
 * switches between the two. ScriptedMonitor replaces the agent with scripted children, while
 * ProcessMonitor starts real programs; both use a manual clock. Work passes through two queues, so
 * a test first advances the scheduler or writes agent output, then calls settle() to run the tasks
 * posted to the event loop. What the monitor reports is collected in Owner, and its log lines in
 * LogCapture.
 */
#include "X11TestServer.h"
#include "foundation/Log.h"
#include "foundation/concurrency/Scheduler.h"
#include "media/MediaKeyMonitor.h"
#include "media/core/MediaKeyDecision.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/KeyPressObserver.h"
#include "platform/desktop/x11/X11KeyPressObserver.h"
#include "platform/processes/QtChildProcess.h"
#include "platform/processes/ScriptedChildProcess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using Record = ScriptedChildProcess::Record;

// Grants permission unless a test changes the field; the argument is ignored.
struct FakeTrust final : AccessibilityTrust {
    bool trusted = true;
    bool isTrusted(bool) override { return trusted; }
};

// Holding a handler is what counts as installed. A test plays a key press by calling onPress,
// which is empty after remove() and must not be called then.
struct FakeObserver final : KeyPressObserver {
    std::function<void(std::uint32_t)> onPress;
    int installs = 0;
    bool install(std::function<void(std::uint32_t)> handler) override {
        onPress = std::move(handler);
        ++installs;
        return true;
    }
    void remove() override { onPress = nullptr; }
    bool isInstalled() const override { return onPress != nullptr; }
};

// What the monitor told its owner.
struct Owner {
    std::vector<MediaKeyAction> actions;
    std::vector<bool> activity;
    int authorizations = 0;

    // The callbacks capture this object, so an Owner has to outlive the monitor's use of them.
    MediaKeyMonitoring::Callbacks callbacks() {
        return {[this](bool) { ++authorizations; }, [this](bool active) { activity.push_back(active); },
                [this](MediaKeyAction action) { actions.push_back(action); }};
    }
};

// Runs the tasks the monitor handed to the event loop (and those they hand on).
void settle() {
    // A handled task may post another, as when a line of output becomes an action in a later turn,
    // so several rounds are needed. This does not wait for timers or for output of real processes.
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
}

// The monitor over scripted agents, a fake observer and the manual clock.
struct ScriptedMonitor : ::testing::Test {
    ManualScheduler scheduler;
    FakeTrust trust;
    FakeObserver observer;
    ScriptedChildProcesses children;
    // Read through a function on every query, so a test can change the program in front while the
    // monitor runs. A changed helperPath, by contrast, takes a new makeMonitor().
    std::optional<std::string> frontmost = std::string("org.example.Editor");
    std::string helperPath = "/bin/true";  // any executable file stands for the agent here
    Owner owner;
    // Declared after the clock, the fakes and the owner that it refers to. Members are destroyed
    // in reverse order, so the monitor goes before them.
    std::unique_ptr<MediaKeyMonitor> monitor;
    LogCapture log;

    void SetUp() override { makeMonitor(); }
    void makeMonitor() {
        monitor = std::make_unique<MediaKeyMonitor>(MediaKeyMonitor::Services{
            scheduler, trust, [this] { return frontmost; }, children.factory(), observer, helperPath, {{"A", "1"}}});
    }
    // Children are numbered in the order of their launch, so index 0 remains the first agent even
    // after restarts. An index that does not exist throws.
    Record& child(std::size_t index = 0) { return *children.children().at(index); }
    void write(std::string_view chunk, std::size_t index = 0) {
        ScriptedChildProcess::write(child(index), chunk);
    }
    // Brings the first agent to the ready state, which is the starting point for most failure
    // tests. It uses child 0, so it suits a fixture where nothing has been launched yet.
    void startReady() {
        monitor->start(false, owner.callbacks());
        write("ready\n");
        settle();
    }
};

// The observer is already installed while the agent is starting and is removed when the ready line
// has been handled, so key presses are covered in between.
TEST_F(ScriptedMonitor, ReadyTakesOverFromTheObserver) {
    EXPECT_TRUE(monitor->start(false, owner.callbacks()));
    ASSERT_EQ(children.children().size(), 1u);
    ASSERT_TRUE(child().launch);
    EXPECT_EQ(child().launch->program, helperPath);
    EXPECT_TRUE(child().launch->arguments.empty());
    EXPECT_EQ(child().launch->environment, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
    EXPECT_EQ(child().launch->outputMode, ChildProcess::OutputMode::merged);
    EXPECT_TRUE(observer.isInstalled());
    EXPECT_TRUE(monitor->helperIsRunning());
    EXPECT_FALSE(monitor->helperIsReady());

    write("ready\n");
    EXPECT_TRUE(owner.activity.empty()) << "handled on a later turn";
    settle();
    EXPECT_EQ(owner.activity, std::vector<bool>{true});
    EXPECT_TRUE(monitor->helperIsReady());
    EXPECT_FALSE(observer.isInstalled());
    EXPECT_TRUE(log.contains("Isolated media-key helper is ready"));
}

TEST_F(ScriptedMonitor, WordsBecomeActionsInOrderOnLaterTurns) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<MediaKeyAction> actions;
    };
    const Case cases[] = {
        {"two lines in one read", {"up\nup\n"}, {MediaKeyAction::volumeUp, MediaKeyAction::volumeUp}},
        {"carriage return and line feed", {"down\r\n"}, {MediaKeyAction::volumeDown}},
        {"a word cut by a read", {"mu", "te\n"}, {MediaKeyAction::toggleMute}},
        {"words are case-sensitive", {"Ready\nUP\n"}, {}},
        {"unknown words", {"volume\nheartbeat\n"}, {}},
    };
    for (const Case& c : cases) {
        Owner caseOwner;
        monitor->start(false, caseOwner.callbacks());
        // One monitor serves all cases, and each start adds a child, so the current agent is the
        // last in the list.
        ScriptedChildProcess::write(*children.children().back(), "ready\n");
        settle();
        for (const std::string& chunk : c.chunks) {
            ScriptedChildProcess::write(*children.children().back(), chunk);
            EXPECT_TRUE(caseOwner.actions.empty()) << c.name << ": never inside the handling of the output";
        }
        // Each action is its own task: the first turn handles the words, the next ones call the handler.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(caseOwner.actions.empty()) << c.name;
        settle();
        EXPECT_EQ(caseOwner.actions, c.actions) << c.name;
        // The monitor reports its end to the case's owner, so it stops while that owner lives.
        monitor->stop();
    }
}

// The agent is launched but never says ready, so the observer is the source of keys. Its presses
// go through the same key table as the agent's, and they too are delivered on a later turn.
TEST_F(ScriptedMonitor, ObserverKeysAreDeliveredWhileNoAgentIsReady) {
    monitor->start(false, owner.callbacks());
    ASSERT_TRUE(observer.onPress);
    observer.onPress(MediaKeyDecision::lowerVolumeKeysym);
    observer.onPress(0x1008FF14);  // play: not ours
    observer.onPress(MediaKeyDecision::muteKeysym);
    EXPECT_TRUE(owner.actions.empty());
    settle();
    EXPECT_EQ(owner.actions, (std::vector<MediaKeyAction>{MediaKeyAction::volumeDown, MediaKeyAction::toggleMute}));
}

// The limit counts from the last sign of life. The agent is still accepted 5.5 s after it became
// ready, because a heartbeat came at 2.5 s. At 4.0 s after that heartbeat it is given up.
TEST_F(ScriptedMonitor, MissingHeartbeatsStopTheAgentAndKillItHalfASecondLater) {
    startReady();
    scheduler.advance(2500ms);
    write("heartbeat\n");
    settle();
    scheduler.advance(3000ms);  // 3.0 s after the heartbeat: still in time
    settle();
    EXPECT_TRUE(owner.activity.back());
    EXPECT_FALSE(log.contains("heartbeat timed out"));

    scheduler.advance(1000ms);
    settle();
    EXPECT_TRUE(log.contains("Media-key helper heartbeat timed out; terminating it"));
    EXPECT_EQ(owner.activity, (std::vector<bool>{true, false}));
    // Child 0 is still the old agent, although its successor is already running. It is asked to
    // end in two ways, by closing its input and by the terminate signal.
    EXPECT_TRUE(child().inputClosed);
    EXPECT_EQ(child().signals, std::vector<ChildProcess::Signal>{ChildProcess::Signal::terminate});
    EXPECT_TRUE(observer.isInstalled());
    EXPECT_EQ(children.children().size(), 2u) << "the next pass starts a new agent";

    // The agent ignores the request to terminate: killed 0.5 s after the stop, and only then.
    scheduler.advance(400ms);
    EXPECT_EQ(child().signals.size(), 1u);
    scheduler.advance(100ms);
    EXPECT_EQ(child().signals.back(), ChildProcess::Signal::kill);
    EXPECT_FALSE(child().running);
}

TEST_F(ScriptedMonitor, AnAgentThatEndedIsNeverSignalled) {
    startReady();
    // An exit code of 0 is no exception: an agent that ends by itself is lost, and the observer
    // takes over.
    ScriptedChildProcess::finish(child(), ChildProcess::Exit{0, std::nullopt});
    settle();
    EXPECT_TRUE(log.contains("Media-key helper exited; using observation-only monitoring"));
    monitor->stop();
    // Goes well past the half second after which a stopped agent would be killed, so a kill still
    // pending would show up here.
    scheduler.advance(1s);
    EXPECT_TRUE(child().signals.empty());
}

// One launch and three restarts make at most four agents for a start. The first restart may come
// at the next pass, 250 ms later, while the following ones keep 3 s between them.
TEST_F(ScriptedMonitor, TheRestartBudgetAllowsThreeSpacedRestartsUntilAnAgentStaysReady) {
    monitor->start(false, owner.callbacks());
    // Acts on the newest agent, so it can be repeated after each restart. The word alone counts as
    // a failure; the process does not have to exit.
    auto failCurrent = [&] {
        ScriptedChildProcess::write(*children.children().back(), "unavailable\n");
        settle();
    };
    failCurrent();
    EXPECT_TRUE(log.contains("Media-key helper lost its event tap"));
    EXPECT_TRUE(observer.isInstalled());
    scheduler.advance(250ms);  // the first restart at the next pass
    settle();
    ASSERT_EQ(children.children().size(), 2u);
    failCurrent();
    scheduler.advance(2500ms);
    settle();
    EXPECT_EQ(children.children().size(), 2u) << "restarts are at least 3 s apart";
    scheduler.advance(500ms);
    settle();
    ASSERT_EQ(children.children().size(), 3u);
    failCurrent();
    // The 3 s spacing plus one 250 ms pass, so that a pass surely falls after the restart is
    // allowed.
    scheduler.advance(3250ms);
    settle();
    ASSERT_EQ(children.children().size(), 4u);
    failCurrent();
    scheduler.advance(20s);
    settle();
    EXPECT_EQ(children.children().size(), 4u) << "the budget is used up";

    // A new start renews it; an agent ready for 10 s renews it too.
    monitor->start(false, owner.callbacks());
    ASSERT_EQ(children.children().size(), 5u);
    write("ready\n", 4);
    settle();
    // Eleven seconds exceed the 10 s of staying ready. The heartbeat each second is needed, since
    // the agent would otherwise be stopped as silent before that.
    for (int i = 0; i < 11; ++i) {
        scheduler.advance(1s);
        write("heartbeat\n", 4);
        settle();
    }
    for (int restart = 0; restart < 3; ++restart) {
        failCurrent();
        scheduler.advance(3250ms);
        settle();
    }
    // The fifth agent and its three restarts: 5 + 3 = 8.
    EXPECT_EQ(children.children().size(), 8u);
}

// While a settings program is in front no agent runs and the observer stays in place. The monitor
// looks again at every 250 ms pass, so the agent starts on the first pass after the user has left
// the settings.
TEST_F(ScriptedMonitor, ASettingsProgramInFrontHoldsTheAgentBack) {
    frontmost = "com.apple.systempreferences";
    monitor->start(false, owner.callbacks());
    EXPECT_TRUE(children.children().empty());
    EXPECT_TRUE(observer.isInstalled());
    EXPECT_TRUE(monitor->isSuspendedForSettings());
    scheduler.advance(1s);
    settle();
    EXPECT_TRUE(children.children().empty());

    frontmost = "org.example.Editor";
    scheduler.advance(250ms);
    settle();
    ASSERT_EQ(children.children().size(), 1u);
    EXPECT_FALSE(monitor->isSuspendedForSettings());

    // Another settings program comes to the front while the agent is ready: it is stopped, and
    // leaving it launches a new one without using the budget.
    write("ready\n");
    settle();
    frontmost = "gnome-control-center";
    scheduler.advance(250ms);
    settle();
    EXPECT_TRUE(child().inputClosed);
    EXPECT_TRUE(observer.isInstalled());
    // The first round launches an agent because the settings program is gone. In the later ones
    // the previous agent had said "suspended" itself. Four launches, 250 ms apart, break both the
    // limit of three restarts and the 3 s spacing, so they cannot have been charged to the budget.
    // With the first agent that makes five.
    for (int i = 0; i < 4; ++i) {
        frontmost = "org.example.Editor";
        scheduler.advance(250ms);
        settle();
        write("suspended\n", children.children().size() - 1);
        settle();
    }
    EXPECT_EQ(children.children().size(), 5u);
}

// Two words and the exit are already posted when stop() is called, and settle() then runs them.
// They must be ignored: no action, no log line about the exit and no restart. The false in
// activity comes from the stop.
TEST_F(ScriptedMonitor, StopIgnoresWhatTheAgentStillHadOnItsWay) {
    startReady();
    write("up\ndown\n");
    ScriptedChildProcess::finish(child(), ChildProcess::Exit{1, std::nullopt});
    monitor->stop();
    settle();
    EXPECT_TRUE(owner.actions.empty());
    EXPECT_EQ(owner.activity, (std::vector<bool>{true, false}));
    EXPECT_FALSE(log.contains("exited"));
    EXPECT_FALSE(observer.isInstalled());
    scheduler.advance(5s);
    settle();
    EXPECT_EQ(children.children().size(), 1u);
}

TEST_F(ScriptedMonitor, AnAgentThatCannotRunLeavesTheObserver) {
    children.failNextStart("No such file or directory");
    monitor->start(false, owner.callbacks());
    EXPECT_TRUE(log.contains("Media-key helper failed to launch: No such file or directory"));
    // The owner hears about the authorization even though the launch failed, since the two do not
    // depend on each other.
    EXPECT_EQ(owner.authorizations, 1);
    EXPECT_TRUE(observer.isInstalled());
    EXPECT_FALSE(monitor->helperIsRunning());

    helperPath = "/nonexistent/TessalyMediaKeyAgent";
    makeMonitor();
    // A second capture, opened after the first half of the test, so the count below starts from
    // zero for the new monitor.
    LogCapture missing;
    monitor->start(false, owner.callbacks());
    scheduler.advance(250ms);
    settle();
    for (int i = 0; i < 4; ++i) {
        scheduler.advance(3250ms);
        settle();
    }
    // The start logs the line once, the pass after 250 ms a second time, and two of the four
    // longer waits once each. Then the three restarts are used up, so a missing file is charged to
    // the budget like a failing agent.
    EXPECT_EQ(missing.count("Media-key helper is unavailable; using observation-only monitoring"), 4u);
}

// Real processes: the fake agents of tests/fixtures/media and the agent program itself.
struct ProcessMonitor : ::testing::Test {
    ManualScheduler scheduler;
    FakeTrust trust;
    FakeObserver observer;
    test::TemporaryDirectory folder;
    Owner owner;
    LogCapture log;

    // The extra variable tells the fake agents where to leave their process id, which agentPid()
    // reads. The key observer is passed in so that a test can use the fake one or the real X11
    // one.
    std::unique_ptr<MediaKeyMonitor> makeMonitor(const std::string& helper, KeyPressObserver& keys) {
        auto environment = currentEnvironment();
        environment.emplace_back("FAKE_AGENT_PID_FILE", (folder / "pid").string());
        return std::make_unique<MediaKeyMonitor>(MediaKeyMonitor::Services{
            scheduler, trust, [] { return std::optional<std::string>("org.example.Editor"); }, &QtChildProcess::make,
            keys, helper, environment});
    }
    // The file appears some time after the launch, so reading is retried while the event loop
    // runs. If no number ever arrives the result is 0, which is why callers check for a positive
    // id before they probe it.
    pid_t agentPid() {
        pid_t pid = 0;
        test::runEventLoopUntil([&] {
            std::ifstream file(folder / "pid");
            return static_cast<bool>(file >> pid);
        });
        return pid;
    }
    // Signal 0 delivers nothing and just tests whether the process exists. An ended child that has
    // not been reaped still exists, so this becomes true after the reaping.
    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(ProcessMonitor, ASilentAgentTimesOutAndEnds) {
    auto monitor = makeMonitor(test::fixture("media/fake-agent-silent.sh").string(), observer);
    monitor->start(false, owner.callbacks());
    const pid_t pid = agentPid();
    ASSERT_GT(pid, 0);
    // Real output needs real time to arrive, so this runs the event loop, whereas the timeouts
    // below depend on the manual clock.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !owner.activity.empty(); }));
    EXPECT_EQ(owner.activity, std::vector<bool>{true});
    EXPECT_FALSE(observer.isInstalled());

    // Four seconds of manual time pass at once, beyond the heartbeat limit. The process itself
    // then ends in real time, so its end is awaited separately.
    scheduler.advance(4s);
    settle();
    EXPECT_TRUE(log.contains("Media-key helper heartbeat timed out; terminating it"));
    EXPECT_EQ(owner.activity, (std::vector<bool>{true, false}));
    EXPECT_TRUE(observer.isInstalled());
    EXPECT_TRUE(test::runEventLoopUntil([&] { return gone(pid); }));
}

TEST_F(ProcessMonitor, AnAgentIgnoringTerminationIsKilledHalfASecondAfterAStop) {
    auto monitor = makeMonitor(test::fixture("media/fake-agent-stubborn.sh").string(), observer);
    monitor->start(false, owner.callbacks());
    const pid_t pid = agentPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !owner.activity.empty(); }));
    monitor->stop();
    // Give the agent every chance to end by itself: it does not.
    test::runEventLoopUntil([] { return false; }, 300);
    EXPECT_FALSE(gone(pid));
    scheduler.advance(500ms);
    EXPECT_TRUE(test::runEventLoopUntil([&] { return gone(pid); }));
}

// An empty helper path leaves the monitor with the observer alone. The observer listens without
// grabbing, so the same press reaches both the owner and the focused window, unlike a key held by
// the agent.
TEST_F(ProcessMonitor, WithoutAnAgentTheObserverReportsKeysThatStillReachTheFocusedWindow) {
    TESSALY_REQUIRE_X_SERVER();
    test::ScopedDisplay display(test::sharedTestDisplay());
    test::XClient other(test::sharedTestDisplay());
    other.createFocusedWindow();
    X11KeyPressObserver keys;
    auto monitor = makeMonitor("", keys);
    monitor->start(false, owner.callbacks());
    ASSERT_TRUE(keys.isInstalled());

    other.tapKey(MediaKeyDecision::lowerVolumeKeysym);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !owner.actions.empty(); }));
    EXPECT_EQ(owner.actions, std::vector<MediaKeyAction>{MediaKeyAction::volumeDown});
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !other.receivedPresses().empty(); }));
    EXPECT_EQ(other.receivedPresses(), std::vector<std::uint32_t>{MediaKeyDecision::lowerVolumeKeysym});
}

TEST_F(ProcessMonitor, TheRealAgentDeliversTheMuteKey) {
    TESSALY_REQUIRE_X_SERVER();
    test::ScopedDisplay display(test::sharedTestDisplay());
    test::XClient other(test::sharedTestDisplay());
    X11KeyPressObserver keys;
    auto monitor = makeMonitor(TESSALY_MEDIA_KEY_AGENT, keys);
    monitor->start(false, owner.callbacks());
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !owner.activity.empty(); }));
    ASSERT_EQ(owner.activity, std::vector<bool>{true});
    // With the observer removed, the mute action below can come from the agent alone.
    EXPECT_FALSE(keys.isInstalled());

    other.tapKey(MediaKeyDecision::muteKeysym);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return !owner.actions.empty(); }));
    EXPECT_EQ(owner.actions, std::vector<MediaKeyAction>{MediaKeyAction::toggleMute});
    monitor->stop();
}

// DISPLAY names a working X server, so the refusal is due to the Wayland variable. The variable is
// set for the whole test process and has to be removed again, or later tests would also appear to
// run under Wayland.
TEST(X11KeyPressObserver, InstallsNothingInAWaylandSession) {
    TESSALY_REQUIRE_X_SERVER();
    test::ScopedDisplay display(test::sharedTestDisplay());
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    X11KeyPressObserver keys;
    EXPECT_FALSE(keys.install([](std::uint32_t) {}));
    EXPECT_FALSE(keys.isInstalled());
    qunsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace tessaly
