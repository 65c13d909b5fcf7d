/*
 * Collects stream chunks under a lock and hands back the lines each one completes, keeping the
 * unfinished tail for the next call.
 */
#include "media/nowplaying/MediaPlaybackLineBuffer.h"

namespace tessaly {

std::vector<std::string> MediaPlaybackLineBuffer::append(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    if (pending_.size() + chunk.size() > capacity) {
        pending_.clear();
        pending_.shrink_to_fit();
        return {};
    }
    pending_.append(chunk);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        lines.emplace_back(pending_, start, end - start);
        start = end + 1;
    }
    // With no line feed found, start is still 0 and nothing is erased.
    pending_.erase(0, start);
    return lines;
}

}  // namespace tessaly
