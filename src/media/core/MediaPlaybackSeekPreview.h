#pragma once

#include "media/core/MediaPlaybackSnapshot.h"

#include <optional>
#include <string>

namespace tessaly {

// The position the user has just sought to, shown until the adapter's reports catch up.
struct MediaPlaybackSeekPreview {
    MediaPlaybackSnapshot::Identity identity;
    double target = 0;
    WallTime requestedAt{};
    // The item's duration when sought (the target itself when the duration was unknown).
    double duration = 0;
    std::optional<double> originalElapsedTime;
    std::optional<std::string> originalTimestamp;

    // A preview for a seek of `item` to `position`, requested at `now`.
    static MediaPlaybackSeekPreview make(const MediaPlaybackSnapshot& item, double position, WallTime now);
    // Whether the preview still stands after the report `snapshot` at `now`: the same item, still
    // seekable, not yet within 1 s of the target, and either the report predates the seek or it
    // is more than 1 s away from where the seek would have taken playback by now.
    bool shouldKeep(const MediaPlaybackSnapshot& snapshot, WallTime now) const;

    friend bool operator==(const MediaPlaybackSeekPreview&, const MediaPlaybackSeekPreview&) = default;
};

}  // namespace tessaly
