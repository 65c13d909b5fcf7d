/*
 * Checks the value side of the media card without building a widget: a state object receives one
 * bundle of sources and answers with plain values, which are compared field by field. The helpers
 * build a playing item, an audio application and a source set whose bundle identifiers agree, so a
 * test changes just the fields it is about. Two things live in the state object between calls, the
 * choice to show the volume row and a seek drag. A drag that sends something runs through observe,
 * beginSeek, writeSeek and endSeek in that order, while the table tests take a fresh state for
 * each case.
 */
#include "media/nowplaying/MediaPlaybackCardState.h"

#include "foundation/l10n/L10n.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

// The id goes into both the title and the content identifier, so two ids give two different items.
// The duration of 200 and elapsed time of 75 are what later appear as "3:20" and "1:15".
MediaPlaybackSnapshot item(const std::string& id = "/track/1") {
    MediaPlaybackSnapshot s;
    s.processIdentifier = 4242;
    s.bundleIdentifier = "org.example.player";
    s.title = "Title " + id;
    s.artist = "Artist";
    s.contentItemIdentifier = id;
    s.duration = 200;
    s.elapsedTime = 75;
    s.timestamp = "2026-12-14T10:00:00Z";
    s.playbackRate = 1;
    s.playing = true;
    return s;
}

AudioApplication application(const std::string& bundleID, float volume, bool muted = false) {
    return AudioApplication(bundleID, "Name of " + bundleID, nullptr, {}, {}, volume, muted);
}

// With the defaults the card is shown, accepts input and finds its volume application, because the
// application's bundle identifier equals the one in item(). Passing std::nullopt takes away the
// snapshot and leaves the rest in place.
MediaPlaybackCardSources sources(std::optional<MediaPlaybackSnapshot> snapshot = item()) {
    MediaPlaybackCardSources s;
    s.snapshot = std::move(snapshot);
    s.playerName = "Player";
    s.hasCurrentSession = true;
    s.applications = {application("org.example.player", 0.5f)};
    return s;
}

TEST(MediaPlaybackCardState, NoSnapshotShowsNothing) {
    MediaPlaybackCardState state;
    // The player name, the session and the application are still present, so the absent snapshot
    // alone has to hide the card and drop the volume application.
    const auto values = state.values(sources(std::nullopt));
    EXPECT_FALSE(values.shown);
    EXPECT_FALSE(values.volumeApplication);
    // The same state object is asked again, which shows that an answer without a snapshot leaves
    // nothing behind that would keep the card hidden.
    EXPECT_TRUE(state.values(sources()).shown);
}

TEST(MediaPlaybackCardState, SubtitleJoinsWhatIsPresentAndNotEmpty) {
    // An absent artist and an empty one must give the same text. The separator needs text on both
    // sides: "" with "P" gives "P", not " · P".
    const struct {
        std::optional<std::string> artist;
        std::string player;
        std::string expected;
    } cases[] = {
        {"A", "P", "A · P"}, {std::nullopt, "P", "P"}, {"", "P", "P"},
        {"A", "", "A"},      {"", "", ""},             {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaPlaybackCardState::subtitle(c.artist, c.player), c.expected) << c.artist.value_or("<none>") << "/" << c.player;
    }
}

TEST(MediaPlaybackCardState, TransportFollowsPlayingAndSkipRules) {
    // An unset flag counts as no restriction. Either flag being true turns off skipping, as in the
    // fourth case, where prohibitsSkip is false but the item is an advertisement.
    const struct {
        bool playing;
        std::optional<bool> prohibitsSkip, isAdvertisement;
        std::string middleSymbol, middleLabel, middleAction;
        bool skips;
    } cases[] = {
        {true, std::nullopt, std::nullopt, "pause.fill", L10n::text("暂停播放"), "pause", true},
        {false, std::nullopt, std::nullopt, "play.fill", L10n::text("播放"), "play", true},
        {true, true, std::nullopt, "pause.fill", L10n::text("暂停播放"), "pause", false},
        {true, false, true, "pause.fill", L10n::text("暂停播放"), "pause", false},
        {false, false, false, "play.fill", L10n::text("播放"), "play", true},
    };
    for (const auto& c : cases) {
        auto snapshot = item();
        snapshot.playing = c.playing;
        snapshot.prohibitsSkip = c.prohibitsSkip;
        snapshot.isAdvertisement = c.isAdvertisement;
        const auto values = MediaPlaybackCardState().values(sources(snapshot));
        // The order is previous, play or pause, next, and the middle button stays enabled even
        // when skipping is off. Whole buttons are compared, so a change to a symbol, label,
        // enabled flag or action fails here.
        const std::array<MediaTransportButton, 3> expected{{
            {AnalyticsControl::playerPrevious, "backward.end.fill", L10n::text("上一首"), c.skips, "previous"},
            {AnalyticsControl::playerPlayPause, c.middleSymbol, c.middleLabel, true, c.middleAction},
            {AnalyticsControl::playerNext, "forward.end.fill", L10n::text("下一首"), c.skips, "next"},
        }};
        EXPECT_EQ(values.transport, expected) << c.middleAction << " skips " << c.skips;
    }
}

TEST(MediaPlaybackCardState, InputOnlyWhileIdleAndCurrent) {
    for (bool busy : {false, true}) {
        for (bool current : {false, true}) {
            auto s = sources();
            s.isBusy = busy;
            s.hasCurrentSession = current;
            // Of the four combinations just one accepts input: not busy and with a current
            // session.
            EXPECT_EQ(MediaPlaybackCardState().values(s).acceptsInput, !busy && current) << busy << current;
        }
    }
}

TEST(MediaPlaybackCardState, ArtworkAndBadge) {
    // Artwork is preferred to the player icon, and the symbol is the last resort. The badge needs
    // three things at once: artwork, artwork that is not itself the player icon, and an icon to
    // draw. In the second case a badge would show the same icon twice.
    const struct {
        bool artwork, isPlayerIcon, icon;
        MediaArtworkContent content;
        bool badge;
    } cases[] = {
        {true, false, true, MediaArtworkContent::artwork, true},
        {true, true, true, MediaArtworkContent::artwork, false},
        {true, false, false, MediaArtworkContent::artwork, false},
        {false, false, true, MediaArtworkContent::playerIcon, false},
        {false, false, false, MediaArtworkContent::symbol, false},
    };
    for (const auto& c : cases) {
        auto s = sources();
        s.hasArtwork = c.artwork;
        s.artworkIsPlayerIcon = c.isPlayerIcon;
        s.hasPlayerIcon = c.icon;
        const auto values = MediaPlaybackCardState().values(s);
        EXPECT_EQ(values.artwork, c.content) << c.artwork << c.isPlayerIcon << c.icon;
        EXPECT_EQ(values.showsBadge, c.badge) << c.artwork << c.isPlayerIcon << c.icon;
    }
}

TEST(MediaPlaybackCardState, VolumeApplicationRule) {
    const std::vector<AudioApplication> rows{application("org.example.host", 0.3f), application("org.example.player", 0.6f)};
    // The identifier to look for is settled before the rows are searched. A parent identifier
    // therefore replaces the bundle identifier even when no row matches it: "org.example.absent"
    // finds nothing although "org.example.player" has a row. A demonstration player ignores the
    // parent altogether.
    const struct {
        const char* name;
        std::optional<std::string> bundle, parent;
        bool demo;
        std::optional<std::string> expected;
    } cases[] = {
        {"own bundle", "org.example.player", std::nullopt, false, "org.example.player"},
        {"parent first", "org.example.player", "org.example.host", false, "org.example.host"},
        {"parent without a row wins over a bundle with one", "org.example.player", "org.example.absent", false, std::nullopt},
        {"no key", std::nullopt, std::nullopt, false, std::nullopt},
        {"no match", "org.example.other", std::nullopt, false, std::nullopt},
        {"demonstration by bundle alone", "org.example.player", "org.example.host", true, "org.example.player"},
        {"demonstration without a bundle", std::nullopt, "org.example.host", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto snapshot = item();
        snapshot.bundleIdentifier = c.bundle;
        snapshot.parentApplicationBundleIdentifier = c.parent;
        const auto found = MediaPlaybackCardState::volumeApplication(snapshot, c.demo, rows);
        // The result is reduced to its bundle identifier, so finding no application and expecting
        // none compare as equal empty optionals.
        EXPECT_EQ(found ? std::optional(found->bundleID()) : std::nullopt, c.expected) << c.name;
    }
    EXPECT_FALSE(MediaPlaybackCardState::volumeApplication(std::nullopt, false, rows));
}

TEST(MediaPlaybackCardState, VolumeButtonAndRow) {
    // Muted and unmuted at 0 must look alike: slashed speaker, orange, 0 and "0%", even though the
    // muted application still holds 0.8. Orange also wins over the accent colour while the row
    // shows. For the percentage, 0.426 becomes 42.6 and then "43%". 0.125 is exact in binary, so
    // 12.5 is a true tie, which rounding to even would turn into "12%".
    const struct {
        const char* name;
        float volume;
        bool muted, showsVolume;
        std::string symbol;
        MediaVolumeButtonColor color;
        // The expected values are written as float literals such as 0.426f and widened to double.
        // The exact comparison below depends on that, since the double literal 0.426 is a slightly
        // different number.
        double value;
        std::string percent;
    } cases[] = {
        {"muted", 0.8f, true, false, "speaker.slash.fill", MediaVolumeButtonColor::orange, 0, "0%"},
        {"muted while the row shows", 0.8f, true, true, "speaker.slash.fill", MediaVolumeButtonColor::orange, 0, "0%"},
        {"unmuted at 0", 0.0f, false, true, "speaker.slash.fill", MediaVolumeButtonColor::orange, 0, "0%"},
        {"audible", 0.426f, false, false, "speaker.wave.2", MediaVolumeButtonColor::secondary, 0.426f, "43%"},
        {"audible while the row shows", 0.426f, false, true, "speaker.wave.2", MediaVolumeButtonColor::accent, 0.426f, "43%"},
        {"half rounds away from zero", 0.125f, false, false, "speaker.wave.2", MediaVolumeButtonColor::secondary, 0.125f, "13%"},
        {"full", 1.0f, false, false, "speaker.wave.2", MediaVolumeButtonColor::secondary, 1, "100%"},
    };
    for (const auto& c : cases) {
        auto s = sources();
        s.applications = {application("org.example.player", c.volume, c.muted)};
        MediaPlaybackCardState state;
        // A new state starts with the row hidden, so a single toggle is enough to show it.
        if (c.showsVolume) state.toggleShowsVolume();
        const auto values = state.values(s);
        ASSERT_TRUE(values.volumeApplication) << c.name;
        EXPECT_EQ(values.volumeSymbol, c.symbol) << c.name;
        EXPECT_EQ(values.volumeColor, c.color) << c.name;
        EXPECT_EQ(values.volumeValue, c.value) << c.name;
        EXPECT_EQ(values.volumePercent, c.percent) << c.name;
        EXPECT_EQ(values.showsVolumeRow, c.showsVolume) << c.name;
        EXPECT_EQ(values.volumeAccessibleName, "Name of org.example.player · " + L10n::text("应用音量")) << c.name;
    }
}

TEST(MediaPlaybackCardState, VolumeRowFollowsTheControlSwitchAndTheApplication) {
    MediaPlaybackCardState state;
    state.toggleShowsVolume();
    auto s = sources();
    // Switching control off disables and dims the volume controls but does not close a row that is
    // already open.
    s.isControlEnabled = false;
    auto values = state.values(s);
    EXPECT_FALSE(values.volumeControlsEnabled);
    EXPECT_DOUBLE_EQ(values.volumeRowOpacity, 0.55);
    EXPECT_TRUE(values.showsVolumeRow);

    // Without the application the transport row comes back by itself; the choice is kept.
    s.applications.clear();
    // Whether the row shows depends on both the stored choice and a found application. The choice
    // stays true here while the row is reported as hidden.
    values = state.values(s);
    EXPECT_FALSE(values.showsVolumeRow);
    EXPECT_TRUE(state.showsVolume());
    s.applications = {application("org.example.player", 0.5f)};
    // The row returns without another toggle because the choice was never cleared.
    EXPECT_TRUE(state.values(s).showsVolumeRow);
    state.toggleShowsVolume();
    EXPECT_FALSE(state.values(s).showsVolumeRow);
}

TEST(MediaPlaybackCardState, PositionRowAndDuration) {
    const double infinity = std::numeric_limits<double>::infinity();
    // An unset, zero, negative, infinite or NaN duration counts as unknown: the maximum falls back
    // to 1, so the slider still has a range, and the text becomes dashes.
    const struct {
        std::optional<double> duration;
        double maximum;
        std::string durationText;
    } cases[] = {
        {200, 200, "3:20"},     {std::nullopt, 1, "—:—"}, {0, 1, "—:—"},
        {-5, 1, "—:—"},         {infinity, 1, "—:—"},     {std::numeric_limits<double>::quiet_NaN(), 1, "—:—"},
    };
    for (const auto& c : cases) {
        auto snapshot = item();
        snapshot.duration = c.duration;
        const auto row = MediaPlaybackCardState().positionRow(snapshot, 75);
        EXPECT_EQ(row.maximum, c.maximum) << c.durationText;
        EXPECT_EQ(row.durationText, c.durationText);
        EXPECT_EQ(row.elapsedText, "1:15");
        // The position is passed through as it is, even in the cases where the maximum is 1.
        EXPECT_EQ(row.value, 75);
        // A maximum of 200 marks the one case with a usable duration, and that is the one where
        // seeking is allowed.
        EXPECT_EQ(row.seekEnabled, c.maximum == 200);
    }
    // The duration is a valid 200 here, so the live flag alone has to turn seeking off.
    auto live = item();
    live.isLiveStream = true;
    EXPECT_FALSE(MediaPlaybackCardState().positionRow(live, 10).seekEnabled);
}

TEST(MediaPlaybackCardState, SeekDragSendsOnceForTheItemItBeganOn) {
    const auto shown = item("/track/1");
    MediaPlaybackCardState state;
    // The state must know the current item before the drag begins, because a later observe is
    // compared with it to tell whether the item changed.
    state.observe(shown);
    state.beginSeek(shown);
    state.writeSeek(80);
    state.writeSeek(90);
    const auto row = state.positionRow(shown, 75);
    // The last write wins over both the earlier 80 and the position of 75 passed in.
    EXPECT_EQ(row.value, 90);
    EXPECT_EQ(row.elapsedText, "1:30") << "the elapsed text follows the slider";
    // The same item reported again (a new position, an edited title) keeps the drag.
    auto again = shown;
    again.elapsedTime = 77;
    again.title = "Retitled";
    state.observe(again);
    // The release yields the item's identity together with the last written position, and it ends
    // the drag. That is why the next row follows the passed position and a second endSeek returns
    // nothing.
    EXPECT_EQ(state.endSeek(), (MediaPlaybackSeek{shown.identity(), 90}));
    EXPECT_EQ(state.positionRow(shown, 76).value, 76) << "the controller's position again after release";
    EXPECT_FALSE(state.endSeek()) << "only once";
}

TEST(MediaPlaybackCardState, SeekDragThatSendsNothing) {
    const auto shown = item("/track/1");
    {
        SCOPED_TRACE("the item changes during the drag");
        MediaPlaybackCardState state;
        state.observe(shown);
        state.beginSeek(shown);
        state.writeSeek(90);
        state.observe(item("/track/2"));
        // The change of item discards the written 90, so the row shows the new item's own position
        // although the slider has not been released.
        EXPECT_EQ(state.positionRow(item("/track/2"), 5).value, 5);
        state.writeSeek(95);
        EXPECT_EQ(state.positionRow(item("/track/2"), 5).value, 95) << "the held slider still moves";
        // The write of 95 moved the slider, but the item the drag began on is gone, so the release
        // must not seek in the new one.
        EXPECT_FALSE(state.endSeek());
        EXPECT_EQ(state.positionRow(item("/track/2"), 6).value, 6);
    }
    {
        SCOPED_TRACE("the session goes away during the drag");
        MediaPlaybackCardState state;
        state.observe(shown);
        state.beginSeek(shown);
        state.writeSeek(90);
        // Losing the snapshot altogether cancels the drag just as a different item does.
        state.observe(std::nullopt);
        EXPECT_FALSE(state.endSeek());
    }
    {
        SCOPED_TRACE("a press without a move");
        MediaPlaybackCardState state;
        state.observe(shown);
        state.beginSeek(shown);
        // beginSeek alone sets no position, so there is nothing to send at release.
        EXPECT_FALSE(state.endSeek());
    }
    {
        SCOPED_TRACE("a write without a start");
        MediaPlaybackCardState state;
        state.observe(shown);
        // Without beginSeek there is no item to aim at, so the write is dropped and leaves no
        // dragged position behind.
        state.writeSeek(90);
        EXPECT_FALSE(state.endSeek());
        EXPECT_FALSE(state.draggedPosition());
    }
}

TEST(MediaPlaybackCardState, ItemChangeKeepsTheVolumeChoice) {
    MediaPlaybackCardState state;
    state.observe(item("/track/1"));
    state.toggleShowsVolume();
    // A change of item cancels a drag, but the choice to show the volume row belongs to the card
    // and must survive it.
    state.observe(item("/track/2"));
    EXPECT_TRUE(state.showsVolume());
}

}  // namespace
}  // namespace tessaly
