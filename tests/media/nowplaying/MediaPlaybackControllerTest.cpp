/*
 * Exercises the now-playing controller end to end against scripted child processes, a
 * hand-advanced clock and in-memory settings, so no real player is needed. A typical test starts
 * the controller, feeds JSON reports into the long-running stream child, sends commands that each
 * launch a short-lived child, and then reads the snapshot, error message, artwork and recorded
 * signals. Reports must come after start(), because the stream child exists only from then on.
 * Time passes only through scheduler.advance(), so delays are probed one millisecond either side
 * of their limit. The last parts check icon comparison on plain images and the demo player, which
 * runs without processes.
 */
#include "foundation/Log.h"
#include "NowPlayingHarness.h"

#include "media/nowplaying/MediaArtworkComparison.h"

#include "foundation/l10n/L10n.h"
#include "telemetry/core/AppAnalytics.h"

#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using test::NowPlayingHarness;
using test::playingItem;
using Signal = ChildProcess::Signal;

// Both constants are keys for L10n::text, not finished texts: the assertions translate them first
// and compare the result with errorMessage().
const std::string unavailable = MediaPlaybackController::unavailableText;
const std::string itemChanged = MediaPlaybackController::itemChangedText;

TEST(MediaPlaybackControllerStream, StartsOneStreamWithTheAdaptersOwnEnvironment) {
    NowPlayingHarness h;
    EXPECT_TRUE(h.processes.children().empty()) << "nothing starts before start()";
    h.controller->start();
    // The second call must find the running stream and do nothing; a second child would deliver
    // every report twice.
    h.controller->start();
    ASSERT_EQ(h.processes.children().size(), 1u);
    const auto& spec = h.stream()->spec();
    EXPECT_EQ(spec.program, "/usr/bin/python3");
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{(h.folder / "media-control.py").string(),
                                                        (h.folder / "MediaRemoteAdapter").string(), "stream"}));
    // The whole list is compared, order included, so a variable added to the child's environment
    // fails here until it is listed.
    EXPECT_EQ(spec.environment, (std::vector<std::pair<std::string, std::string>>{
                                    {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                    {"HOME", "/home/ada"},
                                    {"LANG", "en_US.UTF-8"},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}}));
    EXPECT_EQ(spec.outputMode, ChildProcess::OutputMode::outputOnly);
}

// Follows the setting through its states: wrong type, stored false, then true. Each rebuild()
// makes a controller that has only the stored value to go by, which is how the test tells
// persistence from a value merely held in memory.
TEST(MediaPlaybackControllerStream, EnabledSettingDecidesAndIsStored) {
    NowPlayingHarness h;
    h.settings.set(MediaPlaybackController::enabledKey, SettingsValue(std::string("yes")));
    h.rebuild();
    EXPECT_TRUE(h.controller->isEnabled()) << "a value that is no Boolean counts as absent";
    h.controller->setEnabled(false);
    EXPECT_EQ(h.settings.boolValue(MediaPlaybackController::enabledKey), false);
    h.controller->start();
    EXPECT_TRUE(h.processes.children().empty());
    h.rebuild();
    EXPECT_FALSE(h.controller->isEnabled());
    h.controller->setEnabled(true);
    EXPECT_EQ(h.processes.children().size(), 1u) << "turning it on starts the stream";
    h.report(playingItem());
    // Turning it off drops the snapshot in the same call, without the grace time that a report of
    // no session gets, and asks the stream to terminate.
    h.controller->setEnabled(false);
    EXPECT_FALSE(h.controller->snapshot());
    EXPECT_EQ(h.stream()->signals(), std::vector<Signal>{Signal::terminate});
}

// The stream starts with a window, not at the user's request: its failures are logged, never a
// toast about a player the user did not touch.
TEST(MediaPlaybackControllerStream, MissingAdapterOrFailedLaunchIsLoggedNotShown) {
    // The capture is declared before both harnesses, so it sees the log lines of each of them.
    LogCapture log;
    NowPlayingHarness h;
    h.folder = h.folder / "absent";
    // The controller is built anew because the one from the constructor was made with the folder
    // that holds the adapter.
    h.rebuild();
    h.controller->start();
    EXPECT_TRUE(h.processes.children().empty());
    EXPECT_FALSE(h.controller->errorMessage());
    EXPECT_TRUE(log.contains("Now playing: no adapter to start"));

    NowPlayingHarness launch;
    launch.processes.failNextStart("refused");
    launch.controller->start();
    EXPECT_FALSE(launch.controller->errorMessage());
    EXPECT_TRUE(log.contains("Now playing: the adapter's stream did not start"));
    launch.controller->start();
    // The refused launch is recorded as a child too, so 2 means one failed attempt plus one retry.
    // If the controller kept the failed stream as running, the second start() would do nothing and
    // the count would stay at 1.
    EXPECT_EQ(launch.processes.children().size(), 2u) << "a failed launch is forgotten";
}

// Runs the same ending twice, with status 0 and status 1. The visible outcome is equal, session
// gone and no error shown; only the log tells them apart.
TEST(MediaPlaybackControllerStream, StreamEndingClearsTheSession) {
    for (const auto& [status, logged] : {std::pair{0, false}, std::pair{1, true}}) {
        LogCapture log;
        NowPlayingHarness h;
        h.controller->start();
        h.report(playingItem());
        ASSERT_TRUE(h.controller->snapshot());
        h.stream()->exit(status);
        EXPECT_FALSE(h.controller->snapshot()) << status;
        EXPECT_FALSE(h.controller->hasCurrentSession());
        EXPECT_FALSE(h.controller->errorMessage()) << status;
        EXPECT_EQ(log.contains("stream ended with a failure"), logged) << status;
        EXPECT_EQ(h.processes.children().size(), 1u) << "no relaunch of its own";
    }
}

// Covers output and an exit that arrive from a stream after stop(). Such late events must be
// matched against the current stream, or an old child could fill in or clear the session of its
// successor.
TEST(MediaPlaybackControllerStream, AnAbandonedStreamChangesNothing) {
    NowPlayingHarness h;
    h.controller->start();
    // Keeps a handle to the first child, since a second one is started further down and both are
    // driven separately.
    const auto old = h.stream();
    h.controller->stop();
    EXPECT_EQ(old->signals(), std::vector<Signal>{Signal::terminate});
    // stop() sends terminate at once and kill 500 ms later if the child has not ended by then.
    h.scheduler.advance(500ms);
    EXPECT_EQ(old->signals(), (std::vector<Signal>{Signal::terminate, Signal::kill}));

    h.controller->start();
    const test::ScriptedChild current{h.processes.children().back()};
    h.report(playingItem());  // goes to the first stream record: abandoned
    // One JSON record per line: the closing newline is what completes the record for the reader.
    old->emitOutput(R"({"type":"data","payload":)" + playingItem().toJson().dump() + "}\n");
    old->exit(1);
    EXPECT_FALSE(h.controller->snapshot());
    EXPECT_FALSE(h.controller->errorMessage());
    current->emitOutput(R"({"type":"data","payload":)" + playingItem().toJson().dump() + "}\n");
    EXPECT_TRUE(h.controller->snapshot());
}

// The child ends by signal 15 before the 500 ms are over, so the pending kill has to be dropped.
// Once a process is reaped, the system may give its id to an unrelated process, which a late kill
// would hit.
TEST(MediaPlaybackControllerStream, KillFollowUpSparesAProcessAlreadyReaped) {
    NowPlayingHarness h;
    h.controller->start();
    h.controller->stop();
    h.stream()->endBySignal(15);
    h.scheduler.advance(1s);
    EXPECT_EQ(h.stream()->signals(), std::vector<Signal>{Signal::terminate});
}

// A player often reports nothing for a moment between two items. The controller then keeps showing
// the old snapshot for 0.6 s, counted from the first empty report, and a session that arrives in
// time cancels the clear.
TEST(MediaPlaybackControllerSession, NoSessionThenASessionWithinTheGraceTimeLeavesNoGap) {
    NowPlayingHarness h;
    h.controller->start();
    h.report(playingItem());
    QSignalSpy snapshots(h.controller.get(), &MediaPlaybackController::snapshotChanged);
    h.reportNothing();
    // The two getters part here: hasCurrentSession() follows the report at once, while snapshot()
    // holds the shown item through the grace time.
    EXPECT_FALSE(h.controller->hasCurrentSession());
    EXPECT_TRUE(h.controller->snapshot());
    h.scheduler.advance(300ms);
    h.reportNothing();  // does not restart the clear
    // 300 ms + 200 ms = 500 ms after the first empty report, still inside the 600 ms. The further
    // second shows that the pending clear was cancelled and not just late.
    h.scheduler.advance(200ms);
    h.report(playingItem());
    h.scheduler.advance(1s);
    EXPECT_TRUE(h.controller->snapshot());
    EXPECT_EQ(snapshots.count(), 0) << "the shown session never went away";

    // 300 ms + 300 ms reaches 600 ms from the first empty report. Had the second one restarted the
    // wait, the clear would come only at 900 ms and the snapshot would still be there.
    h.reportNothing();
    h.scheduler.advance(300ms);
    h.reportNothing();
    h.scheduler.advance(300ms);
    EXPECT_FALSE(h.controller->snapshot()) << "cleared 0.6 s after the first report of nothing";
}

// A session counts as a browser's by its own or its parent's bundle identifier. A known name
// matches whole or when followed by a dot: "firefox" and "chromium.instance7" match, "firefoxish"
// does not.
TEST(MediaPlaybackControllerSession, BrowserSessionsClearAtOnce) {
    struct Row {
        const char* name;
        std::optional<std::string> bundle;
        std::optional<std::string> parent;
        bool browser;
    };
    const Row rows[] = {
        {"parent Chrome", "com.google.Chrome.helper", "com.google.Chrome", true},
        {"Chrome helper by name", "com.google.Chrome.helper.Renderer", std::nullopt, true},
        {"WebKit content", "com.apple.WebKit.GPU", std::nullopt, true},
        {"chromium instance", "chromium.instance7", std::nullopt, true},
        {"firefox on Linux", "firefox", std::nullopt, true},
        {"Epiphany", "org.gnome.Epiphany", std::nullopt, true},
        {"prefix without a dot", "firefoxish", std::nullopt, false},
        {"a player", "vlc", std::nullopt, false},
        {"no identifiers", std::nullopt, std::nullopt, false},
    };
    for (const auto& row : rows) {
        NowPlayingHarness h;
        h.controller->start();
        // An ordinary session is shown first, so that an empty snapshot afterwards proves the
        // browser session removed it. The clock is never advanced, which rules out the grace time
        // as the cause.
        h.report(playingItem());
        auto session = playingItem("/track/2");
        session.bundleIdentifier = row.bundle;
        session.parentApplicationBundleIdentifier = row.parent;
        h.report(session);
        EXPECT_EQ(!h.controller->snapshot(), row.browser) << row.name;
        EXPECT_EQ(!h.controller->hasCurrentSession(), row.browser) << row.name;
    }
}

// Separates unreadable input from a report of nothing. A payload with too few fields, a line that
// is no JSON and an empty line leave the session as it was, while an empty object means no session
// and clears it after the usual 0.6 s.
TEST(MediaPlaybackControllerSession, InvalidPayloadKeepsThePreviousSession) {
    NowPlayingHarness h;
    h.controller->start();
    h.report(playingItem());
    h.report(R"({"processIdentifier":1,"playing":true})");
    h.stream()->emitOutput("garbage\n\n");
    EXPECT_EQ(h.controller->snapshot(), playingItem());
    h.report("{}");
    h.scheduler.advance(600ms);
    EXPECT_FALSE(h.controller->snapshot());
}

// Starts with a reported session, and perform() sends that session's identity along, so the
// controller's check that the command is meant for the shown item passes. Tests that want a
// refusal call the controller directly.
struct CommandHarness : NowPlayingHarness {
    CommandHarness() {
        controller->start();
        report(playingItem());
    }
    void perform(const std::string& action, std::optional<double> position = std::nullopt) {
        controller->perform(action, playingItem().identity(), position);
    }
};

// Maps the way a command ends to the message shown. Exit status 3 is the adapter's answer that the
// item is no longer the expected one; any other failure listed here gives the general text.
TEST(MediaPlaybackControllerCommands, EndingsBecomeTheirTexts) {
    struct Row {
        const char* name;
        ChildProcess::Exit ending;
        std::optional<std::string> text;
    };
    // An ending holds an exit status and a signal number, and one of them is empty. The last row
    // has signal 3, which must not be read as status 3 and reported as a changed item.
    const Row rows[] = {
        {"done", {0, std::nullopt}, std::nullopt},
        {"item changed", {3, std::nullopt}, itemChanged},
        {"failure", {1, std::nullopt}, unavailable},
        {"SIGQUIT is not exit 3", {std::nullopt, 3}, unavailable},
    };
    for (const auto& row : rows) {
        CommandHarness h;
        h.perform("pause");
        ASSERT_TRUE(h.controller->isBusy()) << row.name;
        h.lastCommand()->finish(row.ending);
        EXPECT_FALSE(h.controller->isBusy()) << row.name;
        EXPECT_EQ(h.controller->errorMessage(), row.text ? std::optional(L10n::text(*row.text)) : std::nullopt) << row.name;
    }
}

// A command gets 4 s, then terminate, then kill 500 ms later. It stays busy until the process has
// really ended, so no second command can start beside one that is still shutting down.
TEST(MediaPlaybackControllerCommands, CommandThatNeverEndsIsTerminatedThenKilled) {
    CommandHarness h;
    h.perform("next");
    const auto command = h.lastCommand();
    // 3999 ms + 1 ms puts terminate at exactly 4000 ms; 499 ms + 1 ms more puts kill at 4500 ms.
    h.scheduler.advance(3999ms);
    EXPECT_TRUE(command->signals().empty());
    h.scheduler.advance(1ms);
    EXPECT_EQ(command->signals(), std::vector<Signal>{Signal::terminate});
    h.scheduler.advance(499ms);
    EXPECT_EQ(command->signals().size(), 1u);
    EXPECT_TRUE(h.controller->isBusy()) << "the termination, not the timer, ends the command";
    h.scheduler.advance(1ms);
    EXPECT_EQ(command->signals(), (std::vector<Signal>{Signal::terminate, Signal::kill}));
    EXPECT_FALSE(h.controller->isBusy()) << "the kill ended it";
    EXPECT_EQ(h.controller->errorMessage(), L10n::text(unavailable));
}

// Two equal failures in a row give the same text, so the text alone cannot tell an observer that
// something new happened. The feedback ID changes with each failure for that purpose.
TEST(MediaPlaybackControllerCommands, EveryFailureGetsItsOwnFeedback) {
    CommandHarness h;
    QSignalSpy feedback(h.controller.get(), &MediaPlaybackController::feedbackIDChanged);
    h.perform("play");
    h.lastCommand()->exit(1);
    const auto first = h.controller->feedbackID();
    h.perform("play");
    EXPECT_FALSE(h.controller->errorMessage()) << "a command that passes its guards clears the message";
    h.lastCommand()->exit(1);
    EXPECT_NE(h.controller->feedbackID(), first);
    // Two failures, two changes: clearing the message when the second command starts does not
    // touch the ID.
    EXPECT_EQ(feedback.count(), 2);
}

// 200 ms after a command ends, the stream child gets the user1 signal. This happens for success
// and for a changed item alike, since in both cases the shown state may be out of date.
TEST(MediaPlaybackControllerCommands, StreamIsAskedForAFreshReportAfterEachCommand) {
    CommandHarness h;
    for (int status : {0, 3}) {
        h.perform("play");
        h.lastCommand()->exit(status);
        // Counted after the command's exit and anew in each round, so the signal from the first
        // round is not taken for the second's.
        const auto before = h.stream()->signals().size();
        h.scheduler.advance(199ms);
        EXPECT_EQ(h.stream()->signals().size(), before) << status;
        h.scheduler.advance(1ms);
        EXPECT_EQ(h.stream()->signals().size(), before + 1) << status;
        EXPECT_EQ(h.stream()->signals().back(), Signal::user1);
    }
}

// A refused command starts no process and shows no message. The four calls fail for different
// reasons: another item's identity, an unknown action, a seek without a position and a seek to a
// negative one.
TEST(MediaPlaybackControllerCommands, GuardsRefuseSilently) {
    CommandHarness h;
    auto otherItem = playingItem("/track/9");
    h.controller->perform("play", otherItem.identity());
    h.controller->perform("rewind", playingItem().identity());
    h.controller->perform("seek", playingItem().identity());
    h.controller->perform("seek", playingItem().identity(), -1);
    EXPECT_FALSE(h.lastCommand());
    h.perform("play");
    const auto running = h.lastCommand();
    h.perform("pause");
    EXPECT_TRUE(h.lastCommand() == running) << "nothing while busy";
    EXPECT_FALSE(h.controller->errorMessage());

    struct Row {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(MediaPlaybackSnapshot&);
        const char* action;
        bool runs;
    };
    // Seeking is refused on live streams and advertisements, skipping on advertisements and where
    // the session prohibits it. The last two rows show that play and pause are not held back by
    // these flags.
    const Row rows[] = {
        {"seek on a live stream", [](MediaPlaybackSnapshot& s) { s.isLiveStream = true; }, "seek", false},
        {"seek on an advertisement", [](MediaPlaybackSnapshot& s) { s.isAdvertisement = true; }, "seek", false},
        {"next when skipping is prohibited", [](MediaPlaybackSnapshot& s) { s.prohibitsSkip = true; }, "next", false},
        {"previous on an advertisement", [](MediaPlaybackSnapshot& s) { s.isAdvertisement = true; }, "previous", false},
        {"play on a live stream", [](MediaPlaybackSnapshot& s) { s.isLiveStream = true; }, "play", true},
        {"pause when skipping is prohibited", [](MediaPlaybackSnapshot& s) { s.prohibitsSkip = true; }, "pause", true},
    };
    for (const auto& row : rows) {
        NowPlayingHarness r;
        r.controller->start();
        auto item = playingItem();
        row.change(item);
        r.report(item);
        // The identity is taken from the changed item and a valid position is passed in each row,
        // so only the flag under test can cause a refusal.
        r.controller->perform(row.action, item.identity(), 10.0);
        EXPECT_EQ(static_cast<bool>(r.lastCommand()), row.runs) << row.name;
    }
}

// The request reaches the command child through environment variables, while its argument is just
// "command". Each command must be finished before the next, because a busy controller would refuse
// it and lastCommand() would still show the old one.
TEST(MediaPlaybackControllerCommands, CommandEnvironmentCarriesTheRequest) {
    CommandHarness h;
    ScopedRecordingAnalytics analytics;
    h.perform("seek", 400);
    const auto& spec = h.lastCommand()->spec();
    EXPECT_EQ(spec.arguments.back(), "command");
    ASSERT_TRUE(h.lastCommand()->variable("QZ_MEDIA_POSITION"));
    // The requested 400 is limited to 300 for this item. Whole numbers keep one decimal, as 75
    // becomes "75.0", and fractions stay as they are, as with "12.25".
    EXPECT_EQ(*h.lastCommand()->variable("QZ_MEDIA_POSITION"), "300.0");
    EXPECT_EQ(*h.lastCommand()->variable("QZ_MEDIA_ACTION"), "seek");
    // Compared as parsed JSON, so the order of keys and the spacing in the variable do not matter.
    EXPECT_EQ(json::parse(*h.lastCommand()->variable("QZ_MEDIA_EXPECTED")), playingItem().identity().toJson());
    EXPECT_EQ(spec.outputMode, ChildProcess::OutputMode::discarded);
    EXPECT_EQ(h.lastCommand()->variable("DISPLAY"), nullptr);
    EXPECT_EQ(analytics->entries(), (std::vector<AnalyticsRecord>{{AnalyticsEvent::feature, AnalyticsFeature::playback}}));
    h.lastCommand()->exit(0);

    h.perform("seek", 75);
    EXPECT_EQ(*h.lastCommand()->variable("QZ_MEDIA_POSITION"), "75.0");
    h.lastCommand()->exit(0);
    h.perform("seek", 12.25);
    EXPECT_EQ(*h.lastCommand()->variable("QZ_MEDIA_POSITION"), "12.25");
    h.lastCommand()->exit(0);
    h.perform("next");
    // Without a position the variable is absent, not empty.
    EXPECT_EQ(h.lastCommand()->variable("QZ_MEDIA_POSITION"), nullptr);
}

// The launch fails inside perform() itself, so busy state and seek preview must already be undone
// when it returns; no exit will follow to do it later.
TEST(MediaPlaybackControllerCommands, FailedCommandLaunchFails) {
    CommandHarness h;
    h.processes.failNextStart("refused");
    h.perform("seek", 120);
    EXPECT_FALSE(h.controller->isBusy());
    EXPECT_FALSE(h.controller->seekPreview());
    EXPECT_EQ(h.controller->errorMessage(), L10n::text(unavailable));
}

// After a seek the target is shown in place of the reported position, until a report confirms it,
// 5 s pass, the command fails or another command starts. Without this the position would jump back
// whenever a report from before the seek came in.
TEST(MediaPlaybackControllerSeek, PreviewFollowsTheReports) {
    CommandHarness h;
    h.perform("seek", 120);
    ASSERT_TRUE(h.controller->seekPreview());
    EXPECT_EQ(h.controller->displayedPosition(*h.controller->snapshot(), h.scheduler.wallNow()), 120);
    h.lastCommand()->exit(0);
    h.report(playingItem());  // the report from before the seek
    EXPECT_TRUE(h.controller->seekPreview());
    h.scheduler.advance(1s);
    auto moving = playingItem();
    // 60 is far short of the target 120, so this newer report does not confirm the seek. With the
    // second already passed, the next 4 s complete the 5 s limit.
    moving.elapsedTime = 60;
    moving.timestamp = "2026-12-14T10:00:01Z";
    h.report(moving);
    EXPECT_TRUE(h.controller->seekPreview()) << "more than 1 s before the target";
    h.scheduler.advance(4s);
    EXPECT_FALSE(h.controller->seekPreview()) << "gone 5 s after the seek";

    // Accepted although the last report had another elapsed time and timestamp: neither is part of
    // the item's identity.
    h.perform("seek", 200);
    h.lastCommand()->exit(0);
    auto arrived = playingItem();
    // 200.5 lies past the target 200 and counts as arrived, so the preview goes at once and the
    // report takes over.
    arrived.elapsedTime = 200.5;
    arrived.timestamp = "2026-12-14T10:00:05Z";
    h.report(arrived);
    EXPECT_FALSE(h.controller->seekPreview());

    h.perform("seek", 250);
    h.lastCommand()->exit(3);
    EXPECT_FALSE(h.controller->seekPreview()) << "a failed command drops it";
    h.perform("seek", 250);
    h.lastCommand()->exit(0);
    h.perform("pause");
    EXPECT_FALSE(h.controller->seekPreview()) << "another command drops it";
}

// Supplies two solid covers that one pixel can tell apart. Items share process id 4242 unless told
// otherwise, which makes them items of the same player.
struct ArtworkHarness : NowPlayingHarness {
    std::string red = test::pngBase64(test::filledImage(40, Qt::red));
    std::string blue = test::pngBase64(test::filledImage(40, Qt::blue));
    ArtworkHarness() { controller->start(); }
    MediaPlaybackSnapshot item(const std::string& id, std::optional<std::string> artwork, std::int32_t pid = 4242) {
        auto s = playingItem(id, pid);
        s.artworkData = std::move(artwork);
        return s;
    }
    // Dereferences the artwork without a check, so a test has to assert that there is an image
    // before calling it.
    QRgb shownPixel() const { return controller->artworkImage()->pixel(0, 0); }
};

// A PNG whose header declares `width` x `height` pixels, though its data hold one.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(test::pngBase64(test::filledImage(1, Qt::red))));
    // Writes the value as four bytes, highest first, as PNG requires: 20000 is 0x4E20 and becomes
    // 00 00 4E 20. Width sits at byte 16 and height at byte 20, after the 8-byte signature and the
    // header chunk's length and type.
    auto put = [&](int at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    // The header chunk's CRC covers its type and data (bytes 12 to 28).
    std::uint32_t crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        // Standard bitwise CRC-32 with the reflected polynomial. 0u - (crc & 1u) is all ones when
        // the lowest bit is set and zero otherwise, so the polynomial is applied only in the first
        // case.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // PNG stores the complement of the register. With the old checksum a decoder could reject the
    // header as damaged, and the declared size would never be what is tested.
    put(29, ~crc);
    return bytes.toBase64().toStdString();
}

// Artwork can arrive later than the item it belongs to. The old picture therefore stays 0.8 s when
// the same player moves on, which avoids a blank flash, but goes at once when the process id
// changes, since it then belongs to another player.
TEST(MediaPlaybackControllerArtwork, StaysForTheItemAndLeavesWithIt) {
    ArtworkHarness h;
    h.report(h.item("/track/1", h.red));
    ASSERT_TRUE(h.controller->artworkImage());
    EXPECT_EQ(h.shownPixel(), QColor(Qt::red).rgb());
    h.report(h.item("/track/1", std::nullopt));
    EXPECT_TRUE(h.controller->artworkImage()) << "same item without artwork keeps it";

    h.report(h.item("/track/2", std::nullopt));
    h.scheduler.advance(799ms);
    EXPECT_TRUE(h.controller->artworkImage()) << "the same player's next item keeps it 0.8 s";
    h.scheduler.advance(1ms);
    EXPECT_FALSE(h.controller->artworkImage());

    h.report(h.item("/track/2", h.red));
    h.report(h.item("/track/3", std::nullopt));
    // 400 ms is halfway through the 0.8 s; the second that follows goes well past it and would
    // expose a clear that was still pending.
    h.scheduler.advance(400ms);
    h.report(h.item("/track/3", h.blue));
    h.scheduler.advance(1s);
    ASSERT_TRUE(h.controller->artworkImage()) << "new artwork within the 0.8 s cancels the clear";
    EXPECT_EQ(h.shownPixel(), QColor(Qt::blue).rgb());

    h.report(h.item("/track/1", std::nullopt, 777));
    EXPECT_FALSE(h.controller->artworkImage()) << "another player clears it at once";
}

TEST(MediaPlaybackControllerArtwork, UnusableArtworkCountsAsNone) {
    const std::string red = test::pngBase64(test::filledImage(4, Qt::red));
    struct Row {
        const char* name;
        std::string text;
    };
    // For the decoded limit, 174764 characters are 43691 groups of 4 and give 131073 bytes, and
    // "AA==" adds one more: 131074, just over 131072. That text is 174768 long and so still under
    // the 180224 limit, which the last row exceeds by one group of 4.
    const Row rows[] = {
        {"declares 20000 x 20000", pngDeclaring(20000, 20000)},
        {"declares 4097 wide", pngDeclaring(4097, 1)},
        {"line break", red.substr(0, 8) + "\n" + red.substr(8)},
        {"not an image", QByteArray("plain text, no image").toBase64().toStdString()},
        {"decodes to more than 131072 bytes", std::string(174764, 'A') + "AA=="},
        {"text beyond 180224 bytes", std::string(180228, 'A')},
    };
    for (const auto& row : rows) {
        ArtworkHarness h;
        h.report(h.item("/track/1", row.text));
        EXPECT_FALSE(h.controller->artworkImage()) << row.name;
    }
    // The counterpart to the first two rows: a rewritten header with a true size decodes, so those
    // rows fail for their declared size and not for the rewriting.
    EXPECT_TRUE(decodeMediaArtwork(pngDeclaring(1, 1)));
}

// Draws the same figure at a chosen size and margin. Its parts scale with d, the diameter: side
// 128 and inset 4 give d = 120 and a 30 x 60 bar, side 256 and inset 80 give d = 96 and a 24 x 48
// bar. Cropped to the disc, both show the same picture.
QImage roundIcon(int side, int inset) {
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the margin must be fully transparent for the
    // cropping to find the disc.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 160, 90));
    painter.drawEllipse(QRect(inset, inset, side - 2 * inset, side - 2 * inset));
    painter.setBrush(Qt::white);
    const int d = side - 2 * inset;
    painter.drawRect(QRect(inset + d * 3 / 8, inset + d / 8, d / 4, d / 2));
    return icon;
}

TEST(MediaPlaybackControllerArtwork, ArtworkThatIsThePlayersIconIsMarked) {
    ArtworkHarness h;
    test::TemporaryDirectory folder;
    const auto iconPath = (folder.path() / "player.png").string();
    ASSERT_TRUE(roundIcon(128, 4).save(QString::fromStdString(iconPath)));
    h.workspace.addBundle(ApplicationBundle{iconPath, "org.example.player", "Player", "Player.app"});
    h.workspace.registerApplication("org.example.player", iconPath);
    // Before the first report there is no player, so the name is empty and the icon absent.
    EXPECT_EQ(h.controller->playerName(), "");
    EXPECT_FALSE(h.controller->playerIcon());

    // The icon drawn small on a wide transparent margin matches only once cropped.
    h.report(h.item("/track/1", test::pngBase64(roundIcon(256, 80))));
    ASSERT_TRUE(h.controller->artworkImage());
    EXPECT_TRUE(h.controller->artworkIsPlayerIcon());
    EXPECT_EQ(h.controller->playerName(), "Player") << "the display name without \".app\"";

    h.report(h.item("/track/2", h.red));
    EXPECT_FALSE(h.controller->artworkIsPlayerIcon()) << "a cover is no icon";
}

// A script player runs under an interpreter that has a desktop entry of its own: the player is
// named by its own desktop entry, else by its MPRIS identity, and only then by its process.
TEST(MediaPlaybackControllerName, ThePlayersOwnNamesComeBeforeItsInterpreters) {
    ArtworkHarness h;
    RunningApplication interpreter;
    // The same process id as the reported items, so this entry is the process behind the session
    // and its name is the last resort.
    interpreter.pid = 4242;
    interpreter.localizedName = "Python (v3.11)";
    h.workspace.setRunningApplications({interpreter});
    h.workspace.addBundle(ApplicationBundle{"/apps/player.desktop", "org.example.player", "Player", std::nullopt});
    struct Case {
        const char* bundle;
        std::optional<std::string> identity;
        const char* name;
    };
    // Each case takes away one source: first the desktop entry wins over the identity, then an
    // unlisted bundle falls back to the identity, and with neither the process name remains.
    for (const Case& c : {Case{"org.example.player", "Player Identity", "Player"},
                          Case{"org.example.unlisted", "Radio Script", "Radio Script"},
                          Case{"org.example.unlisted", std::nullopt, "Python (v3.11)"}}) {
        SCOPED_TRACE(c.name);
        h.workspace.registerApplication("org.example.player", "/apps/player.desktop");
        // A separate track for each case makes every report a new item.
        auto item = h.item(std::string("/track/") + c.name, std::nullopt);
        item.bundleIdentifier = c.bundle;
        item.playerIdentity = c.identity;
        h.report(item);
        EXPECT_EQ(h.controller->playerName(), c.name);
    }
}

// Compares what is drawn, not size or margin, so a scaled icon and one on a wide margin still
// match. An image with nothing drawn yields no pixels at all, which is why even two identical
// blank images do not match.
TEST(MediaArtworkComparison, ComparesDrawnPixels) {
    const QImage icon = roundIcon(128, 4);
    EXPECT_TRUE(MediaArtworkComparison::isApplicationIcon(icon.scaled(300, 300), icon)) << "the icon at another size";
    EXPECT_TRUE(MediaArtworkComparison::isApplicationIcon(roundIcon(256, 80), icon)) << "on a transparent margin";
    EXPECT_FALSE(MediaArtworkComparison::isApplicationIcon(test::filledImage(64, Qt::red), icon));
    EXPECT_FALSE(MediaArtworkComparison::isApplicationIcon(icon, std::nullopt));
    const QImage clear = test::filledImage(64, Qt::transparent);
    EXPECT_FALSE(MediaArtworkComparison::pixels(clear, false));
    EXPECT_FALSE(MediaArtworkComparison::isApplicationIcon(clear, clear)) << "nothing drawn is never an icon";
    const auto vector = MediaArtworkComparison::pixels(icon, true);
    ASSERT_TRUE(vector);
    // The length is the same fixed 4096 whatever the source size, here 128 x 128, so two vectors
    // can be compared element by element.
    EXPECT_EQ(vector->size(), 4096u);
}

// The demo player answers commands itself and changes its own snapshot. With two tracks, next and
// previous both lead to the other one, and each change starts it from 0 in the playing state.
TEST(MediaPlaybackControllerDemo, AlternatesTwoTracksWithoutProcesses) {
    NowPlayingHarness h;
    h.rebuild(true);
    h.controller->setDemoPlayer(true);
    h.controller->setDemoTrack(0, true, 42);
    EXPECT_EQ(h.controller->snapshot()->title, "Clair de lune");
    EXPECT_TRUE(h.controller->artworkImage());
    EXPECT_EQ(h.controller->playerName(), "Tessaly");
    const char* expected[] = {"Arabesque No. 1", "Clair de lune", "Arabesque No. 1"};
    const char* actions[] = {"next", "previous", "next"};
    for (int i = 0; i < 3; ++i) {
        // The identity is read from the snapshot in each round, because the previous command has
        // changed the track.
        h.controller->perform(actions[i], h.controller->snapshot()->identity());
        EXPECT_EQ(h.controller->snapshot()->title, expected[i]);
        EXPECT_EQ(h.controller->snapshot()->elapsedTime, 0.0);
        EXPECT_TRUE(h.controller->snapshot()->playing);
    }
    h.controller->perform("seek", h.controller->snapshot()->identity(), 500);
    // The demo limits a seek as well: 500 ends at 300.
    EXPECT_EQ(h.controller->snapshot()->elapsedTime, 300.0);
    h.controller->perform("pause", h.controller->snapshot()->identity());
    EXPECT_FALSE(h.controller->snapshot()->playing);
    EXPECT_TRUE(h.controller->artworkImage()) << "the drawn artwork stays";
    EXPECT_TRUE(h.processes.children().empty());
}

}  // namespace
}  // namespace tessaly
