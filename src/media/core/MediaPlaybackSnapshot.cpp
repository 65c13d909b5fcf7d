/*
 * Turns the lines of playback reports into snapshots and answers questions about them: which item
 * and player they describe, where playback stands now and whether it can seek.
 * decodeMediaPlaybackLine parses a line and hands its payload to MediaPlaybackSnapshot::fromJson,
 * whose JsonReadError it catches. A snapshot stores the elapsed time as of its timestamp; position
 * works out the current value on each call from the time it is given, so nothing has to be updated
 * while an item plays.
 */
#include "media/core/MediaPlaybackSnapshot.h"

#include "foundation/text/Iso8601.h"

#include <cmath>
#include <cstdio>

namespace tessaly {
namespace {

// Makes an empty identifier count as a missing one, so that isSameItem does not treat two empty
// strings as a match.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// Process and bundle must agree first. Two content identifiers then decide alone, so a title that
// changes under the same identifier is still the same item. An identifier on one side only means
// different items; title and artist are compared only when neither side has one.
bool MediaPlaybackSnapshot::Identity::isSameItem(const Identity& other) const {
    if (pid != other.pid) return false;
    if (bundle != other.bundle) return false;
    const auto mine = nonEmpty(item);
    const auto theirs = nonEmpty(other.item);
    if (mine && theirs) return *mine == *theirs;
    if (mine || theirs) return false;
    return title == other.title && artist == other.artist;
}

Json MediaPlaybackSnapshot::Identity::toJson() const {
    Json object = Json::object();
    object["processIdentifier"] = pid;
    json::putOptional(object, "bundleIdentifier", bundle);
    json::putOptional(object, "contentItemIdentifier", item);
    object["title"] = title;
    json::putOptional(object, "artist", artist);
    return object;
}

MediaPlaybackSnapshot::Identity MediaPlaybackSnapshot::Identity::fromJson(const Json& value) {
    if (!value.is_object()) throw JsonReadError("$", "not an object");
    Identity identity;
    identity.pid = json::required<std::int32_t>(value, "processIdentifier");
    identity.bundle = json::optional<std::string>(value, "bundleIdentifier");
    identity.item = json::optional<std::string>(value, "contentItemIdentifier");
    identity.title = json::required<std::string>(value, "title");
    identity.artist = json::optional<std::string>(value, "artist");
    return identity;
}

MediaPlaybackSnapshot::Identity MediaPlaybackSnapshot::identity() const {
    return Identity{processIdentifier, bundleIdentifier, contentItemIdentifier, title, artist};
}

// Leaves out title and item, so the key stays the same from track to track. Missing parts become
// empty but keep their colons: process 42 with neither identifier gives "42::".
std::string MediaPlaybackSnapshot::playerKey() const {
    return std::to_string(processIdentifier) + ":" + bundleIdentifier.value_or("") + ":" +
           parentApplicationBundleIdentifier.value_or("");
}

std::optional<WallTime> MediaPlaybackSnapshot::reference() const {
    if (!timestamp) return std::nullopt;
    return iso8601::parseWholeSeconds(*timestamp);
}

// Elapsed 30, rate 1.5 and a timestamp 10 s old give 30 + 15 = 45, cut to 40 if that is the
// duration. A missing or non-finite rate counts as 1 and a negative one as 0; a paused item stays
// at its elapsed time.
double MediaPlaybackSnapshot::position(WallTime now) const {
    double base = 0;
    if (elapsedTime && std::isfinite(*elapsedTime)) base = std::max(0.0, *elapsedTime);
    double rate = 1;
    if (playbackRate) rate = std::isfinite(*playbackRate) ? std::max(0.0, *playbackRate) : 1.0;
    double advance = 0;
    if (playing) {
        // Without a usable timestamp the age is taken as zero, so the position stays at the
        // elapsed time; a timestamp later than now is held at zero as well and cannot move it
        // backwards.
        const WallTime from = reference().value_or(now);
        advance = rate * std::max(0.0, toSeconds(now - from));
    }
    double result = base + advance;
    if (duration && std::isfinite(*duration) && *duration > 0) result = std::min(result, *duration);
    return result;
}

bool MediaPlaybackSnapshot::canSeek() const {
    // Flags that were not reported count as false, but a missing duration or elapsed time rules
    // seeking out. MediaPlaybackSeekPreview::shouldKeep dereferences elapsedTime on the strength
    // of this check.
    return !prohibitsSkip.value_or(false) && !isAdvertisement.value_or(false) && !isLiveStream.value_or(false) &&
           duration && std::isfinite(*duration) && *duration > 0 && elapsedTime && std::isfinite(*elapsedTime);
}

std::string MediaPlaybackSnapshot::timeText(std::optional<double> seconds) {
    // The upper bound is 2^63, the first value that long long cannot hold; converting it or
    // anything larger would be undefined behaviour. Fractions are cut off, not rounded: 65.9 gives
    // "1:05", and 3725 gives "1:02:05".
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 9223372036854775808.0) return "—:—";
    const auto whole = static_cast<long long>(*seconds);
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
    }
    return text;
}

MediaPlaybackSnapshot MediaPlaybackSnapshot::fromJson(const Json& value) {
    if (!value.is_object()) throw JsonReadError("$", "not an object");
    MediaPlaybackSnapshot s;
    s.processIdentifier = json::required<std::int32_t>(value, "processIdentifier");
    s.bundleIdentifier = json::optional<std::string>(value, "bundleIdentifier");
    s.parentApplicationBundleIdentifier = json::optional<std::string>(value, "parentApplicationBundleIdentifier");
    s.playerIdentity = json::optional<std::string>(value, "playerIdentity");
    s.title = json::required<std::string>(value, "title");
    s.artist = json::optional<std::string>(value, "artist");
    s.contentItemIdentifier = json::optional<std::string>(value, "contentItemIdentifier");
    s.duration = json::optional<double>(value, "duration");
    s.elapsedTime = json::optional<double>(value, "elapsedTime");
    s.timestamp = json::optional<std::string>(value, "timestamp");
    s.playbackRate = json::optional<double>(value, "playbackRate");
    s.playing = json::required<bool>(value, "playing");
    s.prohibitsSkip = json::optional<bool>(value, "prohibitsSkip");
    s.isAdvertisement = json::optional<bool>(value, "isAdvertisement");
    s.isLiveStream = json::optional<bool>(value, "isLiveStream");
    s.artworkData = json::optional<std::string>(value, "artworkData");
    return s;
}

Json MediaPlaybackSnapshot::toJson() const {
    Json object = Json::object();
    object["processIdentifier"] = processIdentifier;
    json::putOptional(object, "bundleIdentifier", bundleIdentifier);
    json::putOptional(object, "parentApplicationBundleIdentifier", parentApplicationBundleIdentifier);
    json::putOptional(object, "playerIdentity", playerIdentity);
    object["title"] = title;
    json::putOptional(object, "artist", artist);
    json::putOptional(object, "contentItemIdentifier", contentItemIdentifier);
    // JSON has no NaN or infinity, so the floating-point fields go through json::finiteNumber
    // instead of being stored directly.
    if (duration) object["duration"] = json::finiteNumber(*duration, "duration");
    if (elapsedTime) object["elapsedTime"] = json::finiteNumber(*elapsedTime, "elapsedTime");
    json::putOptional(object, "timestamp", timestamp);
    if (playbackRate) object["playbackRate"] = json::finiteNumber(*playbackRate, "playbackRate");
    object["playing"] = playing;
    json::putOptional(object, "prohibitsSkip", prohibitsSkip);
    json::putOptional(object, "isAdvertisement", isAdvertisement);
    json::putOptional(object, "isLiveStream", isLiveStream);
    json::putOptional(object, "artworkData", artworkData);
    return object;
}

MediaPlaybackLine decodeMediaPlaybackLine(std::string_view line) {
    const auto parsed = json::tryParse(line);
    if (!parsed || !parsed->is_object()) return {};
    const Json& update = *parsed;
    try {
        const auto type = json::required<std::string>(update, "type");
        const auto payload = json::optional<Json>(update, "payload");
        std::optional<MediaPlaybackSnapshot> snapshot;
        // The payload is read before the type is checked, so an empty object, which lacks the
        // required fields, throws here and is sorted out after the catch.
        if (payload) snapshot = MediaPlaybackSnapshot::fromJson(*payload);
        if (type != "data") return {};
        if (!snapshot) return {MediaPlaybackLine::Kind::noSession, std::nullopt};
        return {MediaPlaybackLine::Kind::session, std::move(snapshot)};
    } catch (const JsonReadError&) {
    }
    // A data line whose payload is an empty object also means that nothing plays.
    const auto type = update.find("type");
    const auto payload = update.find("payload");
    // The comparisons with end() must come before the dereferences, since either member may be
    // absent. A payload that is broken but not empty fails the last test and gives the default
    // result, not noSession.
    if (type != update.end() && type->is_string() && *type == "data" && payload != update.end() &&
        payload->is_object() && payload->empty()) {
        return {MediaPlaybackLine::Kind::noSession, std::nullopt};
    }
    return {};
}

}  // namespace tessaly
