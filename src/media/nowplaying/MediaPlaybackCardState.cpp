/*
 * Derives what the now-playing card shows from sources gathered at one moment, without touching a
 * widget. values() builds all but the position row and positionRow() builds that row; both are
 * const, so refreshing never alters the view state. That state is the volume-row switch and the
 * seek drag. A drag runs through beginSeek(), writeSeek() and endSeek(), and observe() may come in
 * between and cancel it when another item is shown.
 */
#include "media/nowplaying/MediaPlaybackCardState.h"

#include "foundation/l10n/L10n.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr double dimmedOpacity = 0.55;

bool isTrue(const std::optional<bool>& flag) { return flag.value_or(false); }

// Zero, negative, infinite and NaN durations count as missing, so the slider's range never
// collapses.
std::optional<double> usableDuration(const std::optional<MediaPlaybackSnapshot>& snapshot) {
    if (!snapshot || !snapshot->duration) return std::nullopt;
    const double duration = *snapshot->duration;
    if (!std::isfinite(duration) || duration <= 0) return std::nullopt;
    return duration;
}

}  // namespace

std::string MediaPlaybackCardState::subtitle(const std::optional<std::string>& artist, const std::string& playerName) {
    std::string result;
    // A null pointer stands for a missing artist. The separator is added only once something
    // precedes it, so a lone player name stands without one.
    for (const std::string* part : {artist ? &*artist : nullptr, &playerName}) {
        if (!part || part->empty()) continue;
        if (!result.empty()) result += " · ";
        result += *part;
    }
    return result;
}

std::optional<AudioApplication> MediaPlaybackCardState::volumeApplication(
    const std::optional<MediaPlaybackSnapshot>& snapshot, bool isDemoPlayer,
    const std::vector<AudioApplication>& applications) {
    if (!snapshot) return std::nullopt;
    // The fallback depends on whether a parent identifier is present, not on whether it matches: a
    // parent absent from the list gives no application, even if the session's own identifier is
    // listed.
    const auto& key = isDemoPlayer ? snapshot->bundleIdentifier
                                   : (snapshot->parentApplicationBundleIdentifier ? snapshot->parentApplicationBundleIdentifier
                                                                                  : snapshot->bundleIdentifier);
    if (!key) return std::nullopt;
    auto found = std::find_if(applications.begin(), applications.end(),
                              [&](const AudioApplication& application) { return application.bundleID() == *key; });
    if (found == applications.end()) return std::nullopt;
    return *found;
}

int MediaPlaybackCardState::percent(double value) {
    // std::lround has no defined result for NaN or infinity, so these read as 0. Otherwise 0.254
    // becomes 25.4 and then 25.
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(value * 100));
}

double MediaPlaybackCardState::seekMaximum(const std::optional<MediaPlaybackSnapshot>& snapshot) {
    return usableDuration(snapshot).value_or(1);
}

MediaPlaybackCardValues MediaPlaybackCardState::values(const MediaPlaybackCardSources& sources) const {
    MediaPlaybackCardValues v;
    if (!sources.snapshot) return v;
    const MediaPlaybackSnapshot& snapshot = *sources.snapshot;
    v.shown = true;
    v.title = snapshot.title;
    v.subtitle = subtitle(snapshot.artist, sources.playerName);
    v.artwork = sources.hasArtwork      ? MediaArtworkContent::artwork
                : sources.hasPlayerIcon ? MediaArtworkContent::playerIcon
                                        : MediaArtworkContent::symbol;
    // No badge when the artwork already is the player's icon, which would show the same picture
    // twice.
    v.showsBadge = sources.hasArtwork && !sources.artworkIsPlayerIcon && sources.hasPlayerIcon;

    // A flag the player does not report counts as false, so skipping stays enabled unless it is
    // explicitly ruled out. Play or pause is unaffected by either flag.
    const bool skips = !isTrue(snapshot.prohibitsSkip) && !isTrue(snapshot.isAdvertisement);
    v.transport = {{
        {AnalyticsControl::playerPrevious, "backward.end.fill", L10n::text("上一首"), skips, "previous"},
        snapshot.playing
            ? MediaTransportButton{AnalyticsControl::playerPlayPause, "pause.fill", L10n::text("暂停播放"), true, "pause"}
            : MediaTransportButton{AnalyticsControl::playerPlayPause, "play.fill", L10n::text("播放"), true, "play"},
        {AnalyticsControl::playerNext, "forward.end.fill", L10n::text("下一首"), skips, "next"},
    }};
    v.acceptsInput = !sources.isBusy && sources.hasCurrentSession;

    v.volumeApplication = volumeApplication(sources.snapshot, sources.isDemoPlayer, sources.applications);
    v.volumeControlsEnabled = sources.isControlEnabled;
    v.volumeRowOpacity = sources.isControlEnabled ? 1 : dimmedOpacity;
    // Without a matching application the defaults stand, so the volume row stays hidden even while
    // showsVolume_ is set. The switch itself is kept, and the row returns with the application.
    if (v.volumeApplication) {
        const AudioApplication& application = *v.volumeApplication;
        const bool audible = !application.isMuted() && application.volume() != 0;
        v.showsVolumeRow = showsVolume_;
        v.volumeSymbol = audible ? "speaker.wave.2" : "speaker.slash.fill";
        // Silence outranks the open row: a muted application is orange even while its row shows.
        v.volumeColor = !audible      ? MediaVolumeButtonColor::orange
                        : showsVolume_ ? MediaVolumeButtonColor::accent
                                       : MediaVolumeButtonColor::secondary;
        // A muted application at volume 0.6 shows 0 and "0%"; its own volume is left as it was.
        v.volumeValue = application.isMuted() ? 0.0 : static_cast<double>(application.volume());
        v.volumePercent = std::to_string(percent(v.volumeValue)) + "%";
        v.volumeAccessibleName = application.name() + " · " + L10n::text("应用音量");
    }
    return v;
}

MediaPlaybackPositionRow MediaPlaybackCardState::positionRow(const std::optional<MediaPlaybackSnapshot>& snapshot,
                                                             double displayedPosition) const {
    MediaPlaybackPositionRow row;
    const auto duration = usableDuration(snapshot);
    row.maximum = duration.value_or(1);
    // The dragged position also feeds the elapsed text, so the time follows the knob before any
    // seek is sent.
    row.value = draggedPosition_.value_or(displayedPosition);
    row.elapsedText = MediaPlaybackSnapshot::timeText(row.value);
    row.durationText = MediaPlaybackSnapshot::timeText(duration);
    row.seekEnabled = snapshot && snapshot->canSeek();
    return row;
}

void MediaPlaybackCardState::observe(const std::optional<MediaPlaybackSnapshot>& snapshot) {
    std::optional<MediaPlaybackSnapshot::Identity> identity;
    if (snapshot) identity = snapshot->identity();
    // observed_ tells "nothing observed yet" from "no session observed", which both have an empty
    // identity. The first observation therefore never cancels a drag.
    if (observed_ && identity != observedIdentity_) {
        // Identities may differ and still name the same item, and the drag then survives. A
        // session appearing or vanishing counts as another item.
        const bool sameItem = identity && observedIdentity_ && observedIdentity_->isSameItem(*identity);
        if (!sameItem) {
            draggedPosition_.reset();
            // If the slider is still held, later writeSeek() calls set a position again but no
            // identity, so endSeek() returns nothing.
            dragIdentity_.reset();
        }
    }
    observed_ = true;
    observedIdentity_ = std::move(identity);
}

std::optional<MediaPlaybackSeek> MediaPlaybackCardState::endSeek() {
    std::optional<MediaPlaybackSeek> seek;
    // The seek carries the identity taken when the drag began, not the one observed last.
    if (draggedPosition_ && dragIdentity_) seek = MediaPlaybackSeek{*dragIdentity_, *draggedPosition_};
    draggedPosition_.reset();
    dragIdentity_.reset();
    return seek;
}

}  // namespace tessaly
