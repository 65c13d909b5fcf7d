/*
 * Runs the MediaPlaybackController against real child processes: first a shell script in the
 * adapter's place, then the shipped Python adapter with a fake player on a private bus. Child
 * output and exits arrive in real time through the event loop, so tests wait for them with
 * waitFor(). The controller's own timers stand still until a test advances the manual scheduler.
 * The scripts and the player log what they receive to temporary folders, where the tests read it
 * back.
 */
#include "foundation/Log.h"
#include "NowPlayingHarness.h"

#include "foundation/l10n/L10n.h"
#include "media/nowplaying/MediaPlaybackCard.h"
#include "media/nowplaying/MediaPlaybackCardWidgets.h"
#include "panel/PanelFakes.h"
#include "panel/sections/PanelWidgets.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
// An upper limit for each wait. A wait ends as soon as its condition holds, so only a failing one
// uses it up.
constexpr int generous = 20000;

// A controller over real processes; its timers still run on the manual scheduler.
struct ProcessHarness {
    ManualScheduler scheduler;
    ChildProcessFactory processes = &QtChildProcess::make;
    ScriptedWorkspace workspace;
    SettingsStore settings;
    std::unique_ptr<MediaPlaybackController> controller;

    void build(const std::filesystem::path& folder, const std::string& interpreter,
               std::map<std::string, std::string> environment) {
        controller = std::make_unique<MediaPlaybackController>(
            settings, false,
            MediaPlaybackController::Services{scheduler, processes, workspace,
                                              MediaPlaybackAdapter(folder, interpreter, std::move(environment))});
    }
    // Keeps the event loop running while it polls, since child output and exits could not be
    // delivered to a blocked test. Returns whether the condition was met, so callers should check
    // it.
    bool waitFor(const std::function<bool()>& done) { return test::runEventLoopUntil(done, generous); }
};

// An adapter made of a shell script: the stream reports one session, and "refreshed" on SIGUSR1;
// a command runs `commandBody`. The script logs what it sees under $HOME.
struct ScriptedAdapter {
    test::TemporaryDirectory folder;

    explicit ScriptedAdapter(const std::string& commandBody) {
        std::filesystem::create_directories(folder.path() / "MediaRemoteAdapter");
        test::writeText(folder.path() / "MediaRemoteAdapter" / "__init__.py", "");
        const std::string session = R"({"processIdentifier":9,"title":"%s","contentItemIdentifier":"/t/1","playing":true})";
        // Puts the title in place of %s and builds a shell command that prints the line. The JSON
        // stands in single quotes so that the shell leaves its double quotes alone, hence a title
        // must not contain a single quote.
        auto line = [&](const char* title) {
            auto text = session;
            text.replace(text.find("%s"), 2, title);
            return "printf '%s\\n' '{\"type\":\"data\",\"payload\":" + text + "}'";
        };
        // The trap is set before the first report is printed, because an untrapped SIGUSR1 would
        // end the script. The loop sleeps in short steps since the shell runs a trap only after
        // the current sleep has finished. The stream never leaves that loop, so only commands
        // reach the log line and the body.
        test::writeText(folder.path() / "media-control.py",
                        "if [ \"$2\" = stream ]; then\n"
                        "  refreshed() { " + line("refreshed") + "; }\n"
                        "  trap refreshed USR1\n" +
                        "  " + line("first") + "\n" +
                        "  while :; do sleep 0.05; done\n"
                        "fi\n"
                        "echo \"$QZ_MEDIA_ACTION $QZ_MEDIA_EXPECTED\" >> \"$HOME/log\"\n" +
                        commandBody + "\n");
    }
    // A command logs its action and the expected identity before its body runs, so the entry is
    // there even when the body fails or is killed.
    std::string log() const { return test::readText(folder.path() / "log"); }
};

// Has to match the first report of the script: process 9, item /t/1 and title "first".
MediaPlaybackSnapshot::Identity first() { return MediaPlaybackSnapshot::Identity{9, std::nullopt, "/t/1", "first", std::nullopt}; }

// Exit status 0 leaves no message, 3 means that the item changed, and 1 means that the player is
// unavailable. SIGQUIT is signal number 3, so the last row checks that a signal is not mistaken
// for the exit status with the same number.
TEST(NowPlayingScriptedAdapter, CommandEndingsReachTheUser) {
    struct Row {
        const char* name;
        const char* body;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {"done", "exit 0", std::nullopt},
        {"item changed", "exit 3", MediaPlaybackController::itemChangedText},
        {"failure", "exit 1", MediaPlaybackController::unavailableText},
        {"ended by SIGQUIT (3)", "kill -QUIT $$", MediaPlaybackController::unavailableText},
    };
    for (const auto& row : rows) {
        ScriptedAdapter adapter(row.body);
        // Declared after the adapter, so the controller is gone before the script's folder is
        // removed. Both are new for each row, so neither the log nor an error message carries
        // over.
        ProcessHarness h;
        h.build(adapter.folder.path(), "/bin/sh", {{"HOME", adapter.folder.path().string()}});
        h.controller->start();
        ASSERT_TRUE(h.waitFor([&] { return h.controller->snapshot().has_value(); })) << row.name;
        h.controller->perform("pause", first());
        // perform() must set the busy state before it returns. Otherwise the wait below could
        // succeed before the command had even run.
        ASSERT_TRUE(h.controller->isBusy()) << row.name;
        ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); })) << row.name;
        EXPECT_EQ(h.controller->errorMessage(), row.text ? std::optional(L10n::text(*row.text)) : std::nullopt)
            << row.name;
        // The brace shows that the action is followed by the expected identity as a JSON object.
        EXPECT_NE(adapter.log().find("pause {"), std::string::npos) << row.name;

        // 0.2 s after the command the stream is asked for a fresh report.
        h.scheduler.advance(200ms);
        // The script prints this title only from its SIGUSR1 trap, so seeing it proves that the
        // signal reached the running stream and that its answer was read.
        EXPECT_TRUE(h.waitFor([&] { return h.controller->snapshot() && h.controller->snapshot()->title == "refreshed"; }))
            << row.name;
        h.controller->stop();
    }
}

TEST(NowPlayingScriptedAdapter, CommandThatIgnoresTerminationIsKilled) {
    // "armed" is logged once the trap is in place: terminating earlier would end the script unlogged.
    ScriptedAdapter adapter(
        "trap 'echo TERM >> \"$HOME/log\"' TERM\necho armed >> \"$HOME/log\"\nwhile :; do sleep 0.05; done");
    ProcessHarness h;
    h.build(adapter.folder.path(), "/bin/sh", {{"HOME", adapter.folder.path().string()}});
    h.controller->start();
    ASSERT_TRUE(h.waitFor([&] { return h.controller->snapshot().has_value(); }));
    h.controller->perform("next", first());
    // The log appears in real time while the scheduler stands still, so the time limit of the
    // command cannot run out during this wait.
    ASSERT_TRUE(h.waitFor([&] { return adapter.log().find("armed") != std::string::npos; }));
    // After 4 s on the manual clock the command is asked to terminate. Its trap only logs the
    // request, so it keeps running.
    h.scheduler.advance(4s);
    // Waiting for the log entry gives the trap time to run. If the scheduler moved on at once, the
    // kill could come first and leave no entry.
    ASSERT_TRUE(h.waitFor([&] { return adapter.log().find("TERM") != std::string::npos; }));
    // The command counts as busy until its process has really ended, not just until it was told
    // to.
    EXPECT_TRUE(h.controller->isBusy());
    // Another 500 ms brings the kill, which a script cannot trap. The ending by signal is then
    // shown as unavailable.
    h.scheduler.advance(500ms);
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); }));
    EXPECT_EQ(h.controller->errorMessage(), L10n::text(MediaPlaybackController::unavailableText));
    h.controller->stop();
}

// The shipped adapter against a fake player on a bus of the test's own.
struct MprisHarness : ProcessHarness {
    test::PrivateBusDaemon bus;
    test::TemporaryDirectory folder;
    QProcess player;

    MprisHarness() {
        // Without a bus no player is started and the controller stays null, so tests must check
        // the address before they use the controller.
        if (bus.address().isEmpty()) return;
        auto environment = QProcessEnvironment::systemEnvironment();
        // Points the player at the private bus, so that it does not appear on the session bus of
        // whoever runs the tests.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        player.setProcessEnvironment(environment);
        QImage art(24, 24, QImage::Format_ARGB32);
        art.fill(Qt::darkCyan);
        art.save(QString::fromStdString((folder / "art.png").string()));
        player.start("/usr/bin/python3", {QString::fromStdString(test::fixture("media/fake-mpris-player.py").string()),
                                          "fake.instance42", QString::fromStdString((folder / "calls").string()),
                                          QString::fromStdString((folder / "art.png").string())});
        // The adapter gets the same bus address as the player; otherwise the two would not find
        // each other.
        build(test::nowPlayingFolder(), MediaPlaybackAdapter::systemInterpreter,
              {{"HOME", folder.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()}});
    }
    ~MprisHarness() {
        // The controller belongs to the base class, whose members are destroyed after the bus,
        // folder and player of this one. Resetting it here ends it while those still exist.
        controller.reset();
        player.terminate();
        // Destroying a QProcess whose program is still running would kill it, so it gets the
        // chance to finish first.
        player.waitForFinished();
    }
    // Gives an empty string while the file does not exist yet, which lets tests poll it before the
    // player has written anything.
    std::string calls() const {
        std::ifstream in(folder / "calls");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // With announce set to false the player changes its track but the stream does not hear of it,
    // which leaves the app with an outdated session. The call blocks until the player has
    // answered, so the change is done on return. Closing the named connection lets the next call
    // open it anew.
    void moveTo(const QString& track, const QString& title, bool announce) {
        auto connection = QDBusConnection::connectToBus(bus.address(), "fake-player-control");
        auto message = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.fake.instance42", "/org/mpris/MediaPlayer2",
                                                      "org.tessaly.FakePlayer", "MoveTo");
        message << track << title << announce;
        connection.call(message);
        QDBusConnection::disconnectFromBus("fake-player-control");
    }
};

TEST(NowPlayingMpris, FollowsAndControlsAPlayerOnTheBus) {
    MprisHarness h;
    ASSERT_FALSE(h.bus.address().isEmpty());
    // Starts the controller only once the player has logged that it is ready, so that the stream
    // can find it on the bus.
    ASSERT_TRUE(h.waitFor([&] { return h.calls().find("ready") != std::string::npos; }));
    h.controller->start();
    ASSERT_TRUE(h.waitFor([&] { return h.controller->snapshot() && h.controller->artworkImage(); }));
    // A copy, because later reports replace the controller's snapshot. Its identity is used again
    // below, when it is out of date on purpose.
    const auto session = *h.controller->snapshot();
    EXPECT_EQ(session.processIdentifier, h.player.processId());
    EXPECT_EQ(session.title, "T");
    EXPECT_EQ(session.artist, "A, B");
    EXPECT_EQ(session.bundleIdentifier, "org.example.fake");
    EXPECT_EQ(session.contentItemIdentifier, "/track/1");
    EXPECT_EQ(session.duration, 300.0);
    EXPECT_TRUE(session.playing);
    EXPECT_TRUE(session.canSeek());
    // The cover is filled with a single color, so one pixel is enough to recognize it.
    EXPECT_EQ(h.controller->artworkImage()->pixel(0, 0), QColor(Qt::darkCyan).rgb());

    // The position lies past the end of the 300 s item and is cut to 300. MPRIS counts in
    // microseconds, so the player has to see 300000000.
    h.controller->perform("seek", session.identity(), 400);
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); }));
    EXPECT_FALSE(h.controller->errorMessage());
    EXPECT_NE(h.calls().find("SetPosition /track/1 300000000"), std::string::npos) << h.calls();

    // The player moves on without the stream having told the app yet.
    h.moveTo("/track/2", "U", false);
    // Sends the identity of /track/1 while the player is already at /track/2. The command has to
    // notice this and end without calling Next, or it would skip a track the user never saw.
    h.controller->perform("next", session.identity());
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); }));
    EXPECT_EQ(h.controller->errorMessage(), L10n::text(MediaPlaybackController::itemChangedText));
    EXPECT_EQ(h.calls().find("Next"), std::string::npos);

    // This change is announced, so the stream reports it. With the identity taken from the new
    // snapshot, the same action now reaches the player.
    h.moveTo("/track/3", "V", true);
    ASSERT_TRUE(h.waitFor([&] { return h.controller->snapshot() && h.controller->snapshot()->title == "V"; }));
    h.controller->perform("next", h.controller->snapshot()->identity());
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); }));
    EXPECT_NE(h.calls().find("Next"), std::string::npos);

    h.player.terminate();
    h.player.waitForFinished();
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->hasCurrentSession(); })) << "a player leaving ends the session";
}

TEST(NowPlayingMpris, TheCardShowsThePlayersTitleAndItsButtonPausesIt) {
    MprisHarness h;
    ASSERT_FALSE(h.bus.address().isEmpty());
    ASSERT_TRUE(h.waitFor([&] { return h.calls().find("ready") != std::string::npos; }));
    SettingsStore settings;
    test::FakePanelAudioSource audio(settings);
    // Built before the controller starts, so the title has to reach the card through an update. As
    // it is declared after the harness, it is destroyed before the controller it refers to.
    MediaPlaybackCard card(*h.controller, audio, audio, audio.applicationList, nullptr, h.scheduler);
    card.resize(360, 120);
    h.controller->start();
    ASSERT_TRUE(h.waitFor([&] { return card.titleLine()->fullText() == "T"; }));
    card.show();
    // Button 1 is the play and pause button. It shows the pause symbol because the player is
    // playing.
    auto* playPause = card.transportButton(1);
    EXPECT_EQ(playPause->symbol(), "pause.fill");
    QTest::mouseClick(playPause, Qt::LeftButton, {}, playPause->rect().center());
    // The player logs the call before the command process has ended. The error message is
    // therefore checked only after the second wait, when the result is known.
    ASSERT_TRUE(h.waitFor([&] { return h.calls().find("Pause") != std::string::npos; })) << h.calls();
    ASSERT_TRUE(h.waitFor([&] { return !h.controller->isBusy(); }));
    EXPECT_FALSE(h.controller->errorMessage());
}

TEST(NowPlayingMpris, StreamWithoutASessionBusEndsAsAFailure) {
    // Has to exist before the controller starts, so that the message about the stream's end is
    // captured.
    LogCapture log;
    ProcessHarness h;
    test::TemporaryDirectory home;
    // The address names a socket that does not exist in the temporary folder, so connecting fails
    // without touching a real session bus.
    h.build(test::nowPlayingFolder(), MediaPlaybackAdapter::systemInterpreter,
            {{"HOME", home.path().string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}});
    h.controller->start();
    ASSERT_TRUE(h.waitFor([&] { return log.contains("stream ended with a failure"); }));
    EXPECT_FALSE(h.controller->snapshot());
    EXPECT_FALSE(h.controller->errorMessage()) << "no player action was asked for";
}

}  // namespace
}  // namespace tessaly
