#pragma once

#include "media/core/MediaPlaybackSnapshot.h"
#include "model/applications/AudioApplication.h"
#include "telemetry/core/AnalyticsControl.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the now-playing card reads of its player and of the audio controller, gathered at one
// moment.
struct MediaPlaybackCardSources {
    std::optional<MediaPlaybackSnapshot> snapshot;
    std::string playerName;
    bool hasArtwork = false;
    bool artworkIsPlayerIcon = false;
    bool hasPlayerIcon = false;
    bool isBusy = false;
    bool hasCurrentSession = false;
    bool isDemoPlayer = false;
    bool isControlEnabled = true;
    // The audio controller's applications, or the demonstration's for a demonstration player.
    std::vector<AudioApplication> applications;
};

enum class MediaArtworkContent { artwork, playerIcon, symbol };
enum class MediaVolumeButtonColor { secondary, accent, orange };

struct MediaTransportButton {
    AnalyticsControl control;
    std::string symbol;
    // Looked up for the user's language.
    std::string label;
    bool enabled = true;
    // The word handed to the player.
    std::string action;
    friend bool operator==(const MediaTransportButton&, const MediaTransportButton&) = default;
};

// Everything of the card but its position row.
struct MediaPlaybackCardValues {
    bool shown = false;
    std::string title;
    std::string subtitle;
    MediaArtworkContent artwork = MediaArtworkContent::symbol;
    bool showsBadge = false;
    // previous, play or pause, next
    std::array<MediaTransportButton, 3> transport{};
    // The buttons and the seek slider take presses: no command runs and the session is current.
    bool acceptsInput = false;

    std::optional<AudioApplication> volumeApplication;
    // The volume row stands in place of the transport buttons.
    bool showsVolumeRow = false;
    std::string volumeSymbol;
    MediaVolumeButtonColor volumeColor = MediaVolumeButtonColor::secondary;
    bool volumeControlsEnabled = false;
    double volumeRowOpacity = 1;
    double volumeValue = 0;
    std::string volumePercent;
    std::string volumeAccessibleName;
};

struct MediaPlaybackPositionRow {
    double maximum = 1;
    double value = 0;
    std::string elapsedText;
    std::string durationText;
    bool seekEnabled = false;
    friend bool operator==(const MediaPlaybackPositionRow&, const MediaPlaybackPositionRow&) = default;
};

// The seek to send when a drag ends.
struct MediaPlaybackSeek {
    MediaPlaybackSnapshot::Identity expected;
    double position = 0;
    friend bool operator==(const MediaPlaybackSeek&, const MediaPlaybackSeek&) = default;
};

// The now-playing card's view state (the seek drag and whether the volume row shows) and what the
// card derives from its sources; the card's widget only draws these values and forwards gestures
// here. Main thread, with the card.
class MediaPlaybackCardState {
public:
    // The artist and the player's name that are present and not empty, joined by " · ".
    static std::string subtitle(const std::optional<std::string>& artist, const std::string& playerName);
    // The application whose volume the card controls. A demonstration player's by its bundle
    // identifier; any other's by the parent application when the session names one, else by its
    // own bundle identifier.
    static std::optional<AudioApplication> volumeApplication(const std::optional<MediaPlaybackSnapshot>& snapshot,
                                                             bool isDemoPlayer,
                                                             const std::vector<AudioApplication>& applications);
    // The whole percent nearest to `value` (halves away from zero).
    static int percent(double value);
    // The seek slider's upper end: a positive, finite duration, else 1.
    static double seekMaximum(const std::optional<MediaPlaybackSnapshot>& snapshot);

    MediaPlaybackCardValues values(const MediaPlaybackCardSources& sources) const;
    // The position row with `displayedPosition` the player's position at this tick; the dragged
    // position instead while the seek slider is held.
    MediaPlaybackPositionRow positionRow(const std::optional<MediaPlaybackSnapshot>& snapshot,
                                         double displayedPosition) const;

    bool showsVolume() const { return showsVolume_; }
    void toggleShowsVolume() { showsVolume_ = !showsVolume_; }

    const std::optional<double>& draggedPosition() const { return draggedPosition_; }
    const std::optional<MediaPlaybackSnapshot::Identity>& dragIdentity() const { return dragIdentity_; }
    // The snapshot shown now. Another item than the one shown before ends the drag's claim: its
    // release sends nothing.
    void observe(const std::optional<MediaPlaybackSnapshot>& snapshot);
    void beginSeek(const MediaPlaybackSnapshot& shown) { dragIdentity_ = shown.identity(); }
    void writeSeek(double position) { draggedPosition_ = position; }
    // The seek to send, when the drag began on a shown item and moved; the drag is over either way.
    std::optional<MediaPlaybackSeek> endSeek();

private:
    bool showsVolume_ = false;
    std::optional<double> draggedPosition_;
    std::optional<MediaPlaybackSnapshot::Identity> dragIdentity_;
    bool observed_ = false;
    std::optional<MediaPlaybackSnapshot::Identity> observedIdentity_;
};

}  // namespace tessaly
