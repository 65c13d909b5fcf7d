/*
 * Builds the preview of a seek and decides with each later report whether to go on showing it, by
 * comparing the position worked out from that report with the target.
 */
#include "media/core/MediaPlaybackSeekPreview.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

MediaPlaybackSeekPreview MediaPlaybackSeekPreview::make(const MediaPlaybackSnapshot& item, double position, WallTime now) {
    const double duration = item.duration && std::isfinite(*item.duration) && *item.duration > 0
                                ? *item.duration
                                : std::max(0.0, position);
    MediaPlaybackSeekPreview preview;
    preview.identity = item.identity();
    // A position of 200 in an item of 180 s gives the target 180; with no usable duration, 200
    // becomes both target and duration.
    preview.target = std::min(std::max(0.0, position), duration);
    preview.requestedAt = now;
    preview.duration = duration;
    preview.originalElapsedTime = item.elapsedTime;
    preview.originalTimestamp = item.timestamp;
    return preview;
}

bool MediaPlaybackSeekPreview::shouldKeep(const MediaPlaybackSnapshot& snapshot, WallTime now) const {
    if (!snapshot.identity().isSameItem(identity)) return false;
    if (!snapshot.canSeek()) return false;
    const double position = snapshot.position(now);
    if (std::abs(position - target) <= 1) return false;
    if (originalElapsedTime && snapshot.elapsedTime == originalElapsedTime && snapshot.timestamp == originalTimestamp) {
        return true;
    }
    // canSeek guarantees an elapsed time.
    if (std::abs(*snapshot.elapsedTime - target) > 1) {
        double rate = 0;
        if (snapshot.playing) {
            rate = snapshot.playbackRate && std::isfinite(*snapshot.playbackRate) ? std::max(0.0, *snapshot.playbackRate)
                                                                                  : 1.0;
        }
        if (position < target - 1) return true;
        // Playback may have moved on since the request: with target 60, rate 1 and 3 s passed, 63
        // is expected, so a position of 62.5 ends the preview and 90 (still ahead of a backward
        // seek) keeps it.
        const double expected = std::min(target + rate * std::max(0.0, toSeconds(now - requestedAt)), duration);
        return position > expected + 1;
    }
    return false;
}

}  // namespace tessaly
