#pragma once

#include "foundation/concurrency/Clock.h"
#include "foundation/text/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// One now-playing session as the adapter reports it. JSON keys are the field names; absent
// optionals are not written; a required key that is absent or null, or any key of the wrong type,
// fails the whole record.
struct MediaPlaybackSnapshot {
    // The item a command is meant for.
    struct Identity {
        std::int32_t pid = 0;
        std::optional<std::string> bundle;
        std::optional<std::string> item;
        std::string title;
        std::optional<std::string> artist;

        // The "same item" rule: pid and bundle must match; then the items decide when both have
        // one (an empty item counts as none), one item alone never matches, and without items the
        // titles and artists decide.
        bool isSameItem(const Identity& other) const;
        Json toJson() const;
        static Identity fromJson(const Json& value);
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> parentApplicationBundleIdentifier;
    // The player's name for itself (an MPRIS player's `Identity`): a script run by an interpreter
    // would otherwise be named after the interpreter.
    std::optional<std::string> playerIdentity;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> contentItemIdentifier;
    std::optional<double> duration;
    std::optional<double> elapsedTime;
    // The moment of `elapsedTime`, as the adapter wrote it; see `reference()`.
    std::optional<std::string> timestamp;
    std::optional<double> playbackRate;
    bool playing = false;
    std::optional<bool> prohibitsSkip;
    std::optional<bool> isAdvertisement;
    std::optional<bool> isLiveStream;
    // Base64 text of the artwork image file.
    std::optional<std::string> artworkData;

    Identity identity() const;
    // "<pid>:<bundle>:<parent bundle>", absent ones empty.
    std::string playerKey() const;

    // `timestamp` read strictly (whole seconds with a zone); nullopt for any other text.
    std::optional<WallTime> reference() const;
    // The position at `now`: the reported elapsed time, advanced at the playback rate while
    // playing, never beyond a positive duration.
    double position(WallTime now) const;
    // Neither skipping is prohibited nor is it an advertisement or live stream, and a positive
    // duration and an elapsed time are known.
    bool canSeek() const;
    // "m:ss" below an hour, "h:mm:ss" from one; "—:—" for no, negative or unrepresentable values.
    static std::string timeText(std::optional<double> seconds);

    // Throws JsonReadError when the value is not a valid record.
    static MediaPlaybackSnapshot fromJson(const Json& value);
    Json toJson() const;

    friend bool operator==(const MediaPlaybackSnapshot&, const MediaPlaybackSnapshot&) = default;
};

// What one stream line means.
struct MediaPlaybackLine {
    enum class Kind {
        ignored,    // not a data line, unreadable, or a payload that is no valid record
        noSession,  // a data line whose payload is null, absent or an empty object
        session,
    };
    Kind kind = Kind::ignored;
    std::optional<MediaPlaybackSnapshot> snapshot;
};

// Decodes one line of the adapter's stream (without its line feed).
MediaPlaybackLine decodeMediaPlaybackLine(std::string_view line);

}  // namespace tessaly
