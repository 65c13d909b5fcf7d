// The now-playing adapter's stream as it arrives: bytes in chunks of any size, split into lines
// and decoded into sessions. A decoded session is encoded and decoded back and must come back the
// same; its position, time texts and identity rules must hold for any values. The first byte sets
// the chunk size, the rest is the stream.

#include "FuzzSupport.h"

#include "media/core/MediaPlaybackSeekPreview.h"
#include "media/core/MediaPlaybackSnapshot.h"
#include "media/nowplaying/MediaPlaybackLineBuffer.h"

#include <cmath>

using namespace tessaly;

namespace {

void checkSession(const MediaPlaybackSnapshot& session) {
    const auto encoded = session.toJson().dump();
    const auto reread = decodeMediaPlaybackLine(R"({"type":"data","payload":)" + encoded + "}");
    fuzz::expect(reread.kind == MediaPlaybackLine::Kind::session && reread.snapshot == session,
                 "a decoded session reads back the same", encoded);
    fuzz::expect(session.identity().isSameItem(session.identity()), "an item is the same as itself", encoded);

    const WallTime now = wallTimeFromSecondsSince1970(1'797'242'400);
    const double position = session.position(now);
    fuzz::expect(!std::isnan(position), "a position is a number", encoded);
    fuzz::expect(!(position < 0), "a position is never negative", encoded);
    (void)MediaPlaybackSnapshot::timeText(position);
    (void)MediaPlaybackSnapshot::timeText(session.duration);
    (void)session.canSeek();
    (void)session.playerKey();
    const auto preview = MediaPlaybackSeekPreview::make(session, position + 30, now);
    fuzz::expect(preview.target >= 0 && preview.target <= preview.duration, "a seek target is within the item", encoded);
    (void)preview.shouldKeep(session, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] * 64u;
    const auto stream = fuzz::text(data + 1, size - 1);
    MediaPlaybackLineBuffer buffer;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        for (const auto& line : buffer.append(stream.substr(at, chunk))) {
            fuzz::expect(line.find('\n') == std::string::npos, "a line holds no line feed");
            const auto decoded = decodeMediaPlaybackLine(line);
            if (decoded.kind == MediaPlaybackLine::Kind::session) checkSession(*decoded.snapshot);
        }
    }
    return 0;
}
